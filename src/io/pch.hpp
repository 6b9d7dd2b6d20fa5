// Heavy headers shared by most translation units of the core.
#pragma once
#include "io/asio.hpp"
#include <nlohmann/json.hpp>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>
