/*
 * Reads, sets and removes environment variables under one shared_mutex: reads take it shared so
 * they can run together, and writes take it exclusively.
 */
#include "util/env.hpp"

#include <cstdlib>
#include <mutex>
#include <shared_mutex>

#include "io/utf8.hpp"

namespace ombrix::io {
namespace {

std::shared_mutex env_mutex;

bool valid_name(std::string_view name) {
  // The two-character view includes the NUL, where a plain literal would end before it.
  return !name.empty() && name.find_first_of(std::string_view("=\0", 2)) == std::string_view::npos;
}

}  // namespace

std::optional<std::string> env_get(std::string_view name) {
  if (!valid_name(name)) return std::nullopt;
  const std::string key(name);
  std::shared_lock lock(env_mutex);
  const char* value = std::getenv(key.c_str());
  if (value == nullptr) return std::nullopt;
  // The value is copied while the lock is still held, because the pointer getenv returns may
  // change under a later setenv.
  std::string result(value);
  lock.unlock();
  // The UTF-8 check runs on the copy, after the lock is released.
  if (!is_valid_utf8(result)) return std::nullopt;
  return result;
}

bool env_set(std::string_view name, std::string_view value) {
  if (!valid_name(name) || value.find('\0') != std::string_view::npos) return false;
  const std::string key(name), text(value);
  std::unique_lock lock(env_mutex);
  return ::setenv(key.c_str(), text.c_str(), 1) == 0;
}

bool env_unset(std::string_view name) {
  if (!valid_name(name)) return false;
  const std::string key(name);
  std::unique_lock lock(env_mutex);
  return ::unsetenv(key.c_str()) == 0;
}

}  // namespace ombrix::io
