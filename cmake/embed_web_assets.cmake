# Turns the page's files into a C++ source of byte arrays, so that the tool needs no files at
# run time. Run with cmake -P, given OUTPUT (the .cpp to write) and ASSETS, a list of PATH=FILE
# entries separated by '|'; the content type follows from the path's extension.
string(REPLACE "|" ";" entries "${ASSETS}")
set(arrays "")
set(table "")
set(index 0)
foreach(entry IN LISTS entries)
  string(REPLACE "=" ";" fields "${entry}")
  list(GET fields 0 path)
  list(GET fields 1 file)
  if(path MATCHES "\\.html$")
    set(type "text/html; charset=utf-8")
  elseif(path MATCHES "\\.js$")
    set(type "text/javascript; charset=utf-8")
  elseif(path MATCHES "\\.css$")
    set(type "text/css; charset=utf-8")
  else()
    message(FATAL_ERROR "no content type for ${path}")
  endif()
  file(READ "${file}" hex HEX)
  string(LENGTH "${hex}" hex_length)
  math(EXPR size "${hex_length} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  # Lines of 32 bytes keep the file readable by tools that dislike long lines.
  string(REGEX REPLACE "((0x[0-9a-f][0-9a-f],){32})" "\\1\n" bytes "${bytes}")
  string(APPEND arrays "const unsigned char kAsset${index}[] = {\n${bytes}0};\n")
  string(APPEND table "    {\"${path}\", \"${type}\", kAsset${index}, ${size}},\n")
  math(EXPR index "${index} + 1")
endforeach()
file(WRITE "${OUTPUT}.tmp" "// Made by cmake/embed_web_assets.cmake from tools/dialtrove/serve/web; do not edit.
#include \"serve.h\"

namespace dialtrove {
namespace tool {

namespace {

${arrays}
const WebAsset kAssets[] = {
${table}};

}  // namespace

const WebAsset* find_web_asset(const std::string& in_path) {
    for (const auto& asset : kAssets)
        if (in_path == asset.path) return &asset;
    return nullptr;
}

}  // namespace tool
}  // namespace dialtrove
")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
