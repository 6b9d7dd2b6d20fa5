/*
 * Holds the single log receiver and delivers events to it. set_log_receiver swaps the receiver
 * under an exclusive lock and updates the flag that log_enabled reads. emit_log turns the
 * call-site arguments into owned fields and calls the receiver under a shared lock.
 */
#include "util/log.hpp"

#include <mutex>
#include <shared_mutex>

namespace ombrix::io {
namespace {

std::shared_mutex receiver_mutex;
LogReceiver receiver;                    // guarded by receiver_mutex
thread_local bool inside_receiver = false;  // drops events a receiver emits itself

}  // namespace

std::string_view to_string(LogLevel level) noexcept {
  switch (level) {
    case LogLevel::Trace: return "TRACE";
    case LogLevel::Debug: return "DEBUG";
    case LogLevel::Info: return "INFO";
    case LogLevel::Warn: return "WARN";
    case LogLevel::Error: return "ERROR";
  }
  return "UNKNOWN";
}

const LogValue* LogEvent::field(std::string_view name) const noexcept {
  for (const auto& f : fields) {
    if (f.name == name) return &f.value;
  }
  return nullptr;
}

LogField LogArg::to_field() const {
  LogField field{std::string(name_), {}};
  std::visit(
      [&field](const auto& v) {
        if constexpr (std::is_same_v<std::decay_t<decltype(v)>, std::string_view>) {
          // A string_view argument is copied into a std::string so the event owns its text once
          // the caller's buffers are gone.
          field.value = std::string(v);
        } else {
          field.value = v;
        }
      },
      value_);
  return field;
}

LogReceiver set_log_receiver(LogReceiver next) {
  std::unique_lock lock(receiver_mutex);
  LogReceiver previous = std::move(receiver);
  receiver = std::move(next);
  // Relaxed order is enough for the flag, because emit_log checks the receiver again under the
  // lock.
  detail::log_receiver_installed.store(static_cast<bool>(receiver), std::memory_order_relaxed);
  return previous;
}

namespace detail {

void emit_log(LogLevel level, std::string_view target, std::string_view message, std::initializer_list<LogArg> fields) {
  // This per-thread flag stops a receiver that logs from re-entering here on its own thread.
  if (inside_receiver) return;
  // The shared lock is held across the call, so set_log_receiver, which waits for the exclusive
  // lock, returns only after running calls end; a receiver that installed one would therefore
  // block.
  std::shared_lock lock(receiver_mutex);
  if (!receiver) return;
  LogEvent event{level, std::string(target), std::string(message), {}};
  event.fields.reserve(fields.size());
  for (const auto& arg : fields) event.fields.push_back(arg.to_field());
  inside_receiver = true;
  try {
    receiver(event);
  } catch (...) {
    // A failing receiver must not break the code that logs.
  }
  inside_receiver = false;
}

}  // namespace detail
}  // namespace ombrix::io
