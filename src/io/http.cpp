#include "io/http.hpp"

#include "io/runtime.hpp"
#include "io/trust_store.hpp"
#include "io/waiter.hpp"
#include "util/env.hpp"

#include <curl/curl.h>
#include <pthread.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <deque>
#include <charconv>
#include <mutex>
#include <system_error>
#include <thread>
#include <unordered_map>

namespace ombrix::io {

namespace {

// libcurl's global state is set up once, when the library is loaded.
const bool g_curl_ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;

// A streamed body buffers at most this much ahead of its consumer before the transfer pauses.
constexpr std::size_t kStreamBuffer = 64 * 1024;
// All streamed bodies together buffer at most this much: past it each holds one read ahead of
// its consumer, so many slow consumers leave the rest in the kernel's socket buffers.
constexpr std::size_t kStreamBudget = 4 * 1024 * 1024;
std::atomic<std::size_t> g_stream_buffered{0};
// The most a streamed transfer reads from its connection at once.
constexpr long kStreamReadSize = 8 * 1024;
// Same-origin redirects followed before giving up.
constexpr long kMaxRedirects = 10;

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

std::string too_large_text(std::size_t limit) {
  if (limit % (1024 * 1024) == 0) return "reply body larger than " + std::to_string(limit >> 20) + " MiB";
  return "reply body larger than " + std::to_string(limit) + " bytes";
}

std::string lowercase(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = lower(c);
  return out;
}

// "scheme://host:port" of `url` (resolved against `base` when given and `url` is relative),
// lower-cased with the scheme's default port filled in; nullopt when it does not parse.
std::optional<std::string> origin_of(const char* url, const char* base = nullptr) {
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> u(curl_url(), curl_url_cleanup);
  if (!u) return std::nullopt;
  if (base && curl_url_set(u.get(), CURLUPART_URL, base, 0) != CURLUE_OK) return std::nullopt;
  if (curl_url_set(u.get(), CURLUPART_URL, url, CURLU_ALLOW_SPACE) != CURLUE_OK) return std::nullopt;
  std::string origin;
  for (auto [part, separator] : {std::pair{CURLUPART_SCHEME, "://"}, {CURLUPART_HOST, ":"}, {CURLUPART_PORT, ""}}) {
    char* text = nullptr;
    if (curl_url_get(u.get(), part, &text, CURLU_DEFAULT_PORT) != CURLUE_OK || !text) return std::nullopt;
    origin += lowercase(text);
    origin += separator;
    curl_free(text);
  }
  return origin;
}

// The proxy for `url` and the hosts that bypass it, by libcurl's own rules: "<scheme>_proxy"
// (or its upper-case form, except HTTP_PROXY, which a CGI request can set through a "Proxy:"
// header), else all_proxy / ALL_PROXY; no_proxy, else NO_PROXY; a variable set to "" counts as
// unset. Read here, under the environment lock: libcurl left to itself calls getenv on the engine
// thread, racing any thread that writes the environment.
struct ProxySettings {
  std::string proxy;     // "" = none
  std::string no_proxy;  // "" = no host bypasses it
};

ProxySettings proxy_settings(std::string_view url) {
  auto first_set = [](std::initializer_list<std::string_view> names) {
    for (auto name : names)
      if (auto value = env_get(name); value && !value->empty()) return *value;
    return std::string();
  };
  auto end = url.find("://");
  std::string own = lowercase(end == std::string_view::npos ? "http" : url.substr(0, end)) + "_proxy";
  std::string own_upper = own;
  for (char& c : own_upper)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  ProxySettings settings;
  settings.proxy = own == "http_proxy" ? first_set({own}) : first_set({own, own_upper});
  if (settings.proxy.empty()) settings.proxy = first_set({"all_proxy", "ALL_PROXY"});
  settings.no_proxy = first_set({"no_proxy", "NO_PROXY"});
  return settings;
}

std::string describe_duration(std::chrono::milliseconds d) {
  if (d.count() % 1000 == 0) return std::to_string(d.count() / 1000) + " s";
  return std::to_string(d.count()) + " ms";
}

// ---- trust store ----------------------------------------------------------------------------

// The system's certificates plus those of NODE_EXTRA_CA_CERTS, as a file libcurl reads by path.
// It lives in memory (memfd, named through /proc/self/fd): every connection copies its settings,
// and a path is cheap to copy where a bundle is not; libcurl also caches a store read from a file.
struct TrustFile {
  int fd = -1;
  std::string path;  // empty when /proc is unusable: `bundle` then goes in as a blob
  std::string bundle;
  ~TrustFile() {
    if (fd >= 0) ::close(fd);
  }
};

// Null when NODE_EXTRA_CA_CERTS is unset, unreadable or the system store itself, so that
// libcurl's defaults apply.
std::shared_ptr<const TrustFile> trust_file() {
  std::optional<std::string> extra = extra_ca_certs();
  if (!extra) return nullptr;
  std::string bundle = system_ca_path().empty() ? std::string() : read_text_file(system_ca_path());
  if (!bundle.empty() && bundle.back() != '\n') bundle += '\n';
  bundle += *extra;

  // Clients built under the same settings share one file.
  static std::mutex mutex;
  static std::weak_ptr<const TrustFile> last;
  std::lock_guard lock(mutex);
  if (auto shared = last.lock(); shared && shared->bundle == bundle) return shared;

  auto file = std::make_shared<TrustFile>();
  file->bundle = std::move(bundle);
  file->fd = memfd_create("ombrix-ca", MFD_CLOEXEC);
  if (file->fd >= 0) {
    std::string_view rest = file->bundle;
    while (!rest.empty()) {
      auto n = ::write(file->fd, rest.data(), rest.size());
      if (n <= 0) break;
      rest.remove_prefix(static_cast<std::size_t>(n));
    }
    std::string path = "/proc/self/fd/" + std::to_string(file->fd);
    if (rest.empty() && ::access(path.c_str(), R_OK) == 0) file->path = std::move(path);
  }
  last = file;
  return file;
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

std::optional<UrlOrigin> url_origin(std::string_view url) {
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> handle(curl_url(), &curl_url_cleanup);
  if (!handle || curl_url_set(handle.get(), CURLUPART_URL, std::string(url).c_str(), 0) != CURLUE_OK) return std::nullopt;
  auto part = [&](CURLUPart which) -> std::optional<std::string> {
    char* text = nullptr;
    if (curl_url_get(handle.get(), which, &text, 0) != CURLUE_OK || !text) return std::nullopt;
    std::string out(text);
    curl_free(text);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
  };
  auto scheme = part(CURLUPART_SCHEME);
  auto host = part(CURLUPART_HOST);
  if (!scheme || !host) return std::nullopt;
  if (host->size() >= 2 && host->front() == '[' && host->back() == ']') *host = host->substr(1, host->size() - 2);
  return UrlOrigin{std::move(*scheme), std::move(*host)};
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

// Finished easy handles are reset and kept for the next request: creating one costs more than
// the rest of a small exchange.
class EasyPool {
 public:
  static CURL* take() {
    {
      std::lock_guard lock(mutex_);
      if (!free_.empty()) {
        CURL* easy = free_.back();
        free_.pop_back();
        return easy;
      }
    }
    return curl_easy_init();
  }
  static void give_back(CURL* easy) {
    curl_easy_reset(easy);
    std::lock_guard lock(mutex_);
    if (free_.size() < kKept) {
      free_.push_back(easy);
      return;
    }
    curl_easy_cleanup(easy);
  }

 private:
  static constexpr std::size_t kKept = 256;
  static inline std::mutex mutex_;
  // Never destroyed: handles may come back during static destruction.
  static inline std::vector<CURL*>& free_ = *new std::vector<CURL*>;
};

// One exchange. Set up on the caller's thread, then owned by the engine while in the multi
// handle; the consumer side talks to it under `mutex`.
class Transfer : public std::enable_shared_from_this<Transfer> {
 public:
  ~Transfer() {
    g_stream_buffered.fetch_sub(buffered, std::memory_order_relaxed);
    // Only a transfer that never reached the engine still has its handle here.
    if (easy) EasyPool::give_back(easy);
    if (header_list) curl_slist_free_all(header_list);
  }

  HttpError error_for(HttpError::Kind kind, std::string_view what) const {
    return {kind, std::string(what) + " (" + method + " " + redacted_url + ")"};
  }

  // The consumer is gone: stop the exchange unless it already ended.
  void abandon(const std::shared_ptr<Transfer>& self);

  // Why a callback stopped the transfer. Recorded without allocating: it may be set while memory
  // is short, and is turned into an error after libcurl returned.
  enum class Abort : std::uint8_t { None, OutOfMemory, CallbackFailed, TooLarge, OtherOrigin, PauseFailed };

  // Set before submission, read-only afterwards.
  CURL* easy = nullptr;
  curl_slist* header_list = nullptr;
  std::string method;
  std::string redacted_url;
  std::string request_body;
  std::shared_ptr<const TrustFile> trust;
  std::chrono::milliseconds timeout{};
  std::size_t max_whole_body = kMaxWholeBody;
  bool streaming = false;
  std::weak_ptr<Engine> engine;
  char error_text[CURL_ERROR_SIZE] = {};

  // Engine thread only: the head being received.
  int head_status = 0;
  Headers head_headers;
  bool head_published = false;
  bool wake_queued = false;
  Abort abort = Abort::None;

  // Shared with the consumer.
  std::mutex mutex;
  Waiter waiter;
  bool head_ready = false;
  bool finished = false;
  bool consumer_gone = false;
  bool paused = false;              // set on the engine thread only
  bool resume_requested = false;
  int status = 0;
  Headers headers;
  std::string body;                // a whole reply
  std::deque<std::string> pieces;  // a streamed reply's pieces not yet taken
  std::size_t buffered = 0;        // bytes in `pieces`
  std::optional<HttpError> error;
};

// Drives one curl multi handle on its own thread. Every curl_multi_* and curl_easy_pause call
// happens there; other threads hand over work through `commands_` and wake it.
class Engine : public std::enable_shared_from_this<Engine> {
 public:
  // The shared engine, started on first use. A failure to start (no descriptor, no memory) is
  // returned, and the next use tries again; an engine that broke down is replaced.
  static std::expected<std::shared_ptr<Engine>, std::string> current();

  Engine() = default;
  ~Engine() { stop(); }

  // False (nothing queued) once the engine stopped or broke down.
  bool submit(std::shared_ptr<Transfer> t) { return push(Command::Add, std::move(t)); }
  void cancel(std::shared_ptr<Transfer> t) { push(Command::Cancel, std::move(t)); }
  void resume(std::shared_ptr<Transfer> t) { push(Command::Resume, std::move(t)); }

  // Why the engine broke down; empty while it works.
  std::string failure() const {
    std::lock_guard lock(mutex_);
    return failure_;
  }

  // Ends the thread and every transfer (they complete as cancelled).
  void stop();

 private:
  enum class Command { Add, Cancel, Resume };

  // Sets up the multi handle, epoll and the wake-up descriptor, then starts the thread.
  std::expected<void, std::string> start();

  bool push(Command c, std::shared_ptr<Transfer> t) {
    std::lock_guard lock(mutex_);
    if (stopping_) return false;
    commands_.emplace_back(c, std::move(t));
    // An engine that is not blocked in epoll_wait picks the command up on its next round.
    if (std::exchange(sleeping_, false)) wake_up();
    return true;
  }

  void wake_up() {
    std::uint64_t one = 1;
    // Only a counter at its maximum refuses the write, and that one wakes the thread anyway.
    while (::write(wake_fd_, &one, sizeof one) < 0 && errno == EINTR) {
    }
  }
  static int on_socket(CURL* easy, curl_socket_t fd, int what, void* self, void* socket_data) noexcept;
  static int on_timer(CURLM* multi, long timeout_ms, void* self) noexcept;
  void act(curl_socket_t fd, int flags);
  void drain_messages();

  void run();
  void apply_commands();
  void finish(CURL* easy, CURLcode code);
  void fail(std::shared_ptr<Transfer> t, HttpError error);
  void fail_doomed();
  void break_down(std::string why);
  void release(std::shared_ptr<Transfer>& t);
  static void complete(Transfer& t, std::optional<HttpError> error);
  HttpError map_error(const Transfer& t, CURLcode code) const;

  CURLM* multi_ = nullptr;
  int epoll_fd_ = -1;
  int wake_fd_ = -1;
  std::optional<std::chrono::steady_clock::time_point> deadline_;  // curl's next timeout
  std::thread thread_;
  mutable std::mutex mutex_;
  bool stopping_ = false;
  bool stopped_ = false;
  bool sleeping_ = false;
  std::string failure_;
  std::vector<std::pair<Command, std::shared_ptr<Transfer>>> commands_;
  std::unordered_map<CURL*, std::shared_ptr<Transfer>> active_;  // engine thread only
  std::vector<CURL*> doomed_;  // engine thread only: transfers whose socket could not be watched
  bool broken_ = false;        // engine thread only
};

namespace {

// Set on the engine thread while it runs: wake-ups made there are delivered together at the
// end of each round.
thread_local std::vector<std::shared_ptr<Transfer>>* t_wakes = nullptr;

void wake(Transfer& t) {
  if (!t_wakes) {
    t.waiter.notify();
  } else if (!std::exchange(t.wake_queued, true)) {
    t_wakes->push_back(t.shared_from_this());
  }
}

void deliver_wakes(std::vector<std::shared_ptr<Transfer>>& wakes) {
  if (wakes.empty()) return;
  std::vector<Waiter*> waiters;
  waiters.reserve(wakes.size());
  for (auto& t : wakes) {
    t->wake_queued = false;
    waiters.push_back(&t->waiter);
  }
  Waiter::notify_all(waiters);
  wakes.clear();
}

std::string system_failure(const char* call) {
  return std::string(call) + " failed: " + std::error_code(errno, std::system_category()).message();
}

std::mutex g_engine_mutex;
// Never destroyed: the engine thread may outlive static destruction at exit.
std::shared_ptr<Engine>& g_engine = *new std::shared_ptr<Engine>;
bool g_shutdown_hooked = false;
}  // namespace

std::expected<std::shared_ptr<Engine>, std::string> Engine::current() {
  std::shared_ptr<Engine> retired;  // stopped once the lock is released
  std::unique_lock lock(g_engine_mutex);
  if (g_engine && !g_engine->failure().empty()) retired = std::exchange(g_engine, nullptr);
  if (!g_engine) {
    auto engine = std::make_shared<Engine>();
    if (auto started = engine->start(); !started) return std::unexpected(std::move(started.error()));
    g_engine = std::move(engine);
    if (!std::exchange(g_shutdown_hooked, true)) {
      io::detail::on_next_shutdown([] {
        std::shared_ptr<Engine> engine;
        {
          std::lock_guard lock(g_engine_mutex);
          engine.swap(g_engine);
          g_shutdown_hooked = false;
        }
        if (engine) engine->stop();
      });
    }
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

// curl_multi_socket_action driven by epoll: each wake-up costs in proportion to the sockets that
// are ready, not to the number of transfers (curl_multi_perform walks every transfer).
std::expected<void, std::string> Engine::start() {
  multi_ = curl_multi_init();
  if (!multi_) return std::unexpected("curl_multi_init failed");
  epoll_fd_ = epoll_create1(EPOLL_CLOEXEC);
  if (epoll_fd_ < 0) return std::unexpected(system_failure("epoll_create1"));
  wake_fd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake_fd_ < 0) return std::unexpected(system_failure("eventfd"));
  epoll_event ev{};
  ev.events = EPOLLIN;
  ev.data.fd = wake_fd_;
  if (epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, wake_fd_, &ev) != 0) return std::unexpected(system_failure("epoll_ctl"));
  for (CURLMcode code : {curl_multi_setopt(multi_, CURLMOPT_SOCKETFUNCTION, on_socket),
                         curl_multi_setopt(multi_, CURLMOPT_SOCKETDATA, this),
                         curl_multi_setopt(multi_, CURLMOPT_TIMERFUNCTION, on_timer),
                         curl_multi_setopt(multi_, CURLMOPT_TIMERDATA, this)}) {
    if (code != CURLM_OK) return std::unexpected(std::string("curl_multi_setopt failed: ") + curl_multi_strerror(code));
  }
  try {
    thread_ = std::thread([this] { run(); });
  } catch (const std::system_error& e) {
    return std::unexpected(std::string("the engine thread could not start: ") + e.what());
  }
  return {};
}

int Engine::on_socket(CURL* easy, curl_socket_t fd, int what, void* self, void* socket_data) noexcept {
  auto* engine = static_cast<Engine*>(self);
  if (what == CURL_POLL_REMOVE) {
    epoll_ctl(engine->epoll_fd_, EPOLL_CTL_DEL, fd, nullptr);  // may already be gone with the fd
    return 0;
  }
  epoll_event ev{};
  ev.events = ((what & CURL_POLL_IN) ? EPOLLIN : 0u) | ((what & CURL_POLL_OUT) ? EPOLLOUT : 0u);
  ev.data.fd = fd;
  int op = socket_data ? EPOLL_CTL_MOD : EPOLL_CTL_ADD;
  bool watched = epoll_ctl(engine->epoll_fd_, op, fd, &ev) == 0;
  if (!watched) {
    // A closed and reopened descriptor number, or one curl registered before: try the other way.
    op = op == EPOLL_CTL_ADD ? EPOLL_CTL_MOD : EPOLL_CTL_ADD;
    watched = epoll_ctl(engine->epoll_fd_, op, fd, &ev) == 0;
  }
  // Unmarked, the socket is only added again (then modified) at its next change.
  if (watched && !socket_data) watched = curl_multi_assign(engine->multi_, fd, engine) == CURLM_OK;
  if (watched) return 0;
  // A socket nobody watches would leave its transfer waiting until its time limit.
  try {
    engine->doomed_.push_back(easy);
    return 0;
  } catch (...) {
    return -1;  // libcurl then fails the whole multi handle, and the engine breaks down
  }
}

int Engine::on_timer(CURLM*, long timeout_ms, void* self) noexcept {
  auto* engine = static_cast<Engine*>(self);
  if (timeout_ms < 0) engine->deadline_.reset();
  else engine->deadline_ = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  return 0;
}

void Engine::act(curl_socket_t fd, int flags) {
  if (broken_) return;
  int running = 0;
  CURLMcode code = curl_multi_socket_action(multi_, fd, flags, &running);
  // CURLM_BAD_SOCKET: an event for a socket curl already let go of.
  if (code != CURLM_OK && code != CURLM_BAD_SOCKET)
    return break_down(std::string("curl_multi_socket_action failed: ") + curl_multi_strerror(code));
  fail_doomed();
}

void Engine::drain_messages() {
  int left = 0;
  while (CURLMsg* msg = curl_multi_info_read(multi_, &left))
    if (msg->msg == CURLMSG_DONE) finish(msg->easy_handle, msg->data.result);
}

void Engine::run() {
  pthread_setname_np(pthread_self(), "ombrix-http");
  constexpr int kBatch = 256;
  epoll_event events[kBatch];
  std::vector<std::shared_ptr<Transfer>> wakes;
  t_wakes = &wakes;
  for (;;) {
    deliver_wakes(wakes);
    int wait_ms = -1;
    if (deadline_) {
      auto left = *deadline_ - std::chrono::steady_clock::now();
      wait_ms = left <= left.zero()
                    ? 0
                    : static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(left).count());
    }
    {
      std::lock_guard lock(mutex_);
      if (stopping_) break;
      if (!commands_.empty()) wait_ms = 0;
      else if (wait_ms != 0) sleeping_ = true;
    }
    int n = epoll_wait(epoll_fd_, events, kBatch, wait_ms);
    int wait_errno = errno;
    {
      std::lock_guard lock(mutex_);
      sleeping_ = false;
    }
    if (n < 0 && wait_errno != EINTR) {
      errno = wait_errno;
      break_down(system_failure("epoll_wait"));
      break;
    }
    for (int i = 0; i < n; ++i) {
      int fd = events[i].data.fd;
      if (fd == wake_fd_) {
        std::uint64_t count;
        // Non-blocking: EAGAIN only means another round already took the count.
        while (::read(wake_fd_, &count, sizeof count) < 0 && errno == EINTR) {
        }
        continue;
      }
      int flags = 0;
      if (events[i].events & (EPOLLIN | EPOLLHUP | EPOLLRDHUP)) flags |= CURL_CSELECT_IN;
      if (events[i].events & EPOLLOUT) flags |= CURL_CSELECT_OUT;
      if (events[i].events & EPOLLERR) flags |= CURL_CSELECT_ERR;
      act(fd, flags);
    }
    apply_commands();
    if (deadline_ && *deadline_ <= std::chrono::steady_clock::now()) {
      deadline_.reset();
      act(CURL_SOCKET_TIMEOUT, 0);
    }
    drain_messages();
  }
  deliver_wakes(wakes);
  t_wakes = nullptr;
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
        if (CURLMcode code = curl_multi_add_handle(multi_, t->easy); code == CURLM_OK) {
          active_.emplace(t->easy, t);
        } else {
          complete(*t, t->error_for(HttpError::Kind::Transfer,
                                    std::string("the request could not be started: ") + curl_multi_strerror(code)));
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
        if (CURLcode code = curl_easy_pause(t->easy, CURLPAUSE_CONT); code != CURLE_OK)
          fail(t, map_error(*t, code));
        fail_doomed();
        break;
      }
    }
  }
}

void Engine::fail(std::shared_ptr<Transfer> t, HttpError error) {
  if (!active_.contains(t->easy)) return;
  release(t);
  complete(*t, std::move(error));
}

void Engine::fail_doomed() {
  for (CURL* easy : std::exchange(doomed_, {})) {
    auto found = active_.find(easy);
    if (found == active_.end()) continue;
    auto t = found->second;
    fail(t, t->error_for(HttpError::Kind::Transfer, "the connection could not be watched"));
  }
}

// The multi handle or epoll failed: every transfer ends with the reason, new ones are refused,
// and the next request starts a fresh engine.
void Engine::break_down(std::string why) {
  if (std::exchange(broken_, true)) return;
  std::vector<std::pair<Command, std::shared_ptr<Transfer>>> queued;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    failure_ = why;
    queued.swap(commands_);
  }
  std::vector<std::shared_ptr<Transfer>> ended;
  for (auto& [easy, t] : active_) ended.push_back(t);
  for (auto& [command, t] : queued)
    if (command == Command::Add) ended.push_back(t);
  for (auto& t : ended) {
    if (active_.contains(t->easy)) release(t);
    complete(*t, t->error_for(HttpError::Kind::Transfer, "the HTTP engine failed: " + why));
  }
}

