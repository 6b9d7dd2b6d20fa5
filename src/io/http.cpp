#include "io/http.hpp"

#include "io/env.hpp"
#include "io/runtime.hpp"
#include "io/waiter.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>
#include <unordered_map>

namespace ombrix::io {

namespace {

// libcurl's global state is set up once, when the library is loaded.
const bool g_curl_ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;

// A streamed body buffers at most this much ahead of its consumer before the transfer pauses.
constexpr std::size_t kStreamBuffer = 256 * 1024;
// A whole reply larger than this is refused rather than held in memory.
constexpr std::size_t kWholeBodyLimit = std::size_t{512} * 1024 * 1024;

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return lower(x) == lower(y); });
}

bool is_unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~';
}

bool is_token(std::string_view s) {
  if (s.empty()) return false;
  for (unsigned char c : s) {
    if (c <= 32 || c >= 127) return false;
    if (std::string_view("\"(),/:;<=>?@[\\]{}").find(static_cast<char>(c)) != std::string_view::npos) return false;
  }
  return true;
}

bool is_valid_header_value(std::string_view v) {
  for (unsigned char c : v)
    if ((c < 32 && c != '\t') || c == 127) return false;
  return true;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

// Replaces every URL-looking token in a library message by its redacted form.
std::string scrub_urls(std::string_view text) {
  std::string out;
  std::size_t pos = 0;
  while (pos < text.size()) {
    auto mark = text.find("://", pos);
    if (mark == std::string_view::npos) break;
    auto is_delim = [](char c) { return c == ' ' || c == '\'' || c == '"' || c == '<' || c == '>'; };
    std::size_t start = mark;
    while (start > pos && !is_delim(text[start - 1])) --start;
    std::size_t end = mark + 3;
    while (end < text.size() && !is_delim(text[end])) ++end;
    out.append(text.substr(pos, start - pos));
    out.append(redact_url(text.substr(start, end - start)));
    pos = end;
  }
  out.append(text.substr(pos));
  return out;
}

std::string too_large_text() {
  return "reply body larger than " + std::to_string(kWholeBodyLimit >> 20) + " MiB";
}

std::string describe_duration(std::chrono::milliseconds d) {
  if (d.count() % 1000 == 0) return std::to_string(d.count() / 1000) + " s";
  return std::to_string(d.count()) + " ms";
}

// ---- trust store ----------------------------------------------------------------------------

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

const std::string& system_ca_bundle() {
  static const std::string bundle = [] {
    std::string text;
    if (CURL* probe = curl_easy_init()) {
      char* path = nullptr;
      if (curl_easy_getinfo(probe, CURLINFO_CAINFO, &path) == CURLE_OK && path) text = read_file(path);
      curl_easy_cleanup(probe);
    }
    return text;
  }();
  return bundle;
}

// The system's certificates plus those of NODE_EXTRA_CA_CERTS; null when that is unset or
// unreadable, so that libcurl's own defaults apply.
std::shared_ptr<const std::string> trust_bundle() {
  auto extra_path = env_get("NODE_EXTRA_CA_CERTS");
  if (!extra_path || extra_path->empty()) return nullptr;
  std::string extra = read_file(*extra_path);
  if (extra.empty()) return nullptr;
  std::string bundle = system_ca_bundle();
  if (!bundle.empty() && bundle.back() != '\n') bundle += '\n';
  bundle += extra;
  return std::make_shared<const std::string>(std::move(bundle));
}

}  // namespace

// ---- helpers ------------------------------------------------------------------------------------

std::optional<std::string_view> find_header(const Headers& headers, std::string_view name) {
  for (const auto& [n, v] : headers)
    if (iequals(n, name)) return std::string_view(v);
  return std::nullopt;
}

void set_header(Headers& headers, std::string_view name, std::string_view value) {
  std::erase_if(headers, [&](const auto& h) { return iequals(h.first, name); });
  headers.emplace_back(std::string(name), std::string(value));
}

