# What the Windows programs and the installer carry: kisshex.ico, and the version information
# each program's .rc includes. Included by the top folder for a Windows build.

# The icon at the sizes Windows asks for: up to 32 pixels the small picture, without the text
# that cannot be read there.
find_program(KISSHEX_RSVG rsvg-convert)
find_program(KISSHEX_MAGICK convert)
if(NOT KISSHEX_RSVG OR NOT KISSHEX_MAGICK)
    message(FATAL_ERROR "The Windows programs' icon needs rsvg-convert (Debian: librsvg2-bin) and "
                        "ImageMagick's convert (imagemagick)")
endif()
set(KISSHEX_ICON ${CMAKE_BINARY_DIR}/kisshex.ico)
set(large ${PROJECT_SOURCE_DIR}/data/kisshex.svg)
set(small ${PROJECT_SOURCE_DIR}/data/kisshex-small.svg)
set(pngs)
set(draw)
foreach(size 16 24 32 48 64 256)
    set(png ${CMAKE_BINARY_DIR}/icon-${size}.png)
    set(svg ${large})
    if(size LESS_EQUAL 32)
        set(svg ${small})
    endif()
    list(APPEND pngs ${png})
    list(APPEND draw COMMAND ${KISSHEX_RSVG} -w ${size} -h ${size} -o ${png} ${svg})
endforeach()
add_custom_command(OUTPUT ${KISSHEX_ICON} ${draw} COMMAND ${KISSHEX_MAGICK} ${pngs} ${KISSHEX_ICON}
                   DEPENDS ${large} ${small} VERBATIM)
add_custom_target(kisshex_icon DEPENDS ${KISSHEX_ICON})

# kisshex_version_info(NAME DESCRIPTION): version_info.rc in the calling folder's build folder,
# the version information of program NAME.exe with the version as the programs show it.
function(kisshex_version_info name description)
    set(KISSHEX_NAME ${name})
    set(KISSHEX_DESCRIPTION ${description})
    configure_file(${PROJECT_SOURCE_DIR}/cmake/version_info.rc.in
                   ${CMAKE_CURRENT_BINARY_DIR}/version_info.rc @ONLY)
endfunction()
