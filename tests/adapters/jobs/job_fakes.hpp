// What the tests of the job services (Replicate, RunPod) share: a quick poll, the calls the fake
// saw, and a clock that runs past the maximum wait in a few reads.
#pragma once

#include <atomic>
#include <chrono>
#include <string>
#include <vector>

#include "adapters/jobs/job_support.hpp"
#include "support/adapter_harness.hpp"

namespace ombrix::test {

using namespace std::chrono_literals;
using Reply = FakeServer::Reply;

inline constexpr PollSettings kQuick{.interval = 1ms};

// "METHOD /path" of every request received, in order.
inline std::vector<std::string> paths(const FakeServer& server) {
  std::vector<std::string> out;
  for (const auto& r : server.requests()) out.push_back(r.method + " " + r.path);
  return out;
}

// A clock that moves 100 s every time it is read.
inline std::atomic<int> g_ticks{0};
inline std::chrono::steady_clock::time_point hundred_seconds_a_read() {
  return std::chrono::steady_clock::time_point(std::chrono::seconds(100 * g_ticks++));
}

}  // namespace ombrix::test
