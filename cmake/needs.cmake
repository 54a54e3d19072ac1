# The Python tests, run by pytest (tests/pytest.ini), and what they lack on
# this machine (tools, with their packages, and rights).
#
# tally_pytest(NAME TIMEOUT SECONDS [MODULE FILE] [CLASSES CLASS...]
#              [ENVIRONMENT VAR=VALUE...]) adds the ctest test NAME, which
# runs the module tests/NAME.py (or FILE, under tests/), or with CLASSES a
# test NAME.CLASS for each class, so that ctest runs a long module's parts
# side by side; every class of such a module is to be named. Its label is
# the module's own marker (pytestmark = pytest.mark.LABEL); ctest reads
# status 77 as skipped (tests/skips.py).
#
# tally_say_needs, once all of a folder's tests are added, has
# tests/needs.py say what they lack, now and again by ctest before it runs
# them.
function(tally_pytest name)
    cmake_parse_arguments(PARSE_ARGV 1 arg "" "TIMEOUT;MODULE" "CLASSES;ENVIRONMENT")
    if(NOT arg_MODULE)
        set(arg_MODULE ${name}.py)
    endif()
    set(module ${PROJECT_SOURCE_DIR}/tests/${arg_MODULE})
    file(STRINGS ${module} mark REGEX "^pytestmark = \\[?pytest\\.mark\\.[a-z]+")
    string(REGEX MATCH "pytest\\.mark\\.([a-z]+)" mark "${mark}")
    if(NOT CMAKE_MATCH_1)
        message(FATAL_ERROR "${module}: no pytestmark = pytest.mark.LABEL")
    endif()
    set(label ${CMAKE_MATCH_1})
    set(env ${arg_ENVIRONMENT} PYTHONDONTWRITEBYTECODE=1)
    if(arg_CLASSES)
        foreach(part ${arg_CLASSES})
            add_test(NAME ${name}.${part} COMMAND ${Python3_EXECUTABLE} -m pytest ${module}::${part})
            set_tests_properties(${name}.${part} PROPERTIES
                ENVIRONMENT "${env}" LABELS ${label} TIMEOUT ${arg_TIMEOUT} SKIP_RETURN_CODE 77)
            set_property(GLOBAL APPEND PROPERTY tally_needs "${name}.${part}=${arg_MODULE}::${part}")
        endforeach()
    else()
        add_test(NAME ${name} COMMAND ${Python3_EXECUTABLE} -m pytest ${module})
        set_tests_properties(${name} PROPERTIES
            ENVIRONMENT "${env}" LABELS ${label} TIMEOUT ${arg_TIMEOUT} SKIP_RETURN_CODE 77)
        set_property(GLOBAL APPEND PROPERTY tally_needs "${name}=${arg_MODULE}")
    endif()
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

# tally_needs(TEST SCRIPT): a test run by a script of tests/ other than
# pytest (wine.py), which names what it needs in its NEEDS.
function(tally_needs test script)
    set_property(GLOBAL APPEND PROPERTY tally_needs "${test}=${script}")
endfunction()

# tally_e87_cases(TARGET): the table of values of 87 (tests/tally/87.txt)
# as C++ initialisers, {set, "value", emulation}, in e87_cases.inc for the
# unit test of the rule (tests/fp_test.cpp).
function(tally_e87_cases target)
    set(table ${PROJECT_SOURCE_DIR}/tests/tally/87.txt)
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${table})
    file(STRINGS ${table} lines REGEX "^[^#]")
    set(cases "")
    foreach(line ${lines})
        string(REGEX MATCH "^([^ ]+) +(unit|emulation)$" found "${line}")
        if(NOT found)
            message(FATAL_ERROR "${table}: not an entry and a choice: ${line}")
        endif()
        set(entry ${CMAKE_MATCH_1})
        if(CMAKE_MATCH_2 STREQUAL "emulation")
            set(emulation true)
        else()
            set(emulation false)
        endif()
        if(entry STREQUAL "unset")
            string(APPEND cases "{false, \"\", ${emulation}},\n")
        elseif(entry MATCHES "^87=([A-Za-z0-9=]*)$")
            string(APPEND cases "{true, \"${CMAKE_MATCH_1}\", ${emulation}},\n")
        else()
            message(FATAL_ERROR "${table}: not 87=VALUE: ${entry}")
        endif()
    endforeach()
    set(dir ${CMAKE_CURRENT_BINARY_DIR}/e87)
    file(WRITE ${dir}/e87_cases.inc.new "${cases}")
    file(COPY_FILE ${dir}/e87_cases.inc.new ${dir}/e87_cases.inc ONLY_IF_DIFFERENT)
    target_include_directories(${target} PRIVATE ${dir})
endfunction()
