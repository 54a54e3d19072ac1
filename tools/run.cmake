# Runs the series on Windows itself, where there is no sh for run.sh: each
# program in turn under a header of its own, in the console that the build
# runs in (cmake --build --preset mingw-ucrt64 --target run, from a console
# window, Windows Terminal or VS Code's terminal). tally5 and tally6 write
# into that console's cells at its cursor; where the console is one that
# nobody sees, they say so themselves. The run fails if any program failed,
# after all have run.
# Usage: cmake -DDIR=<folder of the programs> -DSUFFIX=.exe -P run.cmake
set(failed)
foreach(n 0 1 2 3 4 5 6)
    execute_process(COMMAND ${CMAKE_COMMAND} -E echo "")
    execute_process(COMMAND ${CMAKE_COMMAND} -E echo "==> tally${n} <==")
    execute_process(COMMAND ${DIR}/tally${n}${SUFFIX} RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
        list(APPEND failed tally${n})
    endif()
endforeach()
if(failed)
    list(JOIN failed ", " failed)
    message(FATAL_ERROR "failed: ${failed}")
endif()