std::string redact_url(std::string_view url) {
  url = url.substr(0, url.find_first_of("?#"));
  auto scheme_end = url.find("://");
  std::size_t authority_start = scheme_end == std::string_view::npos ? 0 : scheme_end + 3;
  auto authority_end = url.find('/', authority_start);
  if (authority_end == std::string_view::npos) authority_end = url.size();
  auto at = url.substr(authority_start, authority_end - authority_start).rfind('@');
  if (at == std::string_view::npos) return std::string(url);
  std::string out(url.substr(0, authority_start));
  out.append(url.substr(authority_start + at + 1));
  return out;
}

std::string encode_path_segment(std::string_view segment) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(segment.size());
  for (unsigned char c : segment) {
    if (is_unreserved(c)) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

std::string url_with_query(std::string_view base,
                           const std::vector<std::pair<std::string, std::string>>& params) {
  std::string out(base);
  if (params.empty()) return out;
  auto fragment = out.find('#');
  std::string tail;
  if (fragment != std::string::npos) {
    tail = out.substr(fragment);
    out.erase(fragment);
  }
  char sep = out.find('?') == std::string::npos ? '?' : '&';
  if (!out.empty() && (out.back() == '?' || out.back() == '&')) sep = 0;
  for (const auto& [k, v] : params) {
    if (sep) out += sep;
    sep = '&';
    out += encode_path_segment(k);
    out += '=';
    out += encode_path_segment(v);
  }
  return out + tail;
}

// ---- engine -------------------------------------------------------------------------------------

namespace detail {

class Engine;

// One exchange. Set up on the caller's thread, then owned by the engine while in the multi
// handle; the consumer side talks to it under `mutex`.
class Transfer {
 public:
  ~Transfer() {
    // Only a transfer that never reached the engine still has its handle here.
    if (easy) curl_easy_cleanup(easy);
    if (header_list) curl_slist_free_all(header_list);
  }

  HttpError error_for(HttpError::Kind kind, std::string_view what) const {
    return {kind, std::string(what) + " (" + method + " " + redacted_url + ")"};
  }

  // The consumer is gone: stop the exchange unless it already ended.
  void abandon(const std::shared_ptr<Transfer>& self);

  // Set before submission, read-only afterwards.
  CURL* easy = nullptr;
  curl_slist* header_list = nullptr;
  std::string method;
  std::string redacted_url;
  std::string request_body;
  std::shared_ptr<const std::string> ca_bundle;
  std::chrono::milliseconds timeout{};
  bool streaming = false;
  bool follows_redirects = true;
  std::weak_ptr<Engine> engine;
  char error_text[CURL_ERROR_SIZE] = {};

  // Engine thread only: the head being received.
  int head_status = 0;
  Headers head_headers;
  bool head_published = false;
  bool too_large = false;

  // Shared with the consumer.
  std::mutex mutex;
  Waiter waiter;
  bool head_ready = false;
  bool finished = false;
  bool consumer_gone = false;
  bool paused = false;
  bool resume_requested = false;
  int status = 0;
  Headers headers;
  std::string body;  // the whole reply, or what a streamed reply has buffered ahead
  std::optional<HttpError> error;
};

// Drives one curl multi handle on its own thread. Every curl_multi_* and curl_easy_pause call
// happens there; other threads hand over work through `commands_` and wake it.
class Engine : public std::enable_shared_from_this<Engine> {
 public:
  static std::shared_ptr<Engine> current();

  Engine() : multi_(curl_multi_init()) {}
  ~Engine() { stop(); }

  void start() { thread_ = std::thread([this] { run(); }); }

  bool submit(std::shared_ptr<Transfer> t) { return push(Command::Add, std::move(t)); }
  void cancel(std::shared_ptr<Transfer> t) { push(Command::Cancel, std::move(t)); }
  void resume(std::shared_ptr<Transfer> t) { push(Command::Resume, std::move(t)); }

  // Ends the thread and every transfer (they complete as cancelled).
  void stop();

 private:
  enum class Command { Add, Cancel, Resume };

  bool push(Command c, std::shared_ptr<Transfer> t) {
    std::lock_guard lock(mutex_);
    if (stopping_) return false;
    bool wake = commands_.empty();
    commands_.emplace_back(c, std::move(t));
    if (wake) curl_multi_wakeup(multi_);
    return true;
  }

  void run();
  void apply_commands();
  void finish(CURL* easy, CURLcode code);
  void release(std::shared_ptr<Transfer>& t);
  static void complete(Transfer& t, std::optional<HttpError> error);
  HttpError map_error(const Transfer& t, CURLcode code) const;

  CURLM* multi_;
  std::thread thread_;
  std::mutex mutex_;
  bool stopping_ = false;
  bool stopped_ = false;
  std::vector<std::pair<Command, std::shared_ptr<Transfer>>> commands_;
  std::unordered_map<CURL*, std::shared_ptr<Transfer>> active_;  // engine thread only
};

namespace {
std::mutex g_engine_mutex;
// Never destroyed: the engine thread may outlive static destruction at exit.
std::shared_ptr<Engine>& g_engine = *new std::shared_ptr<Engine>;
}  // namespace

std::shared_ptr<Engine> Engine::current() {
  std::lock_guard lock(g_engine_mutex);
  if (!g_engine) {
    g_engine = std::make_shared<Engine>();
    g_engine->start();
    io::detail::on_next_shutdown([] {
      std::shared_ptr<Engine> engine;
      {
        std::lock_guard lock(g_engine_mutex);
        engine.swap(g_engine);
      }
      if (engine) engine->stop();
    });
  }
  return g_engine;
}

void Transfer::abandon(const std::shared_ptr<Transfer>& self) {
  {
    std::lock_guard lock(mutex);
    consumer_gone = true;
    if (finished) return;
  }
  if (auto e = engine.lock()) e->cancel(self);
}

void Engine::run() {
  while (true) {
    {
      std::lock_guard lock(mutex_);
      if (stopping_) return;
    }
    apply_commands();
    int running = 0;
    curl_multi_perform(multi_, &running);
    int left = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi_, &left))
      if (msg->msg == CURLMSG_DONE) finish(msg->easy_handle, msg->data.result);
    curl_multi_poll(multi_, nullptr, 0, 1000, nullptr);
  }
}

