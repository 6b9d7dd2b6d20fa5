// Model catalog: cost of the first query (parse + index of the compiled-in text) and of a lookup.
#include "models/registry.hpp"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <sys/resource.h>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

using namespace ombrix::models;
using Clock = std::chrono::steady_clock;

static double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

static long minor_faults() {
  rusage u{};
  getrusage(RUSAGE_THREAD, &u);
  return u.ru_minflt;
}

// CPU time of this thread: unlike wall time, unaffected by other processes on a busy machine.
static double cpu_ms() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

int main() {
  // The process-wide registry: built by the first query.
  auto start = Clock::now();
  double cpu_start = cpu_ms();
  long faults_start = minor_faults();
  const ModelInfo* first = get_model_info("openai/gpt-4o");
  double first_cpu = cpu_ms() - cpu_start;
  long first_faults = minor_faults() - faults_start;
  double first_query = ms_since(start);
  const auto& reg = registry();
  std::printf("first query (parse + index): %.2f ms wall, %.2f ms CPU, %ld page faults  [%zu models, %zu index keys, %s]\n",
              first_query, first_cpu, first_faults, reg.models().size(), reg.index_size(), first ? "found" : "not found");

  // Further builds of the same text, to see the spread.
  std::vector<double> builds, cpu;
  for (int i = 0; i < 20; ++i) {
    start = Clock::now();
    cpu_start = cpu_ms();
    ModelRegistry r;
    cpu.push_back(cpu_ms() - cpu_start);
    builds.push_back(ms_since(start));
  }
  std::sort(builds.begin(), builds.end());
  std::sort(cpu.begin(), cpu.end());
  std::printf("parse + index, 20 more builds: wall min %.2f / median %.2f ms, CPU min %.2f / median %.2f ms\n",
              builds.front(), builds[builds.size() / 2], cpu.front(), cpu[cpu.size() / 2]);

  // Lookups: full ids, raw ids and misses in random order.
  std::vector<std::string> keys;
  for (const auto& m : reg.models()) {
    keys.emplace_back(m.id);
    keys.emplace_back(m.raw_id());
    keys.push_back(std::string(m.id) + "#missing");
  }
  std::shuffle(keys.begin(), keys.end(), std::mt19937(42));
  constexpr int rounds = 50;
  std::size_t found = 0;
  start = Clock::now();
  for (int r = 0; r < rounds; ++r)
    for (const auto& k : keys) found += reg.get_model_info(k) != nullptr;
  double total = ms_since(start);
  std::printf("lookup: %.1f ns each over %zu lookups (%zu found)\n",
              total * 1e6 / (static_cast<double>(keys.size()) * rounds), keys.size() * rounds, found);

  // Whole-catalog queries, for scale.
  start = Clock::now();
  auto cheapest = get_cheapest_model(std::nullopt, false, false);
  std::printf("get_cheapest_model: %.3f ms (%s)\n", ms_since(start), cheapest ? std::string(cheapest->id).c_str() : "none");
  start = Clock::now();
  auto stats = get_registry_stats();
  std::printf("get_registry_stats: %.3f ms (%llu models, %llu providers, %llu available)\n", ms_since(start),
              static_cast<unsigned long long>(stats.total_models),
              static_cast<unsigned long long>(stats.providers),
              static_cast<unsigned long long>(stats.available_models));
  return 0;
}
