# The wall around the rules library (console/CMakeLists.txt), two courses:
#
# - Each rule file and header includes only the C++ standard library, by its
#   C++ names (<cstring>, not <string.h>, nothing in a folder such as
#   <sys/...>), and the rules' own headers: checked before the rules are
#   built, by this file in script mode, which names the file and the line.
# - A folder, first on the rules' include path, of a stand-in for each
#   platform's own header that a binding uses or might (POSIX and Linux,
#   Windows, DOS, WASI), each of them an #error: a rule file that reaches
#   one through any header fails to compile, with the header's name.
if(CMAKE_SCRIPT_MODE_FILE)
    # cmake -DRULES=<file;...> -DSTAMP=<file> -P wall.cmake
    cmake_minimum_required(VERSION 3.25) # the project's policies
    set(found "")
    get_filename_component(top ${CMAKE_CURRENT_LIST_DIR} DIRECTORY)
    foreach(file ${RULES})
        get_filename_component(dir ${file} DIRECTORY)
        file(RELATIVE_PATH name ${top} ${file})
        file(STRINGS ${file} lines REGEX "^[ \t]*#[ \t]*include")
        foreach(line ${lines})
            if(line MATCHES "<([^>]*)>")
                if(CMAKE_MATCH_1 MATCHES "[./]")
                    string(APPEND found "\n  ${name}: ${line}: not the standard library by its C++ name")
                endif()
            elseif(line MATCHES "\"([^\"]*)\"")
                set(header ${CMAKE_MATCH_1})
                if(EXISTS ${dir}/${header})
                    get_filename_component(header ${dir}/${header} ABSOLUTE)
                else()
                    get_filename_component(header ${CMAKE_CURRENT_LIST_DIR}/${header} ABSOLUTE)
                endif()
                if(NOT header IN_LIST RULES)
                    string(APPEND found "\n  ${name}: ${line}: not a header of the rules")
                endif()
            endif()
        endforeach()
    endforeach()
    if(found)
        message(FATAL_ERROR "The rules make no system call, and include only the standard "
                "library and each other:${found}")
    endif()
    file(TOUCH ${STAMP})
    return()
endif()

set(TALLY_WALL ${CMAKE_CURRENT_BINARY_DIR}/wall)
set(platform_headers
    # POSIX and Linux
    unistd.h fcntl.h termios.h poll.h signal.h dirent.h dlfcn.h pwd.h grp.h syslog.h
    sys/ioctl.h sys/stat.h sys/syscall.h sys/wait.h sys/socket.h sys/mman.h sys/time.h
    sys/resource.h linux/kd.h
    # Windows
    windows.h windef.h winbase.h wincon.h winuser.h winnt.h consoleapi.h processenv.h
    io.h process.h direct.h
    # DOS: the binding's own (runtime/dos/include) and the BIOS's
    dos.h bios.h
    # WASI
    wasi/api.h wasi/libc.h)
foreach(header ${platform_headers})
    set(text "#error \"<${header}> is a platform's header: the rules make no system call (console/CMakeLists.txt)\"\n")
    set(was "")
    if(EXISTS ${TALLY_WALL}/${header})
        file(READ ${TALLY_WALL}/${header} was)
    endif()
    if(NOT was STREQUAL text)
        file(WRITE ${TALLY_WALL}/${header} "${text}")
    endif()
endforeach()

# That the stand-ins stand with this compiler: each comes before the
# platform's own header. Asked once a build folder.
if(NOT TALLY_WALL_STANDS)
    try_compile(through SOURCE_FROM_CONTENT probe.cpp "#include <unistd.h>\n#include <windows.h>\n"
                CMAKE_FLAGS "-DINCLUDE_DIRECTORIES=${TALLY_WALL}" OUTPUT_VARIABLE out)
    if(through OR NOT out MATCHES "is a platform's header")
        message(FATAL_ERROR "The rules' wall does not stand with this compiler: ${out}")
    endif()
    set(TALLY_WALL_STANDS ON CACHE INTERNAL "The rules' wall stands with this compiler")
endif()

# tally_wall(TARGET FILE...): TARGET built behind the wall, FILE... being
# every source and header of it.
function(tally_wall target)
    list(TRANSFORM ARGN PREPEND ${CMAKE_CURRENT_SOURCE_DIR}/ OUTPUT_VARIABLE files)
    set(stamp ${CMAKE_CURRENT_BINARY_DIR}/${target}-includes.stamp)
    add_custom_command(OUTPUT ${stamp}
        COMMAND ${CMAKE_COMMAND} "-DRULES=${files}" -DSTAMP=${stamp} -P ${CMAKE_CURRENT_FUNCTION_LIST_FILE}
        DEPENDS ${files} ${CMAKE_CURRENT_FUNCTION_LIST_FILE}
        COMMENT "Checking what the rules include" VERBATIM)
    add_custom_target(${target}-includes DEPENDS ${stamp})
    add_dependencies(${target} ${target}-includes)
    target_include_directories(${target} BEFORE PRIVATE ${TALLY_WALL})
endfunction()
