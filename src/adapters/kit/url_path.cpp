/*
 * Rewrites text inside a URL's path only, by finding where the path starts and ends.
 */
#include "adapters/kit/url_path.hpp"

#include <algorithm>

namespace ombrix {

std::string replace_in_url_path(std::string_view url, std::string_view from, std::string_view to) {
  std::size_t path = 0;
  if (auto scheme = url.find("://"); scheme != std::string_view::npos) {
    path = url.find_first_of("/?#", scheme + 3);
    if (path == std::string_view::npos || url[path] != '/') return std::string(url);
  }
  const std::size_t path_end = std::min(url.find_first_of("?#", path), url.size());
  std::string out(url.substr(0, path));
  std::string_view rest = url.substr(path, path_end - path);
  if (from.empty()) {
    out += rest;
  } else {
    // Matches are replaced left to right without overlap: path "/v1/v1" with "v1" to "v2" gives
    // "/v2/v2".
    for (std::size_t at; (at = rest.find(from)) != std::string_view::npos; rest.remove_prefix(at + from.size())) {
      out += rest.substr(0, at);
      out += to;
    }
    out += rest;
  }
  out += url.substr(path_end);
  return out;
}

}  // namespace ombrix