void Engine::apply_commands() {
  std::vector<std::pair<Command, std::shared_ptr<Transfer>>> batch;
  {
    std::lock_guard lock(mutex_);
    batch.swap(commands_);
  }
  for (auto& [command, t] : batch) {
    switch (command) {
      case Command::Add:
        if (curl_multi_add_handle(multi_, t->easy) == CURLM_OK) {
          active_.emplace(t->easy, t);
        } else {
          complete(*t, t->error_for(HttpError::Kind::InvalidRequest, "the request could not be started"));
        }
        break;
      case Command::Cancel:
        if (active_.contains(t->easy)) {
          release(t);
          complete(*t, t->error_for(HttpError::Kind::Cancelled, "the request was cancelled"));
        }
        break;
      case Command::Resume: {
        if (!active_.contains(t->easy)) break;
        {
          std::lock_guard lock(t->mutex);
          t->paused = false;
          t->resume_requested = false;
        }
        // May deliver the held-back data to the write callback right away.
        curl_easy_pause(t->easy, CURLPAUSE_CONT);
        break;
      }
    }
  }
}

void Engine::release(std::shared_ptr<Transfer>& t) {
  curl_multi_remove_handle(multi_, t->easy);
  active_.erase(t->easy);
  curl_easy_cleanup(std::exchange(t->easy, nullptr));
  curl_slist_free_all(std::exchange(t->header_list, nullptr));
}

