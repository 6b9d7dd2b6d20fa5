// Structured event log: level, target, message and named fields, handed to one receiver.
#pragma once
#include <atomic>
#include <concepts>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <limits>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace ombrix::io {

enum class LogLevel : std::uint8_t { Trace, Debug, Info, Warn, Error };

// "TRACE", "DEBUG", "INFO", "WARN", "ERROR".
std::string_view to_string(LogLevel level) noexcept;

using LogValue = std::variant<std::string, std::int64_t, double, bool>;

struct LogField {
  std::string name;
  LogValue value;
  bool operator==(const LogField&) const = default;
};

struct LogEvent {
  LogLevel level = LogLevel::Info;
  std::string target;
  std::string message;
  std::vector<LogField> fields;

  // The field of that name, or nullptr.
  const LogValue* field(std::string_view name) const noexcept;
};

using LogReceiver = std::function<void(const LogEvent&)>;

// Installs the receiver of every event (an empty function removes it) and returns the previous
// one. None is installed by default. Once this returns, the previous receiver is no longer being
// called. A receiver runs on the emitting thread; it must not install receivers itself, and
// events it emits are dropped.
LogReceiver set_log_receiver(LogReceiver receiver);

// Installs a receiver for a scope and restores the previous one afterwards (for tests).
class ScopedLogReceiver {
 public:
  explicit ScopedLogReceiver(LogReceiver receiver) : previous_(set_log_receiver(std::move(receiver))) {}
  ~ScopedLogReceiver() { set_log_receiver(std::move(previous_)); }
  ScopedLogReceiver(const ScopedLogReceiver&) = delete;
  ScopedLogReceiver& operator=(const ScopedLogReceiver&) = delete;

 private:
  LogReceiver previous_;
};

// A field as written at the call site; nothing is copied unless a receiver is installed.
class LogArg {
 public:
  LogArg(std::string_view name, std::string_view value) noexcept : name_(name), value_(value) {}
  LogArg(std::string_view name, const char* value) noexcept : name_(name), value_(std::string_view(value)) {}
  LogArg(std::string_view name, const std::string& value) noexcept : name_(name), value_(std::string_view(value)) {}
  LogArg(std::string_view name, bool value) noexcept : name_(name), value_(value) {}
  template <std::integral I>
    requires(!std::same_as<I, bool>)
  LogArg(std::string_view name, I value) noexcept : name_(name), value_(clamp(value)) {}
  template <std::floating_point F>
  LogArg(std::string_view name, F value) noexcept : name_(name), value_(static_cast<double>(value)) {}

  LogField to_field() const;

 private:
  template <class I>
  static std::int64_t clamp(I value) noexcept {
    if constexpr (std::is_unsigned_v<I> && sizeof(I) >= sizeof(std::int64_t)) {
      if (value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        return std::numeric_limits<std::int64_t>::max();
      }
    }
    return static_cast<std::int64_t>(value);
  }
  std::string_view name_;
  std::variant<std::string_view, std::int64_t, double, bool> value_;
};

namespace detail {
inline std::atomic<bool> log_receiver_installed{false};
void emit_log(LogLevel level, std::string_view target, std::string_view message, std::initializer_list<LogArg> fields);
}  // namespace detail

// True when a receiver is installed (so building costly field values is worth it).
inline bool log_enabled() noexcept { return detail::log_receiver_installed.load(std::memory_order_relaxed); }

// Emits an event, e.g. log(LogLevel::Warn, "ombrix::client", "retrying", {{"attempt", 2}, {"provider", name}}).
// Without a receiver this is one relaxed atomic load.
inline void log(LogLevel level, std::string_view target, std::string_view message,
                std::initializer_list<LogArg> fields = {}) {
  if (log_enabled()) detail::emit_log(level, target, message, fields);
}

}  // namespace ombrix::io