void Engine::release(std::shared_ptr<Transfer>& t) {
  CURL* easy = std::exchange(t->easy, nullptr);
  active_.erase(easy);
  // A handle the multi handle did not let go of must not be handed out again.
  if (curl_multi_remove_handle(multi_, easy) == CURLM_OK) EasyPool::give_back(easy);
  else curl_easy_cleanup(easy);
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
  wake(t);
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
  using Abort = Transfer::Abort;
  switch (t.abort) {
    case Abort::None: break;
    case Abort::OutOfMemory: return t.error_for(Kind::Transfer, "out of memory while taking in the reply");
    case Abort::CallbackFailed: return t.error_for(Kind::Transfer, "the reply could not be taken in");
    case Abort::TooLarge: return t.error_for(Kind::Body, too_large_text(t.max_whole_body));
    case Abort::OtherOrigin: return t.error_for(Kind::Redirect, "redirect to another origin not followed");
    case Abort::PauseFailed: return t.error_for(Kind::Transfer, "the transfer could not be paused");
  }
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
      return t.error_for(Kind::Cancelled, "the request was cancelled");
    case CURLE_FILESIZE_EXCEEDED:
      return t.error_for(Kind::Body, too_large_text(t.max_whole_body));
    case CURLE_TOO_MANY_REDIRECTS:
      return t.error_for(Kind::Redirect, "too many redirects");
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
    if (wake_fd_ >= 0) wake_up();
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
  if (multi_) curl_multi_cleanup(multi_);
  if (epoll_fd_ >= 0) ::close(epoll_fd_);
  if (wake_fd_ >= 0) ::close(wake_fd_);
}

