// Awaiting a provider operation while holding a handle on the provider.
#pragma once

#include <memory>
#include <type_traits>
#include <utility>

#include "core/error.hpp"
#include "io/asio.hpp"

namespace ombrix::detail {

// Calls `op` on the provider and keeps the provider alive until the operation completes.
template <class P, class T, class... Args>
asio::awaitable<Result<T>> call_holding(std::shared_ptr<P> provider, asio::awaitable<Result<T>> (P::*op)(Args...),
                                        std::type_identity_t<Args>... args) {
  co_return co_await (provider.get()->*op)(std::move(args)...);
}

// An awaitable that completes at once with `result`.
template <class T>
asio::awaitable<Result<T>> ready(Result<T> result) {
  co_return std::move(result);
}

}  // namespace ombrix::detail
