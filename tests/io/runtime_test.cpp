#include "io/runtime.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace ombrix;
using namespace std::chrono_literals;

namespace {

asio::awaitable<int> add(int a, int b) {
  co_await io::sleep_for(1ms);
  co_return a + b;
}

asio::awaitable<int> fail() {
  co_await io::sleep_for(0ms);
  throw std::runtime_error("boom");
}

}  // namespace

TEST(Runtime, BlockOnReturnsValueAndRethrows) {
  EXPECT_EQ(io::block_on(add(2, 3)), 5);
  EXPECT_THROW(io::block_on(fail()), std::runtime_error);
  EXPECT_GE(io::runtime_thread_count(), 2u);
}

TEST(Runtime, SpawnedTasksRunConcurrentlyAndFailuresAreContained) {
  std::atomic<int> done = 0;
  io::spawn([]() -> asio::awaitable<void> { throw std::runtime_error("contained"); co_return; }());
  for (int i = 0; i < 100; ++i)
    io::spawn([](std::atomic<int>* d) -> asio::awaitable<void> {
      co_await io::sleep_for(1ms);
      d->fetch_add(1);
    }(&done));
  io::block_on([](std::atomic<int>* d) -> asio::awaitable<void> {
    while (d->load() < 100) co_await io::sleep_for(1ms);
  }(&done));
  EXPECT_EQ(done.load(), 100);
}

TEST(Runtime, BlockOnFromRuntimeThreadIsRefused) {
  bool refused = io::block_on([]() -> asio::awaitable<bool> {
    EXPECT_TRUE(io::on_runtime_thread());
    try {
      io::block_on(add(1, 1));
    } catch (const std::logic_error&) {
      co_return true;
    }
    co_return false;
  }());
  EXPECT_TRUE(refused);
}

TEST(Runtime, ShutdownDropsPendingTasksAndCanBeRepeated) {
  struct Flag {
    std::atomic<bool>* destroyed;
    ~Flag() { destroyed->store(true); }
  };
  std::atomic<bool> destroyed = false;
  std::atomic<bool> started = false;
  io::spawn([](std::atomic<bool>* d, std::atomic<bool>* s) -> asio::awaitable<void> {
    Flag flag{d};
    s->store(true);
    co_await io::sleep_for(1h);
  }(&destroyed, &started));
  while (!started.load()) std::this_thread::sleep_for(1ms);
  io::shutdown_runtime();
  EXPECT_TRUE(destroyed.load());
  io::shutdown_runtime();
  // A later use starts a fresh runtime.
  EXPECT_EQ(io::block_on(add(1, 2)), 3);
  io::shutdown_runtime();
}
