#include "io/waiter.hpp"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <unordered_set>
#include <vector>

namespace ombrix::io::detail {

namespace {
// Bumped whenever a registry shuts down, so that no thread keeps a cached pointer to it.
std::atomic<std::uint64_t> g_registry_generation{0};
}  // namespace

// Per execution context: the waiters whose coroutine is suspended on it.
class WaiterRegistry : public asio::execution_context::service {
 public:
  using key_type = WaiterRegistry;
  static inline asio::execution_context::id id;

  explicit WaiterRegistry(asio::execution_context& context) : service(context) {}

  void add(Waiter* waiter) {
    std::lock_guard lock(mutex_);
    waiters_.insert(waiter);
  }
  void remove(Waiter* waiter) {
    std::lock_guard lock(mutex_);
    waiters_.erase(waiter);
  }

 private:
  void shutdown() override {
    g_registry_generation.fetch_add(1);
    std::unordered_set<Waiter*> waiters;
    {
      std::lock_guard lock(mutex_);
      waiters.swap(waiters_);
    }
    // Each registered waiter is kept alive by its own suspended coroutine, so all are valid
    // here; take every coroutine first, then destroy them outside the locks.
    std::vector<std::move_only_function<void()>> dropped;
    for (Waiter* w : waiters) dropped.push_back(w->take_for_shutdown());
    dropped.clear();
  }

  std::mutex mutex_;
  std::unordered_set<Waiter*> waiters_;
};

Waiter::~Waiter() {
  std::lock_guard lock(mutex_);
  if (registry_) registry_->remove(this);
}

asio::awaitable<void> Waiter::wait() {
  co_await asio::async_initiate<decltype(asio::use_awaitable), void()>(
      [this](auto handler) {
        auto executor = asio::get_associated_executor(handler);
        arm(std::move(executor), [h = std::move(handler)]() mutable { std::move(h)(); });
      },
      asio::use_awaitable);
}

void Waiter::arm(asio::any_io_executor executor, std::move_only_function<void()> resume) {
  std::lock_guard lock(mutex_);
  if (notified_) {
    notified_ = false;
    asio::post(executor, std::move(resume));
    return;
  }
  resume_ = std::move(resume);
  executor_ = asio::prefer(executor, asio::execution::outstanding_work.tracked);
  // Looking the service up takes the context's registry lock; a per-thread cache avoids that.
  thread_local struct {
    asio::execution_context* context = nullptr;
    WaiterRegistry* registry = nullptr;
    std::uint64_t generation = 0;
  } cache;
  auto& context = asio::query(executor, asio::execution::context);
  auto generation = g_registry_generation.load();
  if (cache.context != &context || cache.generation != generation) {
    cache = {&context, &asio::use_service<WaiterRegistry>(context), generation};
  }
  registry_ = cache.registry;
  registry_->add(this);
}

void Waiter::notify() {
  std::lock_guard lock(mutex_);
  if (!resume_) {
    notified_ = true;
    return;
  }
  // Posting before leaving the registry (both under the lock) keeps a shutting-down context
  // alive until the post is done: its registry waits for this lock.
  asio::post(executor_, std::exchange(resume_, nullptr));
  executor_ = nullptr;
  std::exchange(registry_, nullptr)->remove(this);
}

namespace {

// Runs `resumes` on `executor`; a long list is halved onto other threads first, so that a large
// batch still spreads over the runtime.
void post_resumes(const asio::any_io_executor& executor, std::vector<std::move_only_function<void()>> resumes) {
  asio::post(executor, [executor, resumes = std::move(resumes)]() mutable {
    constexpr std::size_t kRunHere = 8;
    while (resumes.size() > kRunHere) {
      auto half = resumes.begin() + static_cast<std::ptrdiff_t>(resumes.size() / 2);
      std::vector<std::move_only_function<void()>> rest(std::make_move_iterator(half),
                                                        std::make_move_iterator(resumes.end()));
      resumes.erase(half, resumes.end());
      post_resumes(executor, std::move(rest));
    }
    for (auto& resume : resumes) resume();
  });
}

}  // namespace

void Waiter::notify_all(const std::vector<Waiter*>& waiters) {
  // Every lock is held until the posts are done, for the same reason as in notify().
  std::vector<std::unique_lock<std::mutex>> locks;
  locks.reserve(waiters.size());
  struct Group {
    asio::any_io_executor executor;
    std::vector<std::move_only_function<void()>> resumes;
  };
  std::vector<Group> groups;
  std::vector<Waiter*> woken;
  for (Waiter* w : waiters) {
    locks.emplace_back(w->mutex_);
    if (!w->resume_) {
      w->notified_ = true;
      continue;
    }
    auto group = std::find_if(groups.begin(), groups.end(), [&](const Group& g) { return g.executor == w->executor_; });
    if (group == groups.end()) group = groups.insert(groups.end(), Group{w->executor_, {}});
    group->resumes.push_back(std::exchange(w->resume_, nullptr));
    woken.push_back(w);
  }
  for (auto& group : groups) post_resumes(group.executor, std::move(group.resumes));
  for (Waiter* w : woken) {
    w->executor_ = nullptr;
    std::exchange(w->registry_, nullptr)->remove(w);
  }
}

std::move_only_function<void()> Waiter::take_for_shutdown() {
  std::lock_guard lock(mutex_);
  registry_ = nullptr;
  executor_ = nullptr;
  return std::exchange(resume_, nullptr);
}

}  // namespace ombrix::io::detail
