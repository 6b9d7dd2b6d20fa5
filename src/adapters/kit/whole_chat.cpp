/*
 * Maps a refused reply of a whole-answer chat service to an Error, naming the service in every
 * message except the Server one, which carries the body alone.
 */
#include "adapters/kit/whole_chat.hpp"

#include "adapters/kit/adapter_support.hpp"

namespace ombrix {

Error whole_chat_error(std::string_view service, int status, std::string_view body) {
  const std::string name(service);
  if (status == 401 || status == 403) return Error::authentication(name + " authentication failed: " + std::string(body));
  if (status == 429) return Error::rate_limited(name + " rate limited");
  if (status >= 500 && status <= 599) return Error::server(static_cast<std::uint16_t>(status), std::string(body));
  return Error::other(name + " error (" + status_text(status) + "): " + std::string(body));
}

}  // namespace ombrix
