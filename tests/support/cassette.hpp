// Replay of recorded service traffic kept outside the repository (OMBRIX_SHARED_DIR/real-traffic).
#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ombrix::test {

// The recorded-traffic file at `relative` (below real-traffic/), or nothing when the folder or the
// file is absent; tests skip in that case.
std::optional<std::filesystem::path> recorded_traffic(std::string_view relative);

// Whole file as bytes; nothing when it cannot be read.
std::optional<std::string> read_file(const std::filesystem::path& path);

// One request/response pair of a VCR cassette.
struct RecordedExchange {
    std::string method;
    std::string uri;
    std::string request_body;
    int status = 0;
    // The body text as recorded; empty when the cassette stores it only as binary or parsed YAML.
    std::string response_body;
};

// Reads the subset of YAML that VCR cassettes use for the fields above: plain, single-quoted,
// double-quoted and literal block scalars. Other content is skipped.
std::vector<RecordedExchange> read_cassette(std::string_view yaml);

}  // namespace ombrix::test
