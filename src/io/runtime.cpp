#include "io/runtime.hpp"

#include "util/log.hpp"

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace ombrix::io {
namespace {

thread_local bool t_on_runtime = false;

// How long shutdown waits for busy worker threads before leaving them behind.
constexpr auto kShutdownGrace = std::chrono::seconds(2);

struct Runtime {
  asio::io_context context;
  asio::executor_work_guard<asio::io_context::executor_type> guard;
  std::vector<std::thread> threads;
  std::mutex mutex;
  std::condition_variable exited;
  std::size_t running = 0;

  explicit Runtime(std::size_t count)
      : context(static_cast<int>(count)), guard(asio::make_work_guard(context)) {
    running = count;
    threads.reserve(count);
    for (std::size_t i = 0; i < count; ++i) threads.emplace_back([this] { work(); });
  }

  void work() {
    t_on_runtime = true;
    pthread_setname_np(pthread_self(), "ombrix-rt");
    for (;;) {
      try {
        context.run();
        break;
      } catch (...) {
        // A handler threw; keep serving the others.
      }
    }
    std::lock_guard lock(mutex);
    --running;
    exited.notify_all();
  }

  // Stops the workers and waits a bounded time for them; false when some are still busy.
  bool stop() {
    guard.reset();
    context.stop();
    std::unique_lock lock(mutex);
    bool all = exited.wait_for(lock, kShutdownGrace, [this] { return running == 0; });
    lock.unlock();
    for (auto& t : threads) {
      if (t.get_id() == std::this_thread::get_id()) t.detach();
      else if (all) t.join();
      else t.detach();
    }
    return all;
  }
};

std::mutex g_mutex;
Runtime* g_runtime = nullptr;
std::vector<std::function<void()>> g_hooks;

// The workers run the tasks between the HTTP engine's thread and the callers (parsing replies
// included), which beside those two threads never keeps a core per worker busy: with one worker
// per core most of their time went to waking and parking each other. Half the cores this process
// may run on, at least two.
std::size_t worker_count() {
  std::size_t cores = std::thread::hardware_concurrency();
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) cores = static_cast<std::size_t>(CPU_COUNT(&set));
  return std::max<std::size_t>(2, cores / 2);
}

Runtime& runtime() {
  std::lock_guard lock(g_mutex);
  if (!g_runtime) g_runtime = new Runtime(worker_count());
  return *g_runtime;
}

}  // namespace

asio::any_io_executor executor() { return runtime().context.get_executor(); }

bool on_runtime_thread() { return t_on_runtime; }

std::size_t runtime_thread_count() { return runtime().threads.size(); }

void spawn(asio::awaitable<void> task) {
  asio::co_spawn(executor(), std::move(task), [](std::exception_ptr failure) {
    // A detached task has nobody to report to; its failure must not take the process down.
    if (!failure) return;
    std::string what = "unknown exception";
    try {
      std::rethrow_exception(failure);
    } catch (const std::exception& e) {
      what = e.what();
    } catch (...) {
    }
    log(LogLevel::Error, "ombrix::io", "spawned task failed", {{"error", what}});
  });
}

asio::awaitable<void> sleep_for(std::chrono::nanoseconds duration) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  timer.expires_after(duration);
  boost::system::error_code ec;
  co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
}

void detail::on_next_shutdown(std::function<void()> hook) {
  std::lock_guard lock(g_mutex);
  g_hooks.push_back(std::move(hook));
}

void shutdown_runtime() {
  Runtime* rt = nullptr;
  std::vector<std::function<void()>> hooks;
  {
    std::lock_guard lock(g_mutex);
    rt = std::exchange(g_runtime, nullptr);
    hooks.swap(g_hooks);
  }
  bool stopped = rt ? rt->stop() : true;
  for (auto& hook : hooks) {
    try {
      hook();
    } catch (...) {
    }
  }
  // Destroying the context drops the tasks still queued on it. With a worker still inside a
  // handler that would pull the floor from under it, so the runtime is left behind instead.
  if (stopped) delete rt;
}

}  // namespace ombrix::io
