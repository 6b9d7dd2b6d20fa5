/*
 * Finds recorded-traffic files, reads them whole, and turns VCR cassette YAML into
 * RecordedExchange records with a line-by-line reader instead of a full YAML parser.
 * CassetteReader walks the text once. read_line finds each key and keeps a stack of (column, key)
 * pairs as the current key path. It starts a new exchange when a sequence item's key is "request"
 * and hands any inline value to read_scalar, which chooses the quoted, literal-block or skipping
 * reader. Every reader must leave pos_ at the start of the next unread line. store matches the key
 * path against the few fields it fills in the newest exchange.
 */
#include "support/cassette.hpp"

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace ombrix::test {

// The error_code overload turns an absent folder or an unreadable path into false instead of an
// exception, so both give nullopt.
std::optional<std::filesystem::path> recorded_traffic(std::string_view relative) {
    std::filesystem::path path = std::filesystem::path(OMBRIX_SHARED_DIR) / "real-traffic" / relative;
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) return std::nullopt;
    return path;
}

// Binary mode keeps "\r\n" line endings as they are; the reader strips '\r' itself.
std::optional<std::string> read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream out;
    out << in.rdbuf();
    return std::move(out).str();
}

namespace {

// Encodes one code point as one to four UTF-8 bytes, chosen by range. For example, 0xA0 is below
// 0x800, so it becomes 0xC0|(0xA0>>6) = 0xC2 followed by 0x80|0x20 = 0xA0.
void append_utf8(std::string& out, unsigned long cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// read() moves the collected exchanges out, so a reader is spent after one call.
class CassetteReader {
public:
    explicit CassetteReader(std::string_view text) : text_(text) {}

    std::vector<RecordedExchange> read() {
        while (pos_ < text_.size()) read_line();
        return std::move(exchanges_);
    }

private:
    // column is where the key text starts after any "- " markers; it alone decides nesting.
    struct Key {
        std::size_t column;
        std::string name;
    };

    std::string_view text_;
    std::size_t pos_ = 0;
    // Keys enclosing the current line, outermost first, with strictly increasing columns.
    std::vector<Key> path_;
    std::vector<RecordedExchange> exchanges_;

    std::size_t line_end(std::size_t from) const {
        std::size_t end = text_.find('\n', from);
        return end == std::string_view::npos ? text_.size() : end;
    }

    void read_line() {
        std::size_t start = pos_;
        std::size_t end = line_end(start);
        std::string_view line = text_.substr(start, end - start);
        // Drops the '\r' of CRLF files so that line.back() sees the real last character.
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        std::size_t column = line.find_first_not_of(' ');
        // Blank and comment lines are skipped. On the last line, end + 1 passes the text size,
        // which ends the loop in read().
        if (column == std::string_view::npos || line[column] == '#') {
            pos_ = end + 1;
            return;
        }
        bool item = false;
        // Sequence markers are stepped over, so in "- request:" the key gets column 2. That
        // matches "  response:" below it, which then pops request as a sibling.
        while (line.compare(column, 2, "- ") == 0) {
            item = true;
            column += 2;
            while (column < line.size() && line[column] == ' ') ++column;
        }
        // A key is followed either by ": " and an inline value, or by a bare ':' at the line end
        // when its content is nested below.
        std::size_t colon = line.find(": ", column);
        bool bare_key = line.back() == ':' && (colon == std::string_view::npos);
        if (colon == std::string_view::npos && !bare_key) {
            pos_ = end + 1;  // a sequence entry holding a plain value
            return;
        }
        if (bare_key) colon = line.size() - 1;
        std::string key(line.substr(column, colon - column));
        while (!path_.empty() && path_.back().column >= column) path_.pop_back();
        path_.push_back({column, key});
        // Each "- request:" item opens a new exchange; later values fill only this newest one.
        if (item && key == "request") exchanges_.emplace_back();

        // colon is an index into line, which begins at start, so start + colon + 1 maps it back
        // into text_.
        std::size_t value_start = start + colon + 1;
        while (value_start < end && text_[value_start] == ' ') ++value_start;
        pos_ = value_start;
        // Nothing follows the key on its line, so its content is nested keys, which later lines
        // handle.
        if (value_start >= end) {
            pos_ = end + 1;
            return;
        }
        // read_scalar may consume several lines; it leaves pos_ at the next line to read.
        std::optional<std::string> value = read_scalar(column, end);
        if (value) store(*value);
    }

    // Reads the scalar at pos_ (on a line ending at `end`) and leaves pos_ at the next line.
    std::optional<std::string> read_scalar(std::size_t key_column, std::size_t end) {
        char first = text_[pos_];
        if (first == '\'' || first == '"') return read_quoted(first == '"');
        if (first == '|') return read_literal(key_column, end);
        if (first == '!' || first == '>') {  // tagged (binary) or folded values are not replayed
            skip_block(key_column);
            return std::nullopt;
        }
        // A plain scalar is the rest of the line as it stands, with no trimming beyond a trailing
        // '\r'.
        std::string_view plain = text_.substr(pos_, end - pos_);
        if (!plain.empty() && plain.back() == '\r') plain.remove_suffix(1);
        pos_ = end + 1;
        return std::string(plain);
    }

    // Decodes from the opening quote at pos_ to the closing one, folding line breaks YAML-style.
    // Blanks before a break are dropped, a single break becomes a space, and n blank lines become
    // n newlines.
    std::string read_quoted(bool double_quoted) {
        std::string out;
        std::size_t keep = 0;  // length of `out` without trailing literal blanks of the line
        std::size_t p = pos_ + 1;
        while (p < text_.size()) {
            char ch = text_[p];
            // In single quotes, a doubled '' is one literal quote; a lone ' closes the string.
            if (!double_quoted && ch == '\'') {
                if (p + 1 < text_.size() && text_[p + 1] == '\'') {
                    out += '\'';
                    keep = out.size();
                    p += 2;
                    continue;
                }
                ++p;
                break;
            }
            if (double_quoted && ch == '"') {
                ++p;
                break;
            }
            // Backslash escapes exist only in double quotes; in single quotes a backslash is kept
            // as is.
            if (double_quoted && ch == '\\' && p + 1 < text_.size()) {
                p = read_escape(out, p + 1);
                keep = out.size();
                continue;
            }
            if (ch == '\r' || ch == '\n') {
                // Cuts the blanks that ended the line, keeping escaped or quoted ones recorded by
                // keep.
                out.resize(keep);
                if (ch == '\r' && p + 1 < text_.size() && text_[p + 1] == '\n') ++p;
                ++p;
                std::size_t empty_lines = 0;
                // Skips the indentation of the continuation line and counts lines that are wholly
                // blank.
                for (;;) {
                    while (p < text_.size() && (text_[p] == ' ' || text_[p] == '\t')) ++p;
                    if (p < text_.size() && (text_[p] == '\n' || text_[p] == '\r')) {
                        if (text_[p] == '\r' && p + 1 < text_.size() && text_[p + 1] == '\n') ++p;
                        ++p;
                        ++empty_lines;
                        continue;
                    }
                    break;
                }
                // For example, "a\n   b" folds to "a b", and "a\n\n  b" folds to "a\nb".
                if (empty_lines == 0) {
                    out += ' ';
                } else {
                    out.append(empty_lines, '\n');
                }
                keep = out.size();
                continue;
            }
            out += ch;
            // Only non-blank characters advance keep, so blanks survive before a closing quote but
            // not before a break.
            if (ch != ' ' && ch != '\t') keep = out.size();
            ++p;
        }
        // Anything after the closing quote on its line is ignored. An unclosed string reaches the
        // text end, and pos_ = size + 1 stops reading.
        pos_ = line_end(p) + 1;
        return out;
    }

    // Decodes the escape whose letter is at `p`; returns the position after it.
    std::size_t read_escape(std::string& out, std::size_t p) {
        char e = text_[p];
        auto hex = [&](std::size_t digits) {
            unsigned long cp = std::strtoul(std::string(text_.substr(p + 1, digits)).c_str(), nullptr, 16);
            append_utf8(out, cp);
            return p + 1 + digits;
        };
        switch (e) {
            case 'n': out += '\n'; return p + 1;
            case 't': case '\t': out += '\t'; return p + 1;
            case 'r': out += '\r'; return p + 1;
            // Adds a real NUL byte; std::string holds it inside the value.
            case '0': out += '\0'; return p + 1;
            case 'a': out += '\a'; return p + 1;
            case 'b': out += '\b'; return p + 1;
            case 'v': out += '\v'; return p + 1;
            case 'f': out += '\f'; return p + 1;
            case 'e': out += '\x1b'; return p + 1;
            case 'N': append_utf8(out, 0x85); return p + 1;
            case '_': append_utf8(out, 0xA0); return p + 1;
            case 'L': append_utf8(out, 0x2028); return p + 1;
            case 'P': append_utf8(out, 0x2029); return p + 1;
            case 'x': return hex(2);
            case 'u': return hex(4);
            case 'U': return hex(8);
            case '\r':
            case '\n': {  // escaped line break: joined without a blank
                if (e == '\r' && p + 1 < text_.size() && text_[p + 1] == '\n') ++p;
                ++p;
                while (p < text_.size() && (text_[p] == ' ' || text_[p] == '\t')) ++p;
                return p;
            }
            default: out += e; return p + 1;  // \" \\ \/ and escaped blank
        }
    }

    // The header after '|' may hold a chomping sign and an indentation digit counted from the key
    // column; "|2" on a key at column 4 means indent 6. Without a digit, the first non-blank line
    // sets the indent and must be deeper than the key. Chomping '-' drops all final newlines, the
    // default keeps one and '+' keeps all, so "a\n\n" gives "a", "a\n" or "a\n\n".
    std::string read_literal(std::size_t key_column, std::size_t end) {
        std::string_view header = text_.substr(pos_, end - pos_);
        char chomp = ' ';
        std::size_t indent = 0;
        for (char c : header.substr(1)) {
            if (c == '+' || c == '-') chomp = c;
            if (c >= '1' && c <= '9') indent = key_column + static_cast<std::size_t>(c - '0');
        }
        std::size_t p = end + 1;
        std::string out;
        while (p < text_.size()) {
            std::size_t e = line_end(p);
            std::string_view line = text_.substr(p, e - p);
            if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
            std::size_t lead = line.find_first_not_of(' ');
            // Blank lines add a newline whatever their indentation and do not end the block.
            if (lead == std::string_view::npos) {
                out += '\n';
                p = e + 1;
                continue;
            }
            if (indent == 0) {
                if (lead <= key_column) break;
                indent = lead;
            }
            // A shallower line ends the block, and pos_ stays on it so read_line reads it as the
            // next key.
            if (lead < indent) break;
            out.append(line.substr(indent));
            out += '\n';
            p = e + 1;
        }
        pos_ = p;
        if (chomp != '+') {
            while (!out.empty() && out.back() == '\n') out.pop_back();
            if (chomp == ' ' && !out.empty()) out += '\n';
        }
        return out;
    }

    // Skips the value's own line and every following line indented deeper than the key. Lines
    // holding only spaces or '\r' are skipped too.
    void skip_block(std::size_t key_column) {
        std::size_t p = line_end(pos_) + 1;
        while (p < text_.size()) {
            std::size_t e = line_end(p);
            std::string_view line = text_.substr(p, e - p);
            std::size_t lead = line.find_first_not_of(" \r");
            if (lead != std::string_view::npos && lead <= key_column) break;
            p = e + 1;
        }
        pos_ = p;
    }

    // Values seen before the first request item are dropped.
    void store(const std::string& value) {
        if (exchanges_.empty()) return;
        RecordedExchange& exchange = exchanges_.back();
        // A key at column 0 is left out of the comparison, so paths are matched from request or
        // response down.
        std::size_t skip = !path_.empty() && path_[0].column == 0 ? 1 : 0;
        auto at = [&](std::initializer_list<std::string_view> names) {
            // The length must match exactly, so keys nested deeper than a listed path do not match
            // it.
            if (path_.size() != names.size() + skip) return false;
            std::size_t i = skip;
            for (std::string_view name : names) {
                if (path_[i++].name != name) return false;
            }
            return true;
        };
        if (at({"request", "method"})) exchange.method = value;
        else if (at({"request", "uri"})) exchange.uri = value;
        else if (at({"request", "body"})) exchange.request_body = value;
        else if (at({"request", "body", "string"})) exchange.request_body = value;
        else if (at({"response", "body", "string"})) exchange.response_body = value;
        else if (at({"response", "body"})) exchange.response_body = value;
        else if (at({"response", "status", "code"})) exchange.status = std::atoi(value.c_str());
    }
};

}  // namespace

std::vector<RecordedExchange> read_cassette(std::string_view yaml) {
    return CassetteReader(yaml).read();
}

}  // namespace ombrix::test
