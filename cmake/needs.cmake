# What the tests lack on this machine (tools, with their packages, and
# rights): tally_needs records a test and the Python module that runs it,
# and once all of a folder's are added tally_say_needs has tests/needs.py
# say what they lack, now and again by ctest before it runs them.
function(tally_needs test module)
    set_property(GLOBAL APPEND PROPERTY tally_needs "${test}=${module}")
endfunction()
function(tally_say_needs)
    get_property(tests GLOBAL PROPERTY tally_needs)
    set(needs "${Python3_EXECUTABLE}" -B "${PROJECT_SOURCE_DIR}/tests/needs.py" "${CMAKE_BINARY_DIR}"
        ${tests})
    execute_process(COMMAND ${needs})
    list(JOIN needs "\" \"" needs)
    file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/needs.cmake "execute_process(COMMAND \"${needs}\")\n")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${CMAKE_CURRENT_BINARY_DIR}/needs.cmake)
endfunction()
