// Loopback throughput of the HTTP engine against a static server (see http_engine.sh).
//
//   http_engine <small-url> <large-url> <slow-url> [seconds] [whole|stream]
//
// Prints requests/s for whole replies at concurrency 64 and 1,000 (and at 64 beside 1,000 open
// streams that trickle from <slow-url>), MB/s for streamed large bodies, the peak RSS and the
// number of threads in the process.
#include "io/http.hpp"
#include "io/runtime.hpp"

#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>

using namespace ombrix;
using Clock = std::chrono::steady_clock;

namespace {

// State shared by every worker of one run: workers bump the atomics from runtime threads while
// main polls `running` and reads the totals once it reaches zero; `first_error` is written at most
// once, by whoever first flips `error_seen`.
struct Counters {
  std::atomic<long> done{0};
  std::atomic<long> failed{0};
  std::atomic<long> bytes{0};
  std::atomic<int> running{0};
  std::string first_error;
  std::atomic<bool> error_seen{false};
};

// Counts a transport-level failure; the exchange lets only the first caller store its message, so
// later errors never overwrite it.
void note_error(Counters* c, const io::HttpError& e) {
  c->failed.fetch_add(1);
  if (!c->error_seen.exchange(true)) c->first_error = e.message;
}

// Issues GETs back to back until the deadline, which is checked only before each request, so the
// last one may end after `end`; a 200 counts as done, another status as a failure without a
// message, and a transport error is noted with its message.
asio::awaitable<void> whole_worker(std::shared_ptr<io::HttpClient> client, std::string url, Clock::time_point end,
                                   Counters* c) {
  while (Clock::now() < end) {
    auto reply = co_await client->get(url);
    if (reply && reply->status == 200) c->done.fetch_add(1);
    else if (!reply) note_error(c, reply.error());
    else c->failed.fetch_add(1);
  }
  // Each worker decrements once on exit; `run` waits for the count to reach zero.
  c->running.fetch_sub(1);
}

// Opens streaming GETs until the deadline; a body counts as done only when it ends, and every
// received piece adds its size to `bytes`, finished body or not.
asio::awaitable<void> stream_worker(std::shared_ptr<io::HttpClient> client, std::string url, Clock::time_point end,
                                    Counters* c) {
  while (Clock::now() < end) {
    auto stream = co_await client->send_streaming({"GET", url});
    if (!stream) {
      note_error(c, stream.error());
      // A failed open is retried at once, with no pause.
      continue;
    }
    while (Clock::now() < end) {  // past the end the stream is dropped mid-body
      auto piece = co_await stream->body.next();
      if (!piece) {
        note_error(c, piece.error());
        break;
      }
      // A successful read that holds no piece marks the end of the body.
      if (!*piece) {
        c->done.fetch_add(1);
        break;
      }
      c->bytes.fetch_add(static_cast<long>((*piece)->size()));
    }
  }
  c->running.fetch_sub(1);
}

// Sets `running` before spawning, so a worker that ends early cannot take it to zero while others
// are still being spawned; polls every 10 ms and returns the real elapsed time, so rates divide by
// it: a 5 s run ending at 5.03 s divides by 5.03.
template <class Worker>
double run(Worker worker, std::shared_ptr<io::HttpClient> client, const std::string& url, int concurrency,
           double seconds, Counters& c) {
  auto start = Clock::now();
  auto end = start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  c.running = concurrency;
  for (int i = 0; i < concurrency; ++i) io::spawn(worker(client, url, end, &c));
  while (c.running.load() > 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Reads the Linux status file; -1 when no "Threads:" line is found. substr(8) skips that
// 8-character label and stol skips the tabs after it.
long threads_in_process() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("Threads:", 0) == 0) return std::stol(line.substr(8));
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: %s <small-url> <large-url> <slow-url> [seconds] [whole|stream]\n", argv[0]);
    return 2;
  }
  std::string small = argv[1], large = argv[2], slow = argv[3];
  // Defaults to 5 s; stod throws on text that is not a number.
  double seconds = argc > 4 ? std::stod(argv[4]) : 5.0;
  std::string only = argc > 5 ? argv[5] : "";  // "whole" or "stream" runs one half
  auto client = io::HttpClient::create();
  if (!client) {
    std::fprintf(stderr, "%s\n", client.error().message.c_str());
    return 1;
  }
  // Warm-up: connections, DNS cache, allocator.
  {
    Counters c;
    run(whole_worker, *client, small, 64, 0.5, c);
  }

  // "stream" skips both concurrencies here.
  for (int concurrency : {64, 1000}) {
    if (only == "stream") break;
    Counters c;
    double took = run(whole_worker, *client, small, concurrency, seconds, c);
    std::printf("whole replies  c=%-5d %10.0f req/s  (%ld ok, %ld failed)%s%s\n", concurrency, c.done / took,
                c.done.load(), c.failed.load(), c.error_seen ? "  first error: " : "", c.first_error.c_str());
  }
  if (only != "stream") {
    // Mostly idle transfers must not slow the busy ones down.
    Counters idle;
    // The slow streams run one second longer than the measured run, which starts 0.5 s later: with
    // 5 s they end at about 6 s while measuring spans about 0.5 to 5.5 s, so they stay open
    // throughout.
    auto end = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds + 1));
    idle.running = 1000;
    for (int i = 0; i < 1000; ++i) io::spawn(stream_worker(*client, slow, end, &idle));
    // Gives the slow streams time to open before measuring begins.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    Counters c;
    double took = run(whole_worker, *client, small, 64, seconds, c);
    std::printf("whole replies  c=64 beside 1000 slow streams %6.0f req/s  (%ld failed; streams: %ld bytes, %ld failed)\n",
                c.done / took, c.failed.load(), idle.bytes.load(), idle.failed.load());
    while (idle.running.load() > 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (only != "whole") {
    Counters c;
    double took = run(stream_worker, *client, large, 4, seconds, c);
    std::printf("streamed body  c=4     %10.1f MB/s   (%ld bodies, %ld failed)\n", c.bytes / took / 1e6, c.done.load(),
                c.failed.load());
  }
  if (only != "whole") {
    Counters c;
    double took = run(stream_worker, *client, large, 1000, seconds, c);
    std::printf("streamed body  c=1000  %10.1f MB/s   (%ld bodies, %ld failed)%s%s\n", c.bytes / took / 1e6,
                c.done.load(), c.failed.load(), c.error_seen ? "  first error: " : "", c.first_error.c_str());
  }
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  // On Linux ru_maxrss is in kilobytes, so dividing by 1024 gives MiB.
  std::printf("peak RSS       %ld MiB\n", usage.ru_maxrss / 1024);
  std::printf("threads        %ld (runtime workers %zu, one HTTP I/O thread)\n", threads_in_process(),
              io::runtime_thread_count());
  io::shutdown_runtime();
  return 0;
}
