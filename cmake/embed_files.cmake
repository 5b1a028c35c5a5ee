# cmake -DOUTPUT=file.cpp -DBASE=folder -DFILES="a;b" -DNAMESPACE=ns -P embed_files.cmake
# Writes a C++ source that holds the files' bytes, found by name through builtInFileBytes().
# Plain data, so that any program can carry its pictures without a toolkit's resource system.
set(body "")
set(table "")
set(index 0)
foreach(name IN LISTS FILES)
  file(READ ${BASE}/${name} hex HEX)
  string(LENGTH "${hex}" hex_length)
  math(EXPR size "${hex_length} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
  string(APPEND body "const char file${index}[] = {${bytes}};\n")
  string(APPEND table "    {\"${name}\", std::string_view(file${index}, ${size})},\n")
  math(EXPR index "${index} + 1")
endforeach()
file(WRITE ${OUTPUT}.tmp "// Made by cmake/embed_files.cmake from ${BASE}; do not edit.
#include <string>
#include <string_view>
#include <utility>

namespace ${NAMESPACE} {
namespace {

${body}
}  // namespace

std::string builtInFileBytes(std::string_view name) {
  static constexpr std::pair<std::string_view, std::string_view> files[] = {
${table}  };
  for (const auto& [fileName, bytes] : files) {
    if (fileName == name) return std::string(bytes);
  }
  return {};
}

}  // namespace ${NAMESPACE}
")
file(COPY_FILE ${OUTPUT}.tmp ${OUTPUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUTPUT}.tmp)
