// The status page's files, embedded in the program at build time from web/page/
// (embed_page.cmake): a file missing there when the program was built is not served.
#pragma once

#include <cstddef>

namespace kisshex::web {

struct PageFile {
    const char* path; // as asked for: "/", "/page.css", "/page.js"
    const char* type; // its Content-Type
    const unsigned char* data;
    std::size_t size;
};

extern const PageFile kPageFiles[];
extern const std::size_t kPageFileCount;

} // namespace kisshex::web