void Engine::complete(Transfer& t, std::optional<HttpError> error) {
  std::lock_guard lock(t.mutex);
  if (t.finished) return;
  if (!t.head_ready && !error) {
    t.status = t.head_status;
    t.headers = std::move(t.head_headers);
    t.head_ready = true;
  }
  t.finished = true;
  t.error = std::move(error);
  t.waiter.notify();
}

void Engine::finish(CURL* easy, CURLcode code) {
  auto found = active_.find(easy);
  if (found == active_.end()) return;
  auto t = found->second;
  std::optional<HttpError> error;
  if (code != CURLE_OK) error = map_error(*t, code);
  release(t);
  complete(*t, std::move(error));
}

HttpError Engine::map_error(const Transfer& t, CURLcode code) const {
  using Kind = HttpError::Kind;
  std::string detail = scrub_urls(t.error_text[0] ? t.error_text : curl_easy_strerror(code));
  switch (code) {
    case CURLE_COULDNT_CONNECT: {
      long os_errno = 0;
      curl_easy_getinfo(t.easy, CURLINFO_OS_ERRNO, &os_errno);
      if (os_errno == ECONNREFUSED) return t.error_for(Kind::Connect, "connection refused");
      return t.error_for(Kind::Connect, "could not connect: " + detail);
    }
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      return t.error_for(Kind::Connect, "could not resolve host: " + detail);
    case CURLE_OPERATION_TIMEDOUT:
      return t.error_for(Kind::Timeout, "timed out after " + describe_duration(t.timeout));
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_SSL_SHUTDOWN_FAILED:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_CACERT_BADFILE:
      return t.error_for(Kind::Tls, "TLS handshake failed: " + detail);
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
      return t.error_for(Kind::Tls, "TLS certificate verification failed: " + detail);
    case CURLE_UNSUPPORTED_PROTOCOL:
      return t.error_for(Kind::InvalidRequest, "unsupported URL scheme");
    case CURLE_URL_MALFORMAT:
      return t.error_for(Kind::InvalidRequest, "malformed URL");
    case CURLE_WRITE_ERROR:
      if (t.too_large)
        return t.error_for(Kind::Transfer, too_large_text());
      return t.error_for(Kind::Cancelled, "the request was cancelled");
    case CURLE_TOO_MANY_REDIRECTS:
      return t.error_for(Kind::Transfer, "too many redirects");
    case CURLE_GOT_NOTHING:
      return t.error_for(Kind::Transfer, "connection closed without a reply");
    case CURLE_PARTIAL_FILE:
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
      return t.error_for(Kind::Transfer, "connection broken before the reply was complete: " + detail);
    default:
      return t.error_for(Kind::Transfer, detail);
  }
}

void Engine::stop() {
  {
    std::lock_guard lock(mutex_);
    if (stopped_) return;
    stopped_ = true;
    stopping_ = true;
    curl_multi_wakeup(multi_);
  }
  if (thread_.joinable()) {
    if (thread_.get_id() == std::this_thread::get_id()) thread_.detach();
    else thread_.join();
  }
  // The thread is gone: what it owned is ours now.
  std::vector<std::shared_ptr<Transfer>> ended;
  for (auto& [easy, t] : active_) ended.push_back(t);
  for (auto& [command, t] : commands_)
    if (command == Command::Add) ended.push_back(t);
  commands_.clear();
  for (auto& t : ended) {
    if (active_.contains(t->easy)) release(t);
    complete(*t, t->error_for(HttpError::Kind::Cancelled, "the runtime shut down"));
  }
  curl_multi_cleanup(multi_);
}

// ---- curl callbacks (engine thread) -------------------------------------------------------------