// ---- curl callbacks (engine thread) -------------------------------------------------------------

namespace {

using Abort = Transfer::Abort;

void publish_head(Transfer& t) {
  if (t.head_published) return;
  t.head_published = true;
  std::lock_guard lock(t.mutex);
  if (t.head_ready) return;
  t.status = t.head_status;
  t.headers = std::move(t.head_headers);
  t.head_ready = true;
  if (t.streaming) wake(t);  // a whole reply wakes its consumer once, at the end
}

// libcurl follows a Location header of any 3xx reply.
bool is_redirect(const Transfer& t) {
  return t.head_status >= 300 && t.head_status < 400 && find_header(t.head_headers, "Location").has_value();
}

// libcurl drops only Authorization and Cookie when a redirect changes host, so a key in any other
// header (x-api-key, api-key, ...) and a 307/308's whole body would follow a redirect anywhere.
// Only a redirect within the origin of the URL it answers is let through (https to http never
// is); every hop being checked, that is the request's own origin.
bool redirect_stays_home(Transfer& t) {
  char* current = nullptr;
  if (curl_easy_getinfo(t.easy, CURLINFO_EFFECTIVE_URL, &current) != CURLE_OK || !current) return false;
  auto here = origin_of(current);
  auto there = origin_of(std::string(*find_header(t.head_headers, "Location")).c_str(), current);
  return here && there && *here == *there;
}

std::size_t take_header_line(Transfer& t, std::string_view line) {
  if (line.starts_with("HTTP/")) {
    t.head_headers.clear();
    auto space = line.find(' ');
    int code = 0;
    if (space != std::string_view::npos)
      std::from_chars(line.data() + space + 1, line.data() + line.size(), code);
    t.head_status = code;
    return line.size();
  }
  if (trim(line).empty()) {
    if (is_redirect(t)) {
      if (redirect_stays_home(t)) return line.size();  // followed: this head is not the reply's
      t.abort = Abort::OtherOrigin;
      return 0;
    }
    if (t.head_status >= 200) publish_head(t);
    return line.size();
  }
  if ((line.front() == ' ' || line.front() == '\t') && !t.head_headers.empty()) {
    t.head_headers.back().second += ' ';
    t.head_headers.back().second += trim(line);
    return line.size();
  }
  auto colon = line.find(':');
  if (colon == std::string_view::npos) return line.size();
  t.head_headers.emplace_back(std::string(trim(line.substr(0, colon))),
                              std::string(trim(line.substr(colon + 1))));
  return line.size();
}

std::size_t take_body_piece(Transfer& t, const char* data, std::size_t size) {
  publish_head(t);
  std::lock_guard lock(t.mutex);
  if (t.consumer_gone) return 0;
  if (t.streaming) {
    t.pieces.emplace_back(data, size);
    t.buffered += size;
    g_stream_buffered.fetch_add(size, std::memory_order_relaxed);
    if (t.buffered >= kStreamBuffer ||
        g_stream_buffered.load(std::memory_order_relaxed) >= kStreamBudget) {
      // Taken, then paused: returning CURL_WRITEFUNC_PAUSE instead would have curl copy the
      // data and keep reading the connection into that copy.
      t.paused = true;
      if (curl_easy_pause(t.easy, CURLPAUSE_RECV) != CURLE_OK) {
        t.abort = Abort::PauseFailed;
        return 0;
      }
    }
    wake(t);
    return size;
  }
  // Checked on every piece: a chunked reply announces no length that libcurl could refuse.
  if (size > t.max_whole_body - t.body.size()) {
    t.abort = Abort::TooLarge;
    return 0;
  }
  t.body.append(data, size);
  return size;
}

// No exception may unwind through libcurl's C frames: a failure (memory running out while a
// header or a piece is stored) stops the transfer, and its error is built after libcurl returned.
std::size_t on_header(char* data, std::size_t, std::size_t size, void* user) noexcept {
  auto& t = *static_cast<Transfer*>(user);
  try {
    return take_header_line(t, std::string_view(data, size));
  } catch (const std::bad_alloc&) {
    t.abort = Abort::OutOfMemory;
  } catch (...) {
    t.abort = Abort::CallbackFailed;
  }
  return 0;
}

std::size_t on_write(char* data, std::size_t, std::size_t size, void* user) noexcept {
  auto& t = *static_cast<Transfer*>(user);
  try {
    return take_body_piece(t, data, size);
  } catch (const std::bad_alloc&) {
    t.abort = Abort::OutOfMemory;
  } catch (...) {
    t.abort = Abort::CallbackFailed;
  }
  return 0;
}

}  // namespace

}  // namespace detail

