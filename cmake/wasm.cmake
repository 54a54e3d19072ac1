# Building the series for the browser's lab: WebAssembly modules for WASI
# (wasm32-wasi), made by Debian's clang 14 and wasm-ld 14 against Debian's
# wasi-libc and the compiler's runtime for wasm32 (libclang-rt-14-dev-wasm32).
# Each program is a module that a WASI host runs: node's for the tests, the
# lab page's own in the browser (tools/lab.py).
#
# The debugger's build stays the debugger's build: -O0, full line tables. The
# libraries of the series (console, runtime) are built without debug
# information: a learner stepping in the browser sees the version's own lines
# and the public names of the rest. The build type's flags carry no -g here.
set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR wasm32)
set(CMAKE_C_COMPILER clang-14)
set(CMAKE_CXX_COMPILER clang++-14)
set(CMAKE_C_COMPILER_TARGET wasm32-wasi)
set(CMAKE_CXX_COMPILER_TARGET wasm32-wasi)
set(CMAKE_LINKER wasm-ld-14)
set(CMAKE_EXECUTABLE_SUFFIX_C .wasm)
set(CMAKE_EXECUTABLE_SUFFIX_CXX .wasm)
set(CMAKE_C_FLAGS_RELWITHDEBINFO "-O2 -DNDEBUG" CACHE STRING "The build type's C flags: no -g")
set(CMAKE_CXX_FLAGS_RELWITHDEBINFO "-O2 -DNDEBUG" CACHE STRING "The build type's C++ flags: no -g")
# C++ without exceptions: no program of the series throws, and WASI's
# libc++abi is built without them.
set(CMAKE_CXX_FLAGS_INIT "-fno-exceptions")
set(TALLY_WASM ON)

# What building for WASI takes here, beside clang 14: the C library, the
# C++ library and the compiler's runtime for wasm32, and the linker. Where
# any is missing nothing is built, and the one test says which, with its
# package (CMakeLists.txt). The compiler check builds a library, not a
# module, so that configuring gets that far.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
set(TALLY_WASI_MISSING)
foreach(pair /usr/lib/wasm32-wasi/libc.a=wasi-libc
             /usr/lib/wasm32-wasi/libc++.a=libc++-14-dev-wasm32
             /usr/lib/wasm32-wasi/libc++abi.a=libc++abi-14-dev-wasm32
             /usr/lib/llvm-14/lib/clang/14.0.6/lib/wasi/libclang_rt.builtins-wasm32.a=libclang-rt-14-dev-wasm32
             /usr/bin/wasm-ld-14=lld-14)
    string(REPLACE "=" ";" pair ${pair})
    list(GET pair 0 file)
    list(GET pair 1 package)
    if(NOT EXISTS ${file})
        get_filename_component(name ${file} NAME)
        list(APPEND TALLY_WASI_MISSING "${name} not found (apt-get install ${package})")
    endif()
endforeach()
