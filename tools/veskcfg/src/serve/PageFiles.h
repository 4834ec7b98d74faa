// The console's page: its static files (HTML, CSS, JavaScript of our own), built into the
// program at build time from the web folder, so that the page needs nothing from outside.

#ifndef VESKCFG_SERVE_PAGE_FILES_H_
#define VESKCFG_SERVE_PAGE_FILES_H_

#include <string_view>
#include <vector>

namespace veskcfg {

struct PageFile {
  const char* path;        // where it is served: "/index.html", "/console.js"
  std::string_view bytes;  // its content, which lives as long as the program
  const char* type;        // its Content-Type
};

// Every file of the page; the same object on every call, safe from any thread.
const std::vector<PageFile>& pageFiles();

}  // namespace veskcfg

#endif  // VESKCFG_SERVE_PAGE_FILES_H_
