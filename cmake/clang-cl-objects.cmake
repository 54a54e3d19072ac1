# The sources compiled by clang-cl (cmake/clang-cl.cmake) in a tree of
# their own, warnings as errors, for tests/test_clang_cl.py to read; nothing
# is linked, since Linux has no Windows libraries to link with. The build by
# clang for Windows runs it (tests/CMakeLists.txt), a tree per build type.
#
#   cmake -DSOURCE=DIR -DTREE=DIR -DTYPE=TYPE -DNINJA=PATH [-DOBJECTS=A.obj,B.obj]
#         -P clang-cl-objects.cmake
#
# The tree is configured the first time, and made again by ninja when what
# it was made from changes; then every object of the tree (with OBJECTS,
# those alone) is compiled. What ninja said and its status go to
# TREE/objects.log and TREE/objects.status for the test, which fails on
# either: the build goes on, as it did when the test compiled them. A build
# that had nothing to compile keeps the log of the last one that had, whose
# objects these are; a fresh tree (CI's) has them all compiled in it.
foreach(variable SOURCE TREE TYPE NINJA)
    if(NOT DEFINED ${variable})
        message(FATAL_ERROR "clang-cl-objects.cmake: -D${variable}=... not given")
    endif()
endforeach()
set(log ${TREE}/objects.log)
set(status_file ${TREE}/objects.status)

function(record status said)
    file(WRITE ${log} "${said}")
    file(WRITE ${status_file} "${status}\n")
    if(NOT status STREQUAL "0" OR said MATCHES "warning")
        message(WARNING "clang-cl (${TYPE}) said, status ${status}:\n${said}")
    endif()
endfunction()

if(NOT EXISTS ${TREE}/build.ninja)
    file(REMOVE ${log} ${status_file})
    execute_process(COMMAND ${CMAKE_COMMAND} -S ${SOURCE} -B ${TREE} -G Ninja
                            -DCMAKE_MAKE_PROGRAM=${NINJA}
                            --toolchain ${SOURCE}/cmake/clang-cl.cmake -DCMAKE_BUILD_TYPE=${TYPE}
                            -DCMAKE_COMPILE_WARNING_AS_ERROR=ON
                    OUTPUT_VARIABLE said ERROR_VARIABLE said RESULT_VARIABLE status)
    if(status)
        file(REMOVE ${TREE}/build.ninja) # configured again next time
        record("${status}" "${said}")
        return()
    endif()
else()
    # made again where a CMakeLists.txt or the toolchain changed, before its
    # objects are listed
    execute_process(COMMAND ${NINJA} -C ${TREE} build.ninja
                    OUTPUT_VARIABLE said ERROR_VARIABLE said RESULT_VARIABLE status)
    if(status)
        record("${status}" "${said}")
        return()
    endif()
endif()

if(OBJECTS)
    string(REPLACE "," ";" OBJECTS "${OBJECTS}")
else()
    execute_process(COMMAND ${NINJA} -C ${TREE} -t targets all
                    OUTPUT_VARIABLE targets RESULT_VARIABLE status)
    if(status)
        record("${status}" "ninja -t targets all failed")
        return()
    endif()
    string(REGEX MATCHALL "[^\n]+\\.obj:" OBJECTS "${targets}")
    list(TRANSFORM OBJECTS REPLACE ":$" "")
    list(REMOVE_DUPLICATES OBJECTS)
endif()
execute_process(COMMAND ${NINJA} -C ${TREE} ${OBJECTS}
                OUTPUT_VARIABLE said ERROR_VARIABLE said RESULT_VARIABLE status)
if(status STREQUAL "0" AND said MATCHES "ninja: no work to do" AND EXISTS ${log})
    return()
endif()
record("${status}" "${said}")
