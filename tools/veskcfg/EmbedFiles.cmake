# Writes a C++ source that holds the console's page files, so that the page ships inside the
# program and is never fetched from anywhere. Run at build time as
#   cmake -DOUTPUT=file.cc -DFILES="a.html;b.js" -DBASE=folder -P EmbedFiles.cmake
# Each file becomes one entry of pageFiles(): its name relative to BASE, its bytes and its type.
set(body "")
foreach(path IN LISTS FILES)
  file(RELATIVE_PATH name "${BASE}" "${path}")
  file(READ "${path}" hex HEX)
  string(LENGTH "${hex}" hexLength)
  math(EXPR size "${hexLength} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
  if(name MATCHES "\\.html$")
    set(type "text/html; charset=utf-8")
  elseif(name MATCHES "\\.js$")
    set(type "text/javascript; charset=utf-8")
  elseif(name MATCHES "\\.css$")
    set(type "text/css; charset=utf-8")
  elseif(name MATCHES "\\.svg$")
    set(type "image/svg+xml")
  else()
    set(type "application/octet-stream")
  endif()
  string(MAKE_C_IDENTIFIER "${name}" id)
  string(APPEND arrays "const char k_${id}[] = {${bytes} '\\0'};\n")
  string(APPEND body "      {\"/${name}\", std::string_view(k_${id}, ${size}), \"${type}\"},\n")
endforeach()
file(WRITE "${OUTPUT}.tmp" "// Generated from the console's page files at build time; do not edit.
#include \"serve/PageFiles.h\"

namespace veskcfg {
namespace {
${arrays}}  // namespace

const std::vector<PageFile>& pageFiles() {
  static const std::vector<PageFile> files = {
${body}  };
  return files;
}

}  // namespace veskcfg
")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
