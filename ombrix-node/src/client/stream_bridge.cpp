#include "client/stream_bridge.hpp"

#include <mutex>
#include <utility>

#include "io/channel.hpp"
#include "io/runtime.hpp"

namespace ombrix_node {

using ombrix::asio::awaitable;
namespace asio = ombrix::asio;

// The items between the forwarding task (one sender) and the reader. Counted in items, not in
// sends: a stream whose reads yield one item each buffers as much as one whose reads yield many.
struct StreamHandler::Queue {
  enum class Put { All, Full, Closed };

  // Appends the items of `batch` from `at` on while there is room, advancing `at`.
  Put put(StreamBatch& batch, std::size_t& at) {
    std::lock_guard lock(mutex);
    if (closed) return Put::Closed;
    if (items.empty() && at == 0 && batch.size() <= kCapacity) {
      items.swap(batch);  // the usual case: the reader took everything before
      at = items.size();  // `batch` now holds the storage the reader lent
      return Put::All;
    }
    while (at < batch.size() && items.size() < kCapacity) items.push_back(std::move(batch[at++]));
    return at == batch.size() ? Put::All : Put::Full;
  }

  // True once the reader took the queued items, false once the queue is closed.
  awaitable<bool> wait_for_room() {
    return asio::async_initiate<decltype(asio::use_awaitable), void(bool)>(
        [this](auto handler) {
          std::unique_lock lock(mutex);
          if (closed || items.size() < kCapacity) {
            bool open = !closed;
            lock.unlock();
            ombrix::io::detail::post_completion(std::move(handler), open);
            return;
          }
          waiting_sender = [h = std::move(handler)](bool open) mutable {
            ombrix::io::detail::post_completion(std::move(h), open);
          };
        },
        asio::use_awaitable);
  }

  // Batches circulate between the reader, the queue and the sender instead of being allocated
  // on one thread and freed on another for every batch.
  StreamBatch take(StreamBatch used) {
    StreamBatch out;
    std::move_only_function<void(bool)> sender;
    used.clear();
    {
      std::lock_guard lock(mutex);
      out.swap(items);
      items.swap(used);
      sender = std::exchange(waiting_sender, nullptr);
    }
    if (sender) sender(true);
    return out;
  }

  // Refuses further sends and wakes a waiting sender; what is queued stays for the reader, or
  // is dropped (`discard`: the reader has gone).
  void close(bool discard) {
    StreamBatch dropped;
    std::move_only_function<void(bool)> sender;
    {
      std::lock_guard lock(mutex);
      closed = true;
      if (discard) dropped.swap(items);
      sender = std::exchange(waiting_sender, nullptr);
    }
    // Woken and dropped outside the lock: a destructor may come back here.
    if (sender) sender(false);
  }

  bool is_closed() {
    std::lock_guard lock(mutex);
    return closed;
  }

  std::mutex mutex;
  StreamBatch items;
  bool closed = false;
  std::move_only_function<void(bool)> waiting_sender;  // completes on the sender's executor

};

namespace {

using Queue = StreamHandler::Queue;

std::mutex g_open_mutex;
std::vector<std::weak_ptr<Queue>> g_open;

void remember(const std::shared_ptr<Queue>& queue) {
  std::lock_guard lock(g_open_mutex);
  std::erase_if(g_open, [](const std::weak_ptr<Queue>& q) { return q.expired(); });
  g_open.push_back(queue);
}

}  // namespace

// The wake-up a reader asked for. `wanted` is set by the reader before its last look at the
// queue and taken by the forwarding task after each send, so an item is either seen by that
// look or followed by a wake-up.
struct StreamHandler::Readiness {
  std::atomic<bool> wanted{false};
  std::atomic<bool> broken{false};  // the forwarding task ended without its end marker
  std::mutex mutex;
  std::function<void()> wake;

  void fire() {
    if (!wanted.exchange(false)) return;
    std::lock_guard lock(mutex);
    if (wake) wake();
  }
};

// The provider's stream: owned by the forwarding task, which alone reads and drops it; the reader
// may cancel it from its own thread, under the lock so that it is never cancelled once dropped.
struct StreamHandler::Source {
  explicit Source(ombrix::StreamPtr s) : stream(std::move(s)) {}

  void cancel() {
    std::lock_guard lock(mutex);
    if (stream) stream->cancel();
  }

  void release() {
    ombrix::StreamPtr gone;
    std::lock_guard lock(mutex);
    gone.swap(stream);
  }

