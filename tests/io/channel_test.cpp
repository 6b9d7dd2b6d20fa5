/*
 * Tests the channel made by make_channel / make_unbounded_channel and AsyncMutex. A
 * Sender/Receiver pair shares one buffer: copies of either handle are more handles onto it, and
 * dropping every sender closes it. Coroutines run through start, which turns their completion into
 * a future. Thread-pool tests block on those futures. Single-threaded tests on an io_context call
 * settle to run only the work that is ready, then inspect the buffer between steps. The tests
 * cover backpressure while full, close waking waiters on either side, dropping the last handle,
 * try_send from a plain thread, and the mutex handing itself to a waiter on unlock.
 */
#include "io/channel.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <map>
#include <memory>
#include <thread>
#include <vector>

#include "io/async_mutex.hpp"

namespace ombrix::io {
namespace {

// Runs `task` on `ex` and returns a future of its completion.
template <class Executor>
std::future<void> start(Executor ex, asio::awaitable<void> task) {
  // The promise is shared so it stays alive until co_spawn calls the completion handler, which may
  // be long after start has returned.
  auto done = std::make_shared<std::promise<void>>();
  auto future = done->get_future();
  // A coroutine that throws makes future.get() rethrow that exception in the waiting test thread.
  asio::co_spawn(ex, std::move(task), [done](std::exception_ptr e) {
    if (e) {
      done->set_exception(e);
    } else {
      done->set_value();
    }
  });
  return future;
}

// Runs what is ready on a single-threaded context, so a test can look between steps.
void settle(asio::io_context& io) {
  // After an earlier run or poll has used up the work, the context is stopped. Without restart,
  // this poll would return at once and run nothing.
  io.restart();
  // poll runs only handlers that are ready now and never blocks, so a coroutine waiting on a full
  // or empty channel stays suspended.
  io.poll();
}

TEST(Channel, ManyProducersAndConsumersGetEveryValueOnce) {
  asio::thread_pool pool(4);
  constexpr int kProducers = 4, kPerProducer = 2000, kConsumers = 3;
  auto [tx, rx] = make_channel<int>(8);
  std::vector<std::future<void>> producers;
  for (int p = 0; p < kProducers; ++p) {
    producers.push_back(start(pool.get_executor(), [](Sender<int> tx, int p) -> asio::awaitable<void> {
      for (int i = 0; i < kPerProducer; ++i) {
        // Read while other producers are sending: the capacity of 8 must hold at every moment, not
        // just at the end.
        EXPECT_LE(tx.channel()->size(), 8u);
        // Values are p * 2000 + i, so producer 3 sends 6000..7999. All values are distinct and fit
        // 0..7999, which is the range seen indexes.
        EXPECT_TRUE(co_await tx.send(p * kPerProducer + i));
      }
    }(tx, p)));
  }
  // Each producer holds its own copy of the sender. Dropping the test's copy lets the channel
  // close once the last producer ends; otherwise the consumers would wait forever.
  tx.reset();  // the channel closes when the last producer finishes
  std::vector<std::vector<int>> received(kConsumers);
  std::vector<std::future<void>> consumers;
  for (int c = 0; c < kConsumers; ++c) {
    // received is never resized after this point, so the pointer each consumer writes through
    // stays valid.
    consumers.push_back(start(pool.get_executor(), [](Receiver<int> rx, std::vector<int>* out) -> asio::awaitable<void> {
      while (auto value = co_await rx.receive()) out->push_back(*value);
    }(rx, &received[c])));
  }
  for (auto& f : producers) f.get();
  for (auto& f : consumers) f.get();
  std::vector<int> seen(kProducers * kPerProducer, 0);
  for (const auto& values : received) {
    for (int v : values) ++seen[v];
    // One consumer sees each producer's values in order.
    std::map<int, int> last;
    for (int v : values) {
      // The producer is recovered from the value: 4123 / 2000 = 2.
      const int p = v / kPerProducer;
      if (last.count(p)) {
        EXPECT_LT(last[p], v);
      }
      last[p] = v;
    }
  }
  // Counts across all consumers: every value arrives exactly once, none lost and none duplicated.
  for (int count : seen) ASSERT_EQ(count, 1);
}

TEST(Channel, SenderWaitsWhileFull) {
  asio::io_context io;
  auto [tx, rx] = make_channel<int>(2);
  std::vector<int> sent;
  start(io.get_executor(), [](Sender<int> tx, std::vector<int>* sent) -> asio::awaitable<void> {
    for (int i = 1; i <= 4; ++i) {
      if (co_await tx.send(i)) sent->push_back(i);
    }
  }(tx, &sent));
  settle(io);
  // Capacity 2: values 1 and 2 are buffered, and the send of 3 is now suspended.
  EXPECT_EQ(sent, (std::vector<int>{1, 2}));
  // try_send fails immediately on a full buffer; it does not wait or queue behind the suspended
  // send.
  EXPECT_FALSE(tx.try_send(99));  // full
  EXPECT_EQ(rx.try_receive(), 1);  // frees a slot: the waiting value moves in
  settle(io);
  // The suspended send completes only when its coroutine next runs, which is why the log shows 3
  // only after settle.
  EXPECT_EQ(sent, (std::vector<int>{1, 2, 3}));
  // The buffer now holds 2 and 3, and the send of 4 waits.
  EXPECT_EQ(rx.channel()->size(), 2u);
  EXPECT_EQ(rx.try_receive(), 2);
  EXPECT_EQ(rx.try_receive(), 3);
  settle(io);
  EXPECT_EQ(rx.try_receive(), 4);
  // Empty but not closed, because the test still holds tx, so try_receive reports nullopt.
  EXPECT_EQ(rx.try_receive(), std::nullopt);
}

TEST(Channel, CloseWakesWaiters) {
  asio::io_context io;
  auto [tx, rx] = make_channel<int>(1);
  std::vector<std::string> log;
  // A receiver waiting on an empty channel.
  auto second_rx = rx;
  start(io.get_executor(), [](Receiver<int> rx, std::vector<std::string>* log) -> asio::awaitable<void> {
    auto v = co_await rx.receive();
    log->push_back(v ? "received " + std::to_string(*v) : "receiver ended");
  }(second_rx, &log));
  settle(io);
  ASSERT_TRUE(log.empty());
  // A close from the sender's side wakes the waiting receive with an empty result.
  tx.close();
  settle(io);
  EXPECT_EQ(log, std::vector<std::string>{"receiver ended"});

  // A sender waiting on a full channel; what was buffered before close is still drained.
  auto [tx2, rx2] = make_channel<int>(1);
  // Filling the single slot forces the coroutine's send(2) to suspend.
  ASSERT_TRUE(tx2.try_send(1));
  start(io.get_executor(), [](Sender<int> tx, std::vector<std::string>* log) -> asio::awaitable<void> {
    log->push_back(co_await tx.send(2) ? "sent" : "send refused");
  }(tx2, &log));
  settle(io);
  EXPECT_EQ(log.size(), 1u);
  // A close from the receiver's side refuses the waiting send and every later try_send. The value
  // buffered before the close stays receivable.
  rx2.close();
  settle(io);
  EXPECT_EQ(log.back(), "send refused");
  EXPECT_FALSE(tx2.try_send(3));
  EXPECT_EQ(rx2.try_receive(), 1);
  EXPECT_EQ(rx2.try_receive(), std::nullopt);
}

TEST(Channel, DroppingTheReceiverStopsTheSenderAtItsNextSend) {
  asio::io_context io;
  auto item = std::make_shared<int>(0);
  // shared_ptr items let use_count show whether the buffered copies are destroyed.
  auto [tx, rx] = make_channel<std::shared_ptr<int>>(2);
  int sends = 0;
  bool stopped = false;
  start(io.get_executor(),
        [](Sender<std::shared_ptr<int>> tx, std::shared_ptr<int> item, int* sends, bool* stopped) -> asio::awaitable<void> {
          while (co_await tx.send(item)) ++*sends;
          *stopped = true;
        }(std::move(tx), item, &sends, &stopped));
  settle(io);
  // Two sends filled the buffer; the third is suspended.
  EXPECT_EQ(sends, 2);
  EXPECT_FALSE(stopped);
  // Dropping the only receiver makes the waiting send return false, which ends the loop.
  rx.reset();
  settle(io);
  EXPECT_TRUE(stopped);
  // Only the test's own pointer remains: the coroutine's copy ended with it, and both buffered
  // copies went with the buffer.
  EXPECT_EQ(item.use_count(), 1);  // buffered items were dropped with the receiver
}

TEST(Channel, DroppingTheLastSenderEndsTheStreamAfterTheBuffer) {
  auto [tx, rx] = make_unbounded_channel<int>();
  auto tx2 = tx;
  for (int i = 0; i < 1000; ++i) ASSERT_TRUE(tx.try_send(i));  // unbounded: never full
  tx.reset();
  // Closing tracks the count of live senders, not the call that dropped one of them.
  EXPECT_FALSE(rx.is_closed());  // another sender remains
  tx2.reset();
  EXPECT_TRUE(rx.is_closed());
  asio::io_context io;
  int count = 0;
  bool ended = false;
  start(io.get_executor(), [](Receiver<int> rx, int* count, bool* ended) -> asio::awaitable<void> {
    while (auto v = co_await rx.receive()) EXPECT_EQ(*v, (*count)++);
    *ended = true;
  }(rx, &count, &ended));
  // run returns once the receiving coroutine ends, because it is the only work on the context.
  io.run();
  EXPECT_EQ(count, 1000);
  EXPECT_TRUE(ended);
}

TEST(Channel, TrySendFromAnotherThreadWakesAReceiver) {
  asio::thread_pool pool(2);
  auto [tx, rx] = make_channel<std::unique_ptr<int>>(4);
  std::atomic<int> sum{0};
  auto done = start(pool.get_executor(), [](Receiver<std::unique_ptr<int>> rx, std::atomic<int>* sum) -> asio::awaitable<void> {
    while (auto v = co_await rx.receive()) *sum += **v;
  }(rx, &sum));
  // The thread owns the only sender. The sender is destroyed when the thread's function finishes,
  // which closes the channel and lets done.get() return.
  std::thread feeder([tx = std::move(tx)]() mutable {
    // i advances only when try_send succeeds, so each of 1..100 is sent once despite capacity 4,
    // and the sum is 100 * 101 / 2 = 5050.
    for (int i = 1; i <= 100;) {
      if (tx.try_send(std::make_unique<int>(i))) ++i;
      else std::this_thread::yield();
    }
  });
  feeder.join();
  done.get();
  EXPECT_EQ(sum.load(), 5050);
}

TEST(AsyncMutex, ExcludesAcrossThreads) {
  asio::thread_pool pool(4);
  AsyncMutex mutex;
  long counter = 0;  // guarded by mutex, deliberately not atomic
  std::atomic<int> inside{0};
  std::atomic<bool> overlap{false};
  std::vector<std::future<void>> tasks;
  for (int t = 0; t < 8; ++t) {
    tasks.push_back(start(pool.get_executor(), [](AsyncMutex* mutex, long* counter, std::atomic<int>* inside,
                                                  std::atomic<bool>* overlap) -> asio::awaitable<void> {
      for (int i = 0; i < 300; ++i) {
        auto guard = co_await mutex->lock();
        // inside counts current holders. A non-zero value before this increment means two
        // coroutines held the lock at once.
        if (inside->fetch_add(1) != 0) *overlap = true;
        const long seen = *counter;
        // Suspend while holding the lock; others must wait.
        co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
        *counter = seen + 1;
        inside->fetch_sub(1);
      }
    }(&mutex, &counter, &inside, &overlap)));
  }
  for (auto& f : tasks) f.get();
  EXPECT_FALSE(overlap);
  // 8 tasks times 300 increments.
  EXPECT_EQ(counter, 8 * 300);
  // Each guard is destroyed at the end of its iteration, releasing the lock.
  EXPECT_FALSE(mutex.is_locked());
}

TEST(AsyncMutex, UnlockHandsOverToTheWaiter) {
  asio::io_context io;
  AsyncMutex mutex;
  auto held = mutex.try_lock();
  ASSERT_TRUE(held);
  EXPECT_FALSE(mutex.try_lock());
  bool acquired = false;
  start(io.get_executor(), [](AsyncMutex* m, bool* acquired) -> asio::awaitable<void> {
    auto guard = co_await m->lock();
    *acquired = true;
  }(&mutex, &acquired));
  settle(io);
  EXPECT_FALSE(acquired);
  // unlock passes ownership straight to the queued waiter before it runs, so the try_lock that
  // follows finds the mutex still taken.
  held->unlock();
  EXPECT_FALSE(mutex.try_lock());  // already handed over, nobody can barge in
  settle(io);
  EXPECT_TRUE(acquired);
  // The waiter's guard was released when its coroutine ended.
  EXPECT_FALSE(mutex.is_locked());
  EXPECT_TRUE(mutex.try_lock());
}

}  // namespace
}  // namespace ombrix::io