// ---- client -------------------------------------------------------------------------------------

struct HttpClient::Private {
  std::shared_ptr<const TrustFile> trust;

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
  t->max_whole_body = options.max_whole_body;
  t->streaming = streaming;
  t->trust = trust;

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

  auto proxy = proxy_settings(request.url);
  CURL* easy = detail::EasyPool::take();
  if (!easy) return std::unexpected(t->error_for(Kind::InvalidRequest, "out of memory"));
  t->easy = easy;
  t->request_body = std::move(request.body);

  curl_easy_setopt(easy, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  // Followed by libcurl, each hop checked against the origin in on_header; a POST stays a POST
  // with its body on 301 to 303 as on 307 and 308.
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(easy, CURLOPT_MAXREDIRS, kMaxRedirects);
  curl_easy_setopt(easy, CURLOPT_POSTREDIR, static_cast<long>(CURL_REDIR_POST_ALL));
  // Set even when empty: libcurl then reads no proxy variable itself.
  curl_easy_setopt(easy, CURLOPT_PROXY, proxy.proxy.c_str());
  curl_easy_setopt(easy, CURLOPT_NOPROXY, proxy.no_proxy.c_str());
  curl_easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, t->header_list);
  curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(options.timeout.count()));
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, t->error_text);
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, detail::on_header);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, t.get());
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, detail::on_write);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, t.get());
  curl_easy_setopt(easy, CURLOPT_PRIVATE, t.get());
  if (streaming) curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, kStreamReadSize);
  // Refuses an announced length at once; the write callback counts what arrives without one.
  else curl_easy_setopt(easy, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(t->max_whole_body));
  if (t->trust && !t->trust->path.empty()) {
    curl_easy_setopt(easy, CURLOPT_CAINFO, t->trust->path.c_str());
  } else if (t->trust) {
    curl_blob blob{const_cast<char*>(t->trust->bundle.data()), t->trust->bundle.size(), CURL_BLOB_NOCOPY};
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
  if (!engine) return std::unexpected(t->error_for(HttpError::Kind::Transfer, "the HTTP engine could not start: " + engine.error()));
  t->engine = *engine;
  if ((*engine)->submit(t)) return {};
  if (auto why = (*engine)->failure(); !why.empty())
    return std::unexpected(t->error_for(HttpError::Kind::Transfer, "the HTTP engine failed: " + why));
  return std::unexpected(t->error_for(HttpError::Kind::Cancelled, "the runtime shut down"));
}

}  // namespace

