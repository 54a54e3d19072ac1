# The growth study's copies: each version again with its bound 1000
# replaced by another size, as tools/growth.py plans them, in
# growth/SIZE/tallyN.cpp, built into growth/SIZE/tallyN as the debugger's
# build builds the version itself: the target tallyN-SIZE takes tallyN's
# options, libraries and link. The programs keep their 1000. With ALL the
# build builds them, as it builds what every test runs; otherwise only the
# profile target does. clang-tidy, where the build runs it, reads the
# versions themselves, not these copies of them.
# Sets TALLY_GROWTH_COPIES to the copies' targets.
function(tally_growth_copies)
    set(all EXCLUDE_FROM_ALL)
    if(ARGV0 STREQUAL "ALL")
        set(all)
    endif()
    set(tool ${CMAKE_SOURCE_DIR}/tools/growth.py)
    # The plan reads tally0's table.
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
                 ${tool} ${CMAKE_SOURCE_DIR}/versions/tally0.cpp)
    execute_process(COMMAND ${TALLY_PYTHON} ${tool} plan
                            --source ${CMAKE_SOURCE_DIR}/versions
                    OUTPUT_VARIABLE plan ERROR_VARIABLE why RESULT_VARIABLE failed)
    if(failed)
        message(WARNING "No growth study: ${why}")
        return()
    endif()
    string(STRIP "${plan}" plan)
    string(REPLACE "\n" ";" plan "${plan}")
    set(targets)
    foreach(pair ${plan})
        separate_arguments(pair)
        list(GET pair 0 version)
        list(GET pair 1 size)
        set(name tally${version})
        set(dir ${CMAKE_BINARY_DIR}/growth/${size})
        add_custom_command(OUTPUT ${dir}/${name}.cpp
            COMMAND ${TALLY_PYTHON} ${tool} copy
                    --source ${CMAKE_SOURCE_DIR}/versions/${name}.cpp --size ${size}
                    --out ${dir}/${name}.cpp
            DEPENDS ${CMAKE_SOURCE_DIR}/versions/${name}.cpp ${tool} VERBATIM)
        add_executable(${name}-${size} ${all} ${dir}/${name}.cpp)
        foreach(property COMPILE_OPTIONS LINK_LIBRARIES LINK_OPTIONS LINKER_LANGUAGE)
            get_target_property(value ${name} ${property})
            if(value)
                set_property(TARGET ${name}-${size} PROPERTY ${property} ${value})
            endif()
        endforeach()
        set_target_properties(${name}-${size} PROPERTIES
            OUTPUT_NAME ${name} RUNTIME_OUTPUT_DIRECTORY ${dir} CXX_CLANG_TIDY "")
        list(APPEND targets ${name}-${size})
    endforeach()
    set(TALLY_GROWTH_COPIES ${targets} PARENT_SCOPE)
endfunction()
