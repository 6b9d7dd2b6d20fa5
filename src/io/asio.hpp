// The one header through which the project includes Boost.Asio.
#pragma once
// Boost 1.74's awaitable.hpp uses std::exchange without including <utility>.
#include <utility>
#include <boost/asio.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace ombrix {
namespace asio = boost::asio;
template <typename T>
using Task = asio::awaitable<T>;
}  // namespace ombrix
