# clang-cl, clang with MSVC's command line, building for 64-bit Windows
# from Linux: the compiler, its MSVC target (x86_64-pc-windows-msvc) and
# every option are those of a clang-cl build on Windows, and CMake takes it
# for MSVC as it does there. What Linux lacks is Windows' own C and C++
# headers (MSVC's and the Windows SDK's) and its libraries: MinGW-w64's
# headers stand in for the headers (-fgnuc-version: they take their GNU
# forms, which clang has), and nothing is linked. So the sources compile
# here (the windows build compiles them, cmake/clang-cl-objects.cmake) and
# their objects are read (tests/test_clang_cl.py), but no program
# is made; Visual Studio's own headers and linker are on Windows
# (the clang-cl preset there).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR AMD64)
set(CMAKE_C_COMPILER clang-cl-14)
set(CMAKE_CXX_COMPILER clang-cl-14)
set(CMAKE_LINKER lld-link-14)
set(CMAKE_AR llvm-lib-14)
set(CMAKE_RC_COMPILER llvm-rc-14)
set(CMAKE_MT llvm-mt-14)
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
set(gcc /usr/lib/gcc/x86_64-w64-mingw32/12-posix)
set(headers "/X -fgnuc-version=12 -D__STRICT_ANSI__ -imsvc ${gcc}/include/c++ -imsvc ${gcc}/include/c++/x86_64-w64-mingw32 -imsvc /usr/lib/llvm-14/lib/clang/14.0.6/include -imsvc /usr/x86_64-w64-mingw32/include")
set(CMAKE_C_FLAGS_INIT "${headers}")
set(CMAKE_CXX_FLAGS_INIT "${headers}")
set(TALLY_TESTS OFF CACHE BOOL "" FORCE)
