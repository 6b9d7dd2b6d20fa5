// The certificates TLS peers are verified against: the system trust store plus the PEM file
// named by NODE_EXTRA_CA_CERTS, as Node.js itself trusts them. The HTTP engine and the WebSocket
// client both read them here.
#pragma once
#include <optional>
#include <string>

namespace ombrix::io {

// Path of the system's CA bundle (libcurl's built-in one); empty when unknown.
const std::string& system_ca_path();

// The certificates of NODE_EXTRA_CA_CERTS, read afresh on every call; none when the variable is
// unset or empty, the file is unreadable or empty, or it is the system bundle itself.
std::optional<std::string> extra_ca_certs();

// The whole text of a file; empty when it cannot be read.
std::string read_text_file(const std::string& path);

}  // namespace ombrix::io
