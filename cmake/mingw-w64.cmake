# Cross-compiling for 64-bit Windows with Debian's MinGW-w64 (the -posix
# compilers, which GoogleTest needs for its threads). ctest runs what it
# builds under Wine's own 64-bit loader, called directly: the wine command
# is a shell script, and a POSIX shell drops variables such as 87 whose
# names are no shell names.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)
set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
find_program(TALLY_WINE64 wine64 PATHS /usr/lib/wine NO_DEFAULT_PATH)
if(TALLY_WINE64)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${TALLY_WINE64})
endif()
