// The one accessor of the process environment. setenv/getenv from several threads is undefined
// behaviour in glibc, so every read and write in the library goes through here, under one lock.
#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace ombrix::io {

// The variable's value: std::nullopt when it is absent, when its value is not valid UTF-8, or when
// the name is not a valid variable name (empty, or containing "=" or NUL); "" when set to empty.
std::optional<std::string> env_get(std::string_view name);

// Sets the variable; false (nothing changed) when the name is empty or contains "=" or NUL, or
// the value contains NUL.
bool env_set(std::string_view name, std::string_view value);

// Removes the variable; false when the name is not a valid variable name.
bool env_unset(std::string_view name);

}  // namespace ombrix::io
