# Run in a source tree: fetches a Debian package's debian.tar.xz from URL, checks its SHA256 and
# applies the patches of its debian/patches/series in order.
file(DOWNLOAD ${URL} ${CMAKE_BINARY_DIR}/debian.tar.xz EXPECTED_HASH SHA256=${SHA256}
     STATUS status)
list(GET status 0 code)
if(NOT code EQUAL 0)
    message(FATAL_ERROR "${URL}: ${status}")
endif()
file(ARCHIVE_EXTRACT INPUT ${CMAKE_BINARY_DIR}/debian.tar.xz DESTINATION ${CMAKE_BINARY_DIR})
file(STRINGS ${CMAKE_BINARY_DIR}/debian/patches/series patches REGEX "^[^#]")
foreach(patch IN LISTS patches)
    string(STRIP "${patch}" patch)
    execute_process(COMMAND patch -p1 -N -i ${CMAKE_BINARY_DIR}/debian/patches/${patch}
                    RESULT_VARIABLE failed)
    if(failed)
        message(FATAL_ERROR "${patch} does not apply")
    endif()
endforeach()
