# As mingw-w64.cmake, but built by clang 14 for the MinGW target and
# linked by lld, as MSYS2's CLANG64 builds: the same MinGW-w64 headers,
# libraries and C runtime (msvcrt), and Debian's gcc's C++ headers and
# libraries for the tests' GoogleTest (clang looks for them where MSYS2
# keeps them, not where Debian does). clang writes the debug information
# twice, DWARF for gdb and CodeView, and lld puts the CodeView into a .pdb
# beside each .exe, for Visual Studio's debugger and WinDbg (CMakeLists.txt).
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake)

set(CMAKE_C_COMPILER clang-14)
set(CMAKE_CXX_COMPILER clang++-14)
set(CMAKE_C_COMPILER_TARGET x86_64-w64-mingw32)
set(CMAKE_CXX_COMPILER_TARGET x86_64-w64-mingw32)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)
set(gcc /usr/lib/gcc/x86_64-w64-mingw32/12-posix)
# Debian's libstdc++ for MinGW is built on winpthreads, which its gcc links
# by its own specs (lld takes a library from anywhere on the line).
set(CMAKE_CXX_FLAGS_INIT "-isystem ${gcc}/include/c++ -isystem ${gcc}/include/c++/x86_64-w64-mingw32")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-fuse-ld=lld -L${gcc} -lpthread")
set(TALLY_PDB ON)
