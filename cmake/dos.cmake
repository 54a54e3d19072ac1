# Building the series for DOS: .COM programs in real mode, made by Debian's
# clang 14 with -m16, which emits 16-bit code that still uses the 386's
# 32-bit registers (an operand-size prefix before each 32-bit operation):
# the programs need a 386 or later. -march=i386 keeps out every later
# instruction (CMOV, for one, which DOSBox 0.74 does not know). There is no
# C library for this: runtime/dos/ is the programs' own, with their start-up.
# ctest runs the programs under DOSBox (tests/test_dos.py).
set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR i386)
set(CMAKE_C_COMPILER clang-14)
set(CMAKE_CXX_COMPILER clang++-14)
set(CMAKE_C_COMPILER_TARGET i386-unknown-none)
set(CMAKE_CXX_COMPILER_TARGET i386-unknown-none)
# Nothing of the compiler's host: only the compiler's own headers (stddef.h,
# stdint.h, stdarg.h) and those of runtime/dos/include, no library. The
# programs are built as hosted code, so that main is the program's main (it
# returns 0 when it falls off its end); -fno-builtin keeps every printf and
# sqrt a call of the platform's. No code of the compiler's uses the
# coprocessor (-mno-80387): each conversion between int and double is a
# call, as the square root is, into runtime/dos/fp.cpp, which runs it on the
# coprocessor or the emulation, as chosen once before main.
set(dos_include ${CMAKE_CURRENT_LIST_DIR}/../runtime/dos/include)
set(CMAKE_C_FLAGS_INIT "-m16 -march=i386 -mno-80387 -nostdlibinc -isystem ${dos_include} -fno-builtin")
set(CMAKE_CXX_FLAGS_INIT "${CMAKE_C_FLAGS_INIT} -fno-exceptions -fno-rtti")
set(CMAKE_LINKER ld.lld-14)
# A .COM program is linked at 100h by runtime/dos/com.ld, into an ELF file
# that objcopy turns into the bytes alone.
set(CMAKE_CXX_LINK_EXECUTABLE "<CMAKE_LINKER> -m elf_i386 -T ${CMAKE_CURRENT_LIST_DIR}/../runtime/dos/com.ld <LINK_FLAGS> <OBJECTS> -o <TARGET> <LINK_LIBRARIES>")
set(CMAKE_ASM_NASM_COMPILER nasm)
set(CMAKE_ASM_NASM_OBJECT_FORMAT elf32)
set(CMAKE_ASM_NASM_FLAGS_INIT "-g")
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
set(TALLY_DOS ON)
