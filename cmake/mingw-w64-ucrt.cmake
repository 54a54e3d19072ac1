# Cross-compiling for 64-bit Windows with MinGW-w64's gcc (mingw-w64.cmake),
# with the programs linked against UCRT, the C
# runtime of Windows 10 and later (MSYS2's UCRT64 and current MinGW-w64
# toolchains) instead of msvcrt. Debian's gcc has no switch for it, so the
# build writes a specs file of its own: the compiler's, with -lmsvcrt
# replaced by -lucrt and _UCRT defined, which is how MinGW-w64's headers
# know the runtime. Debian ships the UCRT import libraries (libucrt.a).
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake)

set(TALLY_UCRT_SPECS ${CMAKE_BINARY_DIR}/ucrt.specs)
if(NOT EXISTS ${TALLY_UCRT_SPECS})
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -dumpspecs OUTPUT_VARIABLE specs
                    COMMAND_ERROR_IS_FATAL ANY)
    string(REPLACE "-lmsvcrt" "-lucrt" specs "${specs}")
    string(REGEX REPLACE "\\*cpp:\n" "*cpp:\n-D_UCRT " specs "${specs}")
    file(WRITE ${TALLY_UCRT_SPECS} "${specs}")
endif()
set(CMAKE_C_FLAGS_INIT "-specs=${TALLY_UCRT_SPECS}")
set(CMAKE_CXX_FLAGS_INIT "-specs=${TALLY_UCRT_SPECS}")

# Debian builds MinGW's thread library (winpthreads, which the -posix
# compilers link into every C++ program that uses threads, GoogleTest's
# among them) against msvcrt only: it calls _setjmp, which UCRT exports under
# the name MinGW's import library gives as __intrinsic_setjmp. A toolchain
# built for UCRT throughout, as MSYS2's, needs none of this.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-Wl,--defsym,_setjmp=__intrinsic_setjmp")
