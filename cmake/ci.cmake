# Warnings are errors where CI says it runs (CI=true, as CI services and
# .ci/run set it): every preset serves both, and a developer's build only
# warns. Read at each configure; a value given on the command line
# (-DCMAKE_COMPILE_WARNING_AS_ERROR=OFF) or --compile-no-warning-as-error
# still wins. Nothing is set, and nothing printed, outside CI. What CI said
# at the last configure is kept for test_presets.
set(TALLY_CI "$ENV{CI}" CACHE INTERNAL "CI at the last configure")
if("$ENV{CI}" AND "$CACHE{CMAKE_COMPILE_WARNING_AS_ERROR}" STREQUAL "")
    set(CMAKE_COMPILE_WARNING_AS_ERROR ON)
    message(STATUS "Warnings are errors (CI=$ENV{CI})")
endif()
