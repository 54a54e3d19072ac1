; The start of every DOS program of the series, a .COM loaded at 100h with
; CS = DS = ES = SS and the stack at the top of the segment. Clears what
; the linker left out of the file (.bss), runs the constructors (the choice
; of square root), calls main and ends through exit with main's value.
; The C++ code is clang's -m16 code: 32-bit calls and a 32-bit stack
; pointer, so ESP's top half is cleared first.
bits 16
cpu 386

section .text.start progbits alloc exec
global _start
extern main, exit, __bss_start, __bss_end, __init_start, __init_end

_start:
    cld
    mov di, __bss_start
    mov cx, __bss_end
    sub cx, di
    xor al, al
    rep stosb
    movzx esp, sp
    and esp, ~3
    mov si, __init_start
.init:
    cmp si, __init_end
    jae .main
    push si
    o32 call [si]
    pop si
    add si, 4
    jmp .init
.main:
    call dword main
    push eax
    call dword exit
