// Random (version 4) UUIDs.
#pragma once
#include <string>

namespace ombrix::io {

// A fresh random UUID in lower-case 8-4-4-4-12 form, e.g. "0b6e8f5c-3d2a-4f1e-9c7b-5a4d3e2f1a0b".
std::string uuid_v4();

}  // namespace ombrix::io
