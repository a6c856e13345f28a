# GNU libmicrohttpd for the Windows programs: Debian packages it for Linux only, so the Windows
# build makes it from Debian's own source package (the upstream release and Debian's patches,
# checked against the hashes of the archive's signed Sources), static, without TLS (the page is
# plain HTTP), as the imported target microhttpd.
include(ExternalProject)

set(KISSHEX_DEBIAN_MIRROR "http://deb.debian.org/debian" CACHE STRING
    "The Debian archive the Windows build takes libmicrohttpd's source package from")
set(pool ${KISSHEX_DEBIAN_MIRROR}/pool/main/libm/libmicrohttpd)
set(prefix ${CMAKE_BINARY_DIR}/microhttpd)
set(triple x86_64-w64-mingw32)

ExternalProject_Add(microhttpd_build
    URL ${pool}/libmicrohttpd_0.9.75.orig.tar.xz
    URL_HASH SHA256=796e7e217a4802679fcac667a4e98501c53185dcf50ca0583870e84192620131
    DOWNLOAD_EXTRACT_TIMESTAMP ON
    PREFIX ${prefix}
    PATCH_COMMAND ${CMAKE_COMMAND}
        -DURL=${pool}/libmicrohttpd_0.9.75-6.debian.tar.xz
        -DSHA256=566c247bfbf67e20858705ae695f58db747d50ed8512f2bc46a28bef9086e5af
        -P ${CMAKE_CURRENT_LIST_DIR}/debian_patches.cmake
    CONFIGURE_COMMAND <SOURCE_DIR>/configure --host=${triple} --prefix=${prefix}
        --enable-static --disable-shared --disable-https --without-gnutls --disable-doc
        --disable-examples --disable-curl --disable-nls
        CC=${CMAKE_C_COMPILER}
    BUILD_COMMAND make -C src/microhttpd
    INSTALL_COMMAND make -C src/microhttpd install COMMAND make -C src/include install
    BUILD_BYPRODUCTS ${prefix}/lib/libmicrohttpd.a
    LOG_CONFIGURE ON LOG_BUILD ON LOG_INSTALL ON LOG_OUTPUT_ON_FAILURE ON)

file(MAKE_DIRECTORY ${prefix}/include)
add_library(microhttpd STATIC IMPORTED GLOBAL)
set_target_properties(microhttpd PROPERTIES
    IMPORTED_LOCATION ${prefix}/lib/libmicrohttpd.a
    INTERFACE_INCLUDE_DIRECTORIES ${prefix}/include
    INTERFACE_LINK_LIBRARIES "ws2_32")
add_dependencies(microhttpd microhttpd_build)
