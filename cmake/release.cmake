# The release (cmake --workflow --preset release): the release preset's
# folder builds nothing of its own. Its target release runs
# tools/release.py, which builds each platform in a folder of its own under
# it (default, windows, dos, wasm, as the presets) and packs the archives into dist/, for the
# version that project() gives. Its tests check each archive where it runs,
# unpacked in a folder of their own (label release, tests/test_release.py),
# and build the whole release twice, in two copies of the sources, to
# compare the bytes (label reproducible, tests/release_twice.py).
if(NOT Python3_FOUND)
    message(FATAL_ERROR "The release is made by tools/release.py: Python 3 not found (apt-get install python3)")
endif()
add_custom_target(release
    COMMAND ${Python3_EXECUTABLE} -B ${PROJECT_SOURCE_DIR}/tools/release.py
            --source ${PROJECT_SOURCE_DIR} --build ${PROJECT_BINARY_DIR} --version ${PROJECT_VERSION}
    USES_TERMINAL VERBATIM
    COMMENT "Making the release, tally ${PROJECT_VERSION}")

enable_testing()
set(release_env
    TALLY_DIST=${PROJECT_BINARY_DIR}/dist
    TALLY_VERSION=${PROJECT_VERSION}
    TALLY_RELEASE_BUILD=${PROJECT_BINARY_DIR}
    TALLY_RULES=${PROJECT_BINARY_DIR}/default/tests/console_rules
    TALLY_BIN=${PROJECT_BINARY_DIR}/dos)
include(${PROJECT_SOURCE_DIR}/cmake/needs.cmake)
tally_pytest(test_release TIMEOUT 600 CLASSES Sums Contents Linux Windows Dos DosboxX Lab
             ENVIRONMENT ${release_env})
add_test(NAME release_twice
         COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/tests/release_twice.py
                 --version ${PROJECT_VERSION})
set_tests_properties(release_twice PROPERTIES ENVIRONMENT "${release_env}" LABELS reproducible
                     TIMEOUT 900 SKIP_RETURN_CODE 77)
tally_needs(release_twice release_twice.py)
tally_say_needs()