namespace {

void publish_head(Transfer& t) {
  if (t.head_published) return;
  t.head_published = true;
  std::lock_guard lock(t.mutex);
  if (t.head_ready) return;
  t.status = t.head_status;
  t.headers = std::move(t.head_headers);
  t.head_ready = true;
  t.waiter.notify();
}

bool is_followed_redirect(const Transfer& t) {
  if (!t.follows_redirects) return false;
  switch (t.head_status) {
    case 301: case 302: case 303: case 307: case 308:
      return find_header(t.head_headers, "Location").has_value();
    default:
      return false;
  }
}

std::size_t on_header(char* data, std::size_t, std::size_t size, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  std::string_view line(data, size);
  if (line.starts_with("HTTP/")) {
    t.head_headers.clear();
    auto space = line.find(' ');
    int code = 0;
    if (space != std::string_view::npos)
      std::from_chars(line.data() + space + 1, line.data() + line.size(), code);
    t.head_status = code;
    return size;
  }
  if (trim(line).empty()) {
    if (t.head_status >= 200 && !is_followed_redirect(t)) publish_head(t);
    return size;
  }
  if ((line.front() == ' ' || line.front() == '\t') && !t.head_headers.empty()) {
    t.head_headers.back().second += ' ';
    t.head_headers.back().second += trim(line);
    return size;
  }
  auto colon = line.find(':');
  if (colon == std::string_view::npos) return size;
  t.head_headers.emplace_back(std::string(trim(line.substr(0, colon))),
                              std::string(trim(line.substr(colon + 1))));
  return size;
}

std::size_t on_write(char* data, std::size_t, std::size_t size, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  publish_head(t);
  std::lock_guard lock(t.mutex);
  if (t.consumer_gone) return 0;
  if (t.streaming) {
    if (!t.body.empty() && t.body.size() + size > kStreamBuffer) {
      t.paused = true;
      return CURL_WRITEFUNC_PAUSE;  // curl keeps the data and offers it again on resume
    }
    t.body.append(data, size);
    t.waiter.notify();
    return size;
  }
  if (t.body.size() + size > kWholeBodyLimit) {
    t.too_large = true;
    return 0;
  }
  t.body.append(data, size);
  return size;
}

}  // namespace

}  // namespace detail

// ---- client -------------------------------------------------------------------------------------

struct HttpClient::Private {
  std::shared_ptr<const std::string> ca_bundle;

  std::expected<std::shared_ptr<detail::Transfer>, HttpError> prepare(const HttpClientOptions& options,
                                                                       HttpRequest request,
                                                                       bool streaming) const;
};

namespace {

using detail::Transfer;

asio::awaitable<void> wait_until(std::shared_ptr<Transfer> t, bool (*ready)(const Transfer&)) {
  for (;;) {
    {
      std::lock_guard lock(t->mutex);
      if (ready(*t)) co_return;
    }
    co_await t->waiter.wait();
  }
}

// Cancels the transfer when the awaiting coroutine is destroyed before it ended.
struct AbandonOnDrop {
  std::shared_ptr<Transfer> t;
  ~AbandonOnDrop() {
    if (t) t->abandon(t);
  }
};

}  // namespace

