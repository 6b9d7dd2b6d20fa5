# Writes a C++ source that holds the text file IN as string pieces, each ending at a line
# boundary and short enough for any compiler's string-literal limit.
#   cmake -DIN=<text file> -DOUT=<cpp file> -P embed-text.cmake
set(limit 60000)
set(delim "ombrix_catalog")
file(READ "${IN}" content)
string(LENGTH "${content}" length)
set(body "")
set(pos 0)
while(pos LESS length)
  math(EXPR remaining "${length} - ${pos}")
  if(remaining LESS_EQUAL limit)
    set(take ${remaining})
  else()
    string(SUBSTRING "${content}" ${pos} ${limit} window)
    string(FIND "${window}" "\n" newline REVERSE)
    if(newline EQUAL -1)
      message(FATAL_ERROR "${IN}: a line longer than ${limit} bytes")
    endif()
    math(EXPR take "${newline} + 1")
  endif()
  string(SUBSTRING "${content}" ${pos} ${take} piece)
  string(FIND "${piece}" ")${delim}\"" clash)
  if(NOT clash EQUAL -1)
    message(FATAL_ERROR "${IN}: the text holds the literal's delimiter")
  endif()
  string(APPEND body "    R\"${delim}(${piece})${delim}\"sv,\n")
  math(EXPR pos "${pos} + ${take}")
endwhile()
get_filename_component(source_name "${IN}" NAME)
file(WRITE "${OUT}.tmp" "// Generated at build time from ${source_name}; do not edit.
#include \"models/catalog_text.hpp\"

namespace ombrix::models {
namespace {
using namespace std::string_view_literals;
constexpr std::string_view pieces[] = {
${body}    \"\"sv,
};
}  // namespace

std::span<const std::string_view> catalog_text() noexcept { return pieces; }

}  // namespace ombrix::models
")
file(COPY_FILE "${OUT}.tmp" "${OUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUT}.tmp")