  std::mutex mutex;
  ombrix::StreamPtr stream;
};

namespace {

using Readiness = StreamHandler::Readiness;
using Source = StreamHandler::Source;

// Queues `batch`, waiting while the queue is full (the reader is woken first: it may be waiting
// for exactly these items). Gives back empty storage for the next batch; none once the reader
// has gone.
awaitable<std::optional<StreamBatch>> send_to(std::shared_ptr<Queue> queue, std::shared_ptr<Readiness> readiness,
                                              StreamBatch batch) {
  std::size_t at = 0;
  for (;;) {
    switch (queue->put(batch, at)) {
      case Queue::Put::All: batch.clear(); co_return std::move(batch);
      case Queue::Put::Closed: co_return std::nullopt;
      case Queue::Put::Full: break;
    }
    readiness->fire();
    if (!co_await queue->wait_for_room()) co_return std::nullopt;
  }
}

// Held by the forwarding task's frame, however that frame ends. A task that finishes says so; one
// that throws, or whose frame is destroyed unfinished, leaves a broken stream: the queue is
// closed and a waiting reader woken, which then gets an error item instead of waiting for ever.
class ForwardingEnd {
 public:
  ForwardingEnd(std::shared_ptr<Source> source, std::shared_ptr<Queue> queue, std::shared_ptr<Readiness> readiness)
      : source_(std::move(source)), queue_(std::move(queue)), readiness_(std::move(readiness)) {}
  ForwardingEnd(ForwardingEnd&& other) noexcept
      : source_(std::move(other.source_)),
        queue_(std::move(other.queue_)),
        readiness_(std::move(other.readiness_)),
        finished_(other.finished_) {}
  ForwardingEnd& operator=(ForwardingEnd&&) = delete;
  ~ForwardingEnd() {
    if (!readiness_) return;
    source_->release();
    if (!finished_) readiness_->broken = true;
    queue_->close(false);
    if (finished_) return;
    try {
      readiness_->fire();
    } catch (...) {
      // The reader's own wake-up failed; it finds the error item at its next look.
    }
  }

  awaitable<std::optional<StreamBatch>> send(StreamBatch batch) const {
    return send_to(queue_, readiness_, std::move(batch));
  }
  Readiness& readiness() const { return *readiness_; }
  ombrix::ChunkStream& stream() const { return *source_->stream; }
  void release_stream() const { source_->release(); }
  void finished() { finished_ = true; }

 private:
  std::shared_ptr<Source> source_;
  std::shared_ptr<Queue> queue_;
  std::shared_ptr<Readiness> readiness_;
  bool finished_ = false;
};

StreamResult result_of(ombrix::Result<ombrix::StreamChunk> item) {
  if (item) return StreamResult{StreamResult::Chunk{std::move(*item)}};
  return StreamResult{StreamResult::Error{item.error().to_string()}};
}

awaitable<void> forward(ForwardingEnd end) {
  ombrix::ChunkStream& stream = end.stream();
  StreamBatch batch;
  for (;;) {
    try {
      auto item = co_await stream.next();
      if (!item) break;
      batch.push_back(result_of(std::move(*item)));
      // The items parsed from the same read go with it: one send, one wake-up of the reader.
      while (batch.size() < StreamHandler::kCapacity) {
        auto more = stream.next_ready();
        if (!more) break;
        batch.push_back(result_of(std::move(*more)));
      }
    } catch (const std::exception& e) {
      batch.push_back(StreamResult{StreamResult::Error{ombrix::Error::stream(e.what()).to_string()}});
    }
    auto storage = co_await end.send(std::move(batch));
    if (!storage) {
      end.release_stream();  // the reader is gone: release the response now
      end.finished();
      co_return;
    }
    batch = std::move(*storage);
    end.readiness().fire();
  }
  end.release_stream();
  batch.push_back(StreamResult{StreamResult::Done{}});
  co_await end.send(std::move(batch));
  end.finished();
  end.readiness().fire();
}

}  // namespace

StreamHandler StreamHandler::start(ombrix::StreamPtr stream) {
  auto queue = std::make_shared<Queue>();
  remember(queue);
  auto readiness = std::make_shared<Readiness>();
  auto source = std::make_shared<Source>(std::move(stream));
  ombrix::io::spawn(forward(ForwardingEnd(source, queue, readiness)));
  return StreamHandler(std::move(source), std::move(queue), std::move(readiness));
}

StreamHandler::~StreamHandler() {
  if (queue_) queue_->close(true);  // the reader has gone: the forwarding task stops at its next send
}

void StreamHandler::close() const { queue_->close(true); }

void StreamHandler::cancel() const {
  queue_->close(true);
  source_->cancel();  // the pending read completes now, its item is dropped at the closed queue
}

void StreamHandler::on_ready(std::function<void()> wake) const {
  std::lock_guard lock(readiness_->mutex);
  readiness_->wake = std::move(wake);
}

StreamBatch StreamHandler::want(StreamBatch used) const {
  readiness_->wanted.store(true);
  return take(std::move(used));
}

StreamBatch StreamHandler::take(StreamBatch used) const {
  bool closed = queue_->is_closed();  // looked at first: nothing can arrive after the close
  StreamBatch items = queue_->take(std::move(used));
  if (closed && readiness_->broken.exchange(false))
    items.push_back(StreamResult{StreamResult::Error{ombrix::Error::stream("the stream ended abnormally").to_string()}});
  return items;
}

void StreamHandler::close_all() {
  std::vector<std::shared_ptr<Queue>> open;
  {
    std::lock_guard lock(g_open_mutex);
    for (auto& weak : g_open)
      if (auto q = weak.lock()) open.push_back(std::move(q));
    g_open.clear();
  }
  for (auto& q : open) q->close(false);
}

}  // namespace ombrix_node
