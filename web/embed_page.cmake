# Writes OUT, a C++ file holding each of FILES ("|" between them) as a byte array with the path
# it is served at and its type, for page_files.h: index.html at "/", any other at "/NAME".
#   cmake -DOUT=page_files.cpp -DFILES=/a/index.html|/a/page.css -P embed_page.cmake
string(REPLACE "|" ";" files "${FILES}")
set(arrays "")
set(entries "")
set(count 0)
foreach(file IN LISTS files)
    get_filename_component(name "${file}" NAME)
    if(name STREQUAL "index.html")
        set(path "/")
    else()
        set(path "/${name}")
    endif()
    if(name MATCHES "\\.html$")
        set(type "text/html; charset=utf-8")
    elseif(name MATCHES "\\.css$")
        set(type "text/css; charset=utf-8")
    elseif(name MATCHES "\\.js$")
        set(type "text/javascript; charset=utf-8")
    else()
        set(type "application/octet-stream")
    endif()
    file(READ "${file}" hex HEX)
    string(LENGTH "${hex}" digits)
    math(EXPR size "${digits} / 2")
    string(REGEX REPLACE "(..)" "0x\\1," bytes "${hex}")
    # A line of 16 bytes at a time keeps the file readable to a compiler's error messages.
    string(REGEX REPLACE "((0x..,){16})" "\\1\n    " bytes "${bytes}")
    if(size EQUAL 0)
        set(bytes "0x00")
    endif()
    string(APPEND arrays "const unsigned char file${count}[] = {\n    ${bytes}\n};\n")
    string(APPEND entries "    {\"${path}\", \"${type}\", file${count}, ${size}},\n")
    math(EXPR count "${count} + 1")
endforeach()
if(count EQUAL 0)
    set(entries "    {\"\", \"\", nullptr, 0},\n")
endif()
set(text "// Made by embed_page.cmake from web/page/: not to be edited.
#include \"page_files.h\"

namespace kisshex::web {

namespace {
${arrays}} // namespace

const PageFile kPageFiles[] = {
${entries}};
const std::size_t kPageFileCount = ${count};

} // namespace kisshex::web
")
file(WRITE "${OUT}" "${text}")
