# kisshex as a 64-bit ARM machine (a Raspberry Pi) runs it, tested on this machine under
# qemu-aarch64: where arm64 differs (char is unsigned, alignment is enforced in places, other
# compilers' choices on floating point), the same sources must give the same bytes. Two builds
# take part, each building its target arm64_tests:
#   - the arm64 cross build (cmake/aarch64-linux-gnu.cmake) makes the programs and the test
#     programs of the core, whose every kisshex-cli is started by qemu-aarch64 as well (binfmt
#     may be missing here, so the emulator is always named);
#   - this machine's build, given that build's folder as KISSHEX_ARM64_BUILD, runs those test
#     programs whole under qemu-aarch64 (Arm64.NAME), and the command line's own tests against
#     the arm64 kisshex-cli through its launcher (Arm64.Suite.Case), as the Windows build's are
#     run under wine; all labelled "arm64".

# The core's test programs, by their path in a build folder, and the fuzz targets whose corpus
# each build replays (fuzz/corpus/NAME). live_tests runs without its command-line suites, which
# the launcher runs below.
set(arm64CoreTests convert_tests reliability_tests submit/submit_tests station/station_tests
    station_window_tests station/station_qsettings_tests station/station_session_tests
    live/live_unit_tests ui/ui_tests web/web_tests)
set(arm64LiveCliSuites LiveCli LiveSources SerialSource SerialUsage)
file(GLOB arm64Corpora LIST_DIRECTORIES true RELATIVE ${PROJECT_SOURCE_DIR}/fuzz/corpus
     ${PROJECT_SOURCE_DIR}/fuzz/corpus/*)

if(CMAKE_CROSSCOMPILING AND CMAKE_SYSTEM_PROCESSOR STREQUAL aarch64)
    if(NOT CMAKE_CROSSCOMPILING_EMULATOR)
        message(FATAL_ERROR "qemu-aarch64 not found (Debian: qemu-user-static): the arm64 "
                            "tests run under it")
    endif()
    add_compile_definitions(KISSHEX_CLI_LAUNCHER="${CMAKE_CROSSCOMPILING_EMULATOR}")
    add_custom_target(arm64_tests)
    foreach(path IN LISTS arm64CoreTests)
        get_filename_component(name ${path} NAME)
        add_dependencies(arm64_tests ${name})
    endforeach()
    foreach(name IN LISTS arm64Corpora)
        add_dependencies(arm64_tests fuzz_${name}_replay)
    endforeach()
    add_dependencies(arm64_tests live_tests kisshex-cli kisshex)
    return()
endif()

set(KISSHEX_ARM64_BUILD "" CACHE PATH
    "An arm64 cross build whose programs the tests also run under qemu-aarch64")
if(NOT KISSHEX_ARM64_BUILD)
    return()
endif()
find_program(KISSHEX_QEMU NAMES qemu-aarch64 qemu-aarch64-static REQUIRED)
add_custom_target(arm64_tests)

foreach(path IN LISTS arm64CoreTests)
    get_filename_component(name ${path} NAME)
    add_test(NAME Arm64.${name} COMMAND ${KISSHEX_QEMU} ${KISSHEX_ARM64_BUILD}/tests/${path})
    set_tests_properties(Arm64.${name} PROPERTIES LABELS arm64 TIMEOUT 600
                         ENVIRONMENT QT_QPA_PLATFORM=offscreen)
endforeach()
list(TRANSFORM arm64LiveCliSuites APPEND .* OUTPUT_VARIABLE liveCliFilter)
list(JOIN liveCliFilter : liveCliFilter)
add_test(NAME Arm64.live_tests COMMAND ${KISSHEX_QEMU} ${KISSHEX_ARM64_BUILD}/tests/live_tests
                                       --gtest_filter=-${liveCliFilter})
set_tests_properties(Arm64.live_tests PROPERTIES LABELS arm64 TIMEOUT 600)
foreach(name IN LISTS arm64Corpora)
    add_test(NAME Arm64.FuzzCorpus.${name}
             COMMAND ${KISSHEX_QEMU} ${KISSHEX_ARM64_BUILD}/fuzz/fuzz_${name}_replay
                     ${PROJECT_SOURCE_DIR}/fuzz/corpus/${name})
    set_tests_properties(Arm64.FuzzCorpus.${name} PROPERTIES LABELS arm64 TIMEOUT 300)
endforeach()

# A test program of the command line run against the arm64 kisshex-cli under qemu-aarch64: its
# tests named Arm64.*, labelled "arm64".
function(kisshex_arm64_cli_tests target)
    add_executable(${target} ${ARGN})
    target_link_libraries(${target} PRIVATE test_support)
    target_include_directories(${target} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/submit)
    target_compile_definitions(${target} PRIVATE
        KISSHEX_CLI="${KISSHEX_ARM64_BUILD}/cli/kisshex-cli"
        KISSHEX_CLI_LAUNCHER="${KISSHEX_QEMU}"
        KISSHEX_CORPUS="${PROJECT_SOURCE_DIR}/fuzz/corpus"
        SUBMIT_TEST_SERVER="${CMAKE_CURRENT_SOURCE_DIR}/submit/test_server.py")
    gtest_discover_tests(${target} DISCOVERY_TIMEOUT 30 TEST_PREFIX Arm64.
        PROPERTIES LABELS arm64 TIMEOUT 300)
    add_dependencies(arm64_tests ${target})
endfunction()

kisshex_arm64_cli_tests(cli_tests_arm64 cli_test.cpp)
kisshex_arm64_cli_tests(submit_cli_tests_arm64 submit/submit_cli_test.cpp)
kisshex_arm64_cli_tests(live_cli_tests_arm64 live_cli_test.cpp live_sources_test.cpp)
target_link_libraries(live_cli_tests_arm64 PRIVATE live)
kisshex_arm64_cli_tests(station_cli_tests_arm64 station_cli_test.cpp)
kisshex_arm64_cli_tests(direwolf_tests_arm64 direwolf_test.cpp)