HttpClient::HttpClient(HttpClientOptions options, std::shared_ptr<Private> impl)
    : options_(std::move(options)), impl_(std::move(impl)) {}

std::expected<std::shared_ptr<HttpClient>, HttpError> HttpClient::create(HttpClientOptions options) {
  if (!g_curl_ready) return std::unexpected(HttpError{HttpError::Kind::InvalidRequest, "libcurl failed to initialise"});
  auto impl = std::make_shared<Private>();
  impl->trust = trust_file();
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

void HttpBody::Canceller::cancel() const {
  if (auto t = transfer_.lock()) t->abandon(t);
}

namespace {

asio::awaitable<std::expected<std::optional<std::string>, HttpError>> next_piece(std::shared_ptr<Transfer> t) {
  if (!t) co_return std::nullopt;
  for (;;) {
    bool resume = false;
    std::optional<std::string> piece;
    {
      std::lock_guard lock(t->mutex);
      if (!t->pieces.empty()) {
        piece = std::move(t->pieces.front());
        t->pieces.pop_front();
        t->buffered -= piece->size();
        g_stream_buffered.fetch_sub(piece->size(), std::memory_order_relaxed);
        // Resume a paused transfer once the consumer has drained half the buffer.
        resume = t->paused && !t->resume_requested && t->buffered <= kStreamBuffer / 2;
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
    if ((*piece)->size() > t->max_whole_body - all.size())
      co_return std::unexpected(t->error_for(HttpError::Kind::Body, too_large_text(t->max_whole_body)));
    all += **piece;
  }
}

}  // namespace ombrix::io
