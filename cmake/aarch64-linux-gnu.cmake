# Cross build for 64-bit ARM Linux (a Raspberry Pi 3 or later running a 64-bit system) with
# Debian's cross toolchain and the :arm64 development packages installed through multiarch:
#   cmake -S . -B build/arm64 -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake
# Programs built here run on this machine under qemu-aarch64, which the tests use to launch them.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(triple aarch64-linux-gnu)
set(CMAKE_C_COMPILER ${triple}-gcc)
set(CMAKE_CXX_COMPILER ${triple}-g++)
set(CMAKE_LIBRARY_ARCHITECTURE ${triple})

# Multiarch keeps the arm64 libraries under /usr beside the build machine's, in folders named by
# the triple, so the root is the build machine's own and only programs come from its PATH.
set(CMAKE_FIND_ROOT_PATH /usr/${triple})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)

# pkg-config (libcurl, libsystemd, libmicrohttpd) reads the arm64 packages' files only.
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/${triple}/pkgconfig:/usr/share/pkgconfig)
set(ENV{PKG_CONFIG_SYSROOT_DIR} "")

# Qt's moc, rcc and uic are the build machine's: Qt's CMake looks for them through its host
# packages.
set(QT_HOST_PATH /usr)
set(QT_HOST_PATH_CMAKE_DIR /usr/lib/x86_64-linux-gnu/cmake)

find_program(KISSHEX_QEMU NAMES qemu-aarch64 qemu-aarch64-static)
if(KISSHEX_QEMU)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${KISSHEX_QEMU})
endif()
