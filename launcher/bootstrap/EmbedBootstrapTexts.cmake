# Run with cmake -P: compiles the two fixed texts of the start-up program into a
# C++ source as byte arrays.
#   -DLOADER=<embedded_code_loader.rb> -DTAIL=<startup_tail.rb> -DOUTPUT=<bootstrap_texts.cc>
# A text holding anything but printable ASCII and line feeds fails the build: the
# launcher hands the program to the runtime as one C string, read as binary.

function(bootstrap_text_array file variable out)
  file(READ ${file} hex HEX)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  # Allowed: 0x0a and 0x20..0x7e.
  string(REGEX MATCH "0x(0[0-9b-f]|1[0-9a-f]|7f|[89a-f][0-9a-f])," bad "${bytes}")
  if(bad)
    string(FIND "${bytes}" "${bad}" at)
    string(SUBSTRING "${bytes}" 0 ${at} before)
    string(REGEX MATCHALL "0x0a," line_feeds "${before}")
    list(LENGTH line_feeds line)
    math(EXPR line "${line} + 1")
    string(SUBSTRING "${bad}" 0 4 byte)
    message(FATAL_ERROR "${file}:${line}: byte ${byte} is not printable ASCII or a line feed")
  endif()
  if(bytes STREQUAL "")
    message(FATAL_ERROR "${file} is empty")
  endif()
  # Sixteen bytes a line keeps the generated file readable in a diff.
  string(REGEX REPLACE "((0x..,){16})" "\\1\n    " bytes "${bytes}")
  set(${out} "constexpr char ${variable}[] = {\n    ${bytes}};\n" PARENT_SCOPE)
endfunction()

bootstrap_text_array(${LOADER} kLoaderBytes loader_array)
bootstrap_text_array(${TAIL} kTailBytes tail_array)

set(source "// Generated from embedded_code_loader.rb and startup_tail.rb; do not edit.
#include \"bootstrap/bootstrap_texts.h\"

namespace quorvane::launcher {
namespace {

${loader_array}
${tail_array}
}  // namespace

std::string_view EmbeddedCodeLoaderText() { return {kLoaderBytes, sizeof kLoaderBytes}; }
std::string_view StartupTailText() { return {kTailBytes, sizeof kTailBytes}; }

}  // namespace quorvane::launcher
")

# Rewritten only when it changes, so an unchanged text compiles nothing again.
file(WRITE ${OUTPUT}.new "${source}")
file(COPY_FILE ${OUTPUT}.new ${OUTPUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUTPUT}.new)
