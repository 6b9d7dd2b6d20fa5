// The HTTP engine under faults it must survive: memory running out inside libcurl's callbacks,
// and an engine that cannot get the descriptors it needs. Both are injected by replacing the
// library functions concerned in this test program.
#include "io/http.hpp"
#include "io/runtime.hpp"
#include "support/fake_server.hpp"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <sys/prctl.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string_view>

using namespace ombrix;
using namespace std::chrono_literals;
using ombrix::test::FakeServer;
using Kind = io::HttpError::Kind;

// Allocations of at least this many bytes on the engine's thread fail while it is not 0.
// Replacing the global allocator is the one way to reach the callbacks' out-of-memory path.
static std::atomic<std::size_t> g_fail_from{0};

static bool on_engine_thread() {
  char name[16] = {};
  return prctl(PR_GET_NAME, name) == 0 && std::strcmp(name, "ombrix-http") == 0;
}

void* operator new(std::size_t size) {
  std::size_t limit = g_fail_from.load(std::memory_order_relaxed);
  if (limit != 0 && size >= limit && on_engine_thread()) throw std::bad_alloc();
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return ::operator new(size);
  } catch (...) {
    return nullptr;
  }
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }

// The descriptor-making call that fails (as with no descriptor left) while set.
static std::atomic<const char*> g_failing_call{nullptr};

template <class Real>
static Real real_call(const char* name) {
  return reinterpret_cast<Real>(dlsym(RTLD_NEXT, name));
}

static bool refused(const char* name) {
  const char* failing = g_failing_call.load();
  if (!failing || std::string_view(failing) != name) return false;
  errno = EMFILE;
  return true;
}

extern "C" int epoll_create1(int flags) noexcept {
  static const auto real = real_call<int (*)(int)>("epoll_create1");
  return refused("epoll_create1") ? -1 : real(flags);
}

extern "C" int eventfd(unsigned int count, int flags) noexcept {
  static const auto real = real_call<int (*)(unsigned int, int)>("eventfd");
  return refused("eventfd") ? -1 : real(count, flags);
}

namespace {

std::shared_ptr<io::HttpClient> make_client() {
  auto client = io::HttpClient::create({.timeout = 3s});
  EXPECT_TRUE(client.has_value());
  return *client;
}

struct FailingAllocations {
  explicit FailingAllocations(std::size_t from) { g_fail_from = from; }
  ~FailingAllocations() { g_fail_from = 0; }
};

// The first error of a streamed body, or "" when it ended normally.
std::string stream_error(std::shared_ptr<io::HttpClient> client, std::string url) {
  return io::block_on([](std::shared_ptr<io::HttpClient> c, std::string url) -> asio::awaitable<std::string> {
    auto stream = co_await c->send_streaming({"GET", url, {}, {}});
    if (!stream) co_return stream.error().message;
    for (;;) {
      auto piece = co_await stream->body.next();
      if (!piece) co_return piece.error().message;
      if (!*piece) co_return "";
    }
  }(std::move(client), std::move(url)));
}

}  // namespace

TEST(HttpFaults, MemoryRunningOutInACallbackFailsThatTransferOnly) {
  FakeServer server;
  auto big_header = FakeServer::Reply::text(200, "ok");
  big_header.headers.emplace_back("X-Big", std::string(80 * 1024, 'h'));
  server.reply("GET", "/header", big_header);
  server.reply("GET", "/body", FakeServer::Reply::streamed({std::string(256 * 1024, 'b')}, 0ms, "application/json"));
  server.reply("GET", "/ok", FakeServer::Reply::text(200, "fine"));
  auto client = make_client();
  ASSERT_TRUE(io::block_on(client->get(server.url("/ok"))));  // the engine runs

  {
    FailingAllocations failing(64 * 1024);
    auto header = io::block_on(client->get(server.url("/header")));
    ASSERT_FALSE(header);
    EXPECT_EQ(header.error().kind, Kind::Transfer);
    EXPECT_EQ(header.error().message, "out of memory while taking in the reply (GET " + server.url("/header") + ")");

    auto body = io::block_on(client->get(server.url("/body")));
    ASSERT_FALSE(body);
    EXPECT_EQ(body.error().message, "out of memory while taking in the reply (GET " + server.url("/body") + ")");
  }
  {
    FailingAllocations failing(4 * 1024);
    EXPECT_EQ(stream_error(client, server.url("/body")),
              "out of memory while taking in the reply (GET " + server.url("/body") + ")");
  }
  // The engine is unharmed.
  auto after = io::block_on(client->get(server.url("/body")));
  ASSERT_TRUE(after) << after.error().message;
  EXPECT_EQ(after->body.size(), 256u * 1024);
}

TEST(HttpFaults, AnEngineThatCannotStartFailsItsRequestsAndTheNextUseStartsAfresh) {
  FakeServer server;
  server.reply("GET", "/ok", FakeServer::Reply::text(200, "fine"));
  auto client = make_client();
  for (const char* call : {"epoll_create1", "eventfd"}) {
    SCOPED_TRACE(call);
    io::shutdown_runtime();  // no engine any more
    io::executor();          // a runtime (it makes descriptors too); the engine starts with the next request
    g_failing_call = call;
    auto refused = io::block_on(client->get(server.url("/ok?key=secret")));
    g_failing_call = nullptr;
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, Kind::Transfer);
    EXPECT_EQ(refused.error().message, "the HTTP engine could not start: " + std::string(call) +
                                           " failed: Too many open files (GET " + server.url("/ok") + ")");

    auto reply = io::block_on(client->get(server.url("/ok")));
    ASSERT_TRUE(reply) << reply.error().message;
    EXPECT_EQ(reply->body, "fine");
  }
  EXPECT_EQ(server.requests().size(), 2u);
}
