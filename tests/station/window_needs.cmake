# What the station windows take from the core besides the session: the command line over the
# settings kept, the address as the kind changes, the rules grid's cells, what "Send what is
# left" passes over, and the words of the caption, the link, the status line, the stop question
# and "Send what is left", against expectations written out here.
add_executable(station_window_tests ${CMAKE_CURRENT_LIST_DIR}/window_needs_test.cpp)
target_link_libraries(station_window_tests PRIVATE test_support station)
gtest_discover_tests(station_window_tests DISCOVERY_TIMEOUT 30)