std::expected<std::shared_ptr<Transfer>, HttpError> HttpClient::Private::prepare(
    const HttpClientOptions& options, HttpRequest request, bool streaming) const {
  using Kind = HttpError::Kind;
  auto t = std::make_shared<Transfer>();
  t->method = request.method;
  t->redacted_url = redact_url(request.url);
  t->timeout = options.timeout;
  t->streaming = streaming;
  t->ca_bundle = ca_bundle;

  if (!is_token(request.method)) return std::unexpected(t->error_for(Kind::InvalidRequest, "invalid method"));

  // Default headers first, the request's own after; the later of two equal names wins.
  Headers merged;
  for (const Headers* list : {&options.default_headers, static_cast<const Headers*>(&request.headers)}) {
    for (auto& [name, value] : *list) {
      if (!is_token(name)) return std::unexpected(t->error_for(Kind::InvalidRequest, "invalid header name"));
      if (!is_valid_header_value(value))
        return std::unexpected(t->error_for(Kind::InvalidRequest, "invalid header value for " + name));
      auto same = std::find_if(merged.begin(), merged.end(), [&](auto& h) { return iequals(h.first, name); });
      if (same != merged.end()) same->second = value;
      else merged.emplace_back(name, value);
    }
  }
  bool has_body = !request.body.empty() || (request.method != "GET" && request.method != "HEAD" &&
                                            request.method != "DELETE");
  std::vector<std::string> lines;
  for (auto& [name, value] : merged)
    lines.push_back(value.empty() ? name + ";" : name + ": " + value);  // "Name:" would remove it
  // Headers curl would add on its own: no "Expect: 100-continue", no form content type.
  if (!find_header(merged, "Expect")) lines.emplace_back("Expect:");
  if (has_body && !find_header(merged, "Content-Type")) lines.emplace_back("Content-Type:");

  curl_slist* list = nullptr;
  for (auto& line : lines) {
    curl_slist* next = curl_slist_append(list, line.c_str());
    if (!next) {
      curl_slist_free_all(list);
      return std::unexpected(t->error_for(Kind::InvalidRequest, "out of memory"));
    }
    list = next;
  }
  t->header_list = list;

  CURL* easy = curl_easy_init();
  if (!easy) return std::unexpected(t->error_for(Kind::InvalidRequest, "out of memory"));
  t->easy = easy;
  t->request_body = std::move(request.body);

  curl_easy_setopt(easy, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(easy, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, t->header_list);
  curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(options.timeout.count()));
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, t->error_text);
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, detail::on_header);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, t.get());
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, detail::on_write);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, t.get());
  curl_easy_setopt(easy, CURLOPT_PRIVATE, t.get());
  if (t->ca_bundle) {
    curl_blob blob{const_cast<char*>(t->ca_bundle->data()), t->ca_bundle->size(), CURL_BLOB_NOCOPY};
    curl_easy_setopt(easy, CURLOPT_CAINFO_BLOB, &blob);
  }

  const std::string& m = t->method;
  if (m == "GET" && t->request_body.empty()) {
    curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
  } else if (m == "HEAD") {
    curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
  } else {
    if (has_body) {
      curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(t->request_body.size()));
      curl_easy_setopt(easy, CURLOPT_POSTFIELDS, t->request_body.data());
    }
    if (m != "POST") curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, m.c_str());
  }
  return t;
}

namespace {

std::expected<void, HttpError> start(const std::shared_ptr<Transfer>& t) {
  auto engine = detail::Engine::current();
  t->engine = engine;
  if (!engine->submit(t))
    return std::unexpected(t->error_for(HttpError::Kind::Cancelled, "the runtime shut down"));
  return {};
}

}  // namespace

HttpClient::HttpClient(HttpClientOptions options, std::shared_ptr<Private> impl)
    : options_(std::move(options)), impl_(std::move(impl)) {}

std::expected<std::shared_ptr<HttpClient>, HttpError> HttpClient::create(HttpClientOptions options) {
  if (!g_curl_ready) return std::unexpected(HttpError{HttpError::Kind::InvalidRequest, "libcurl failed to initialise"});
  auto impl = std::make_shared<Private>();
  impl->ca_bundle = trust_bundle();
  return std::make_shared<HttpClient>(std::move(options), std::move(impl));
}

asio::awaitable<std::expected<HttpResponse, HttpError>> HttpClient::send(HttpRequest request) {
  auto prepared = impl_->prepare(options_, std::move(request), false);
  if (!prepared) co_return std::unexpected(std::move(prepared.error()));
  AbandonOnDrop guard{*prepared};
  if (auto started = start(guard.t); !started) co_return std::unexpected(std::move(started.error()));
  co_await wait_until(guard.t, [](const Transfer& t) { return t.finished; });
  std::lock_guard lock(guard.t->mutex);
  if (guard.t->error) co_return std::unexpected(std::move(*guard.t->error));
  co_return HttpResponse{guard.t->status, std::move(guard.t->headers), std::move(guard.t->body)};
}

