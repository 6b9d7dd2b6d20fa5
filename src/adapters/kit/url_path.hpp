// Rewriting the path of a URL the settings give, without touching its host.
#pragma once

#include <string>
#include <string_view>

namespace ombrix {

// `url` with every occurrence of `from` in its path replaced by `to`; the scheme, user-info, host,
// port, query and fragment stay as they are. A URL without "scheme://" is taken as a path whole.
std::string replace_in_url_path(std::string_view url, std::string_view from, std::string_view to);

}  // namespace ombrix