asio::awaitable<std::expected<HttpStream, HttpError>> HttpClient::send_streaming(HttpRequest request) {
  auto prepared = impl_->prepare(options_, std::move(request), true);
  if (!prepared) co_return std::unexpected(std::move(prepared.error()));
  HttpBody body(*prepared);
  if (auto started = start(*prepared); !started) co_return std::unexpected(std::move(started.error()));
  auto t = *prepared;
  co_await wait_until(t, [](const Transfer& t) { return t.head_ready || t.finished; });
  HttpStream stream;
  {
    std::lock_guard lock(t->mutex);
    if (!t->head_ready && t->error) co_return std::unexpected(std::move(*t->error));
    stream.status = t->status;
    stream.headers = std::move(t->headers);
  }
  stream.body = std::move(body);
  co_return stream;
}

asio::awaitable<std::expected<HttpResponse, HttpError>> HttpClient::post_json(std::string url, std::string json,
                                                                              Headers headers) {
  if (!find_header(headers, "Content-Type")) headers.emplace_back("Content-Type", "application/json");
  return send(HttpRequest{"POST", std::move(url), std::move(headers), std::move(json)});
}

asio::awaitable<std::expected<HttpResponse, HttpError>> HttpClient::get(std::string url, Headers headers) {
  return send(HttpRequest{"GET", std::move(url), std::move(headers), {}});
}

asio::awaitable<std::expected<HttpResponse, HttpError>> HttpClient::del(std::string url, Headers headers) {
  return send(HttpRequest{"DELETE", std::move(url), std::move(headers), {}});
}

// ---- streamed body ------------------------------------------------------------------------------

HttpBody::HttpBody(std::shared_ptr<Transfer> transfer) : transfer_(std::move(transfer)) {}
HttpBody::HttpBody(HttpBody&&) noexcept = default;
HttpBody& HttpBody::operator=(HttpBody&& other) noexcept {
  if (this != &other) {
    if (transfer_) transfer_->abandon(transfer_);
    transfer_ = std::move(other.transfer_);
  }
  return *this;
}
HttpBody::~HttpBody() {
  if (transfer_) transfer_->abandon(transfer_);
}

namespace {

asio::awaitable<std::expected<std::optional<std::string>, HttpError>> next_piece(std::shared_ptr<Transfer> t) {
  if (!t) co_return std::nullopt;
  for (;;) {
    bool resume = false;
    std::optional<std::string> piece;
    {
      std::lock_guard lock(t->mutex);
      if (!t->body.empty()) {
        piece.emplace().swap(t->body);
        resume = t->paused && !t->resume_requested;
        if (resume) t->resume_requested = true;
      } else if (t->finished) {
        if (t->error) co_return std::unexpected(*t->error);
        co_return std::nullopt;
      }
    }
    if (piece) {
      if (resume)
        if (auto e = t->engine.lock()) e->resume(t);
      co_return piece;
    }
    co_await t->waiter.wait();
  }
}

}  // namespace

// Both copy the transfer pointer first: the body object may move while they are suspended.
asio::awaitable<std::expected<std::optional<std::string>, HttpError>> HttpBody::next() {
  return next_piece(transfer_);
}

asio::awaitable<std::expected<std::string, HttpError>> HttpBody::read_all() {
  auto t = transfer_;
  std::string all;
  for (;;) {
    auto piece = co_await next_piece(t);
    if (!piece) co_return std::unexpected(std::move(piece.error()));
    if (!*piece) co_return all;
    if (all.size() + (*piece)->size() > kWholeBodyLimit)
      co_return std::unexpected(t->error_for(HttpError::Kind::Transfer, too_large_text()));
    all += **piece;
  }
}

}  // namespace ombrix::io
