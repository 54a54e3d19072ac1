; The start of every DOS program of the series, a .COM loaded at 100h with
; CS = DS = ES = SS. Before anything is written, in 8086 code: the stack
; into the block DOS gave the program, whose size the PSP tells (the segment
; past its end at PSP:0002), as a DOS may leave SP at FFFEh whatever the
; size; then the processor: on an 8086, 80186 or 80286 the program says
;
;     tally1: needs an 80386 or later
;
; on standard error and ends with status 1; then the memory: a block
; smaller than the program's image, its .bss and STACK bytes of stack, and
; the program says
;
;     tally1: not enough memory
;
; on standard error and ends with status 1, having written nothing outside
; its block. Then it clears what the linker left out of the file (.bss),
; runs the constructors (the choice of the floating point), calls main and
; ends through exit with main's value. The C++ code is clang's -m16 code:
; 32-bit calls and a 32-bit stack pointer, so ESP's top half is cleared
; first.
bits 16

; The stack the programs need: their deepest is well under half of this
; (tests/test_dos.py measures it).
STACK equ 2048

section .text.start progbits alloc exec
global _start
extern main, exit, __bss_start, __bss_end, __init_start, __init_end

cpu 8086
_start:
    ; The block's size, and below 64 KiB the stack at its top.
    mov ax, [2]
    mov bx, cs
    sub ax, bx          ; the block's paragraphs, the PSP's included
    cmp ax, 0x1000
    jae .processor
    mov cl, 4
    shl ax, cl          ; its bytes
    mov sp, ax
.processor:
    ; The flags' bits 12 to 15 tell the processors apart: an 8086 or 80186
    ; keeps them all set, an 80286 in real mode keeps them all clear, and
    ; from the 80386 on a program can set bits 12 to 14 (IOPL, NT).
    pushf
    pop bx              ; the flags as found
    mov ax, bx
    and ax, 0x0FFF
    push ax
    popf
    pushf
    pop ax
    and ax, 0xF000
    cmp ax, 0xF000
    je refuse           ; an 8086 or 80186
    mov ax, bx
    or ax, 0x7000
    push ax
    popf
    pushf
    pop ax
    push bx
    popf                ; the flags back as found
    test ax, 0x7000
    jz refuse           ; an 80286

    ; The memory: the image, .bss and the stack below the block's end.
    mov ax, [2]
    mov bx, cs
    sub ax, bx
    cmp ax, 0x1000
    jae .enough
    mov cl, 4
    shl ax, cl
    cmp ax, __bss_end + STACK
    jb scant            ; not enough memory
.enough:

cpu 386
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

; A refusal, on an older processor or with too little memory: the
; program's name as progname() gives it (the file name of the path after
; the environment, before its dot, in lower case, "tally" before DOS 3),
; then the rest of the line, both on standard error (int 21h, AH = 40h),
; and status 1 (int 21h, AH = 4Ch). Nothing is written but on the stack,
; which is in the block by now: the name is put together there, and the
; texts are here, at the image's start, far from the stack's top.
cpu 8086
refuse:
    mov ax, needs
    mov bx, needs_length
    jmp say
scant:
    mov ax, no_memory
    mov bx, no_memory_length
say:
    push bx
    push ax             ; the rest of the line
    sub sp, 8           ; room for the name
    cld
    mov es, [0x2C]      ; the environment's segment, from the PSP
    xor si, si
.variables:             ; two zero bytes end the variables
    cmp word [es:si], 0
    je .count
    inc si
    jmp .variables
.count:
    add si, 2
    mov dx, unnamed
    mov cx, unnamed_length
    cmp word [es:si], 0
    je .write           ; no path follows
    add si, 2
    mov bx, si          ; where the file name starts
.path:
    mov al, [es:si]
    inc si
    cmp al, 0
    je .copy
    cmp al, '\'
    je .after
    cmp al, ':'
    jne .path
.after:
    mov bx, si
    jmp .path
.copy:
    mov si, bx
    mov di, sp
    mov cx, 8
.letter:
    mov al, [es:si]
    inc si
    cmp al, 0
    je .named
    cmp al, '.'
    je .named
    cmp al, 'A'
    jb .keep
    cmp al, 'Z'
    ja .keep
    add al, 'a' - 'A'
.keep:
    mov [di], al
    inc di
    loop .letter
.named:
    mov dx, sp
    mov cx, di
    sub cx, dx
.write:
    mov bx, 2
    mov ah, 0x40
    int 0x21
    add sp, 8
    pop dx
    pop cx
    mov bx, 2
    mov ah, 0x40
    int 0x21
    mov ax, 0x4C01
    int 0x21

unnamed db 'tally'
unnamed_length equ $ - unnamed
needs db ': needs an 80386 or later', 13, 10
needs_length equ $ - needs
no_memory db ': not enough memory', 13, 10
no_memory_length equ $ - no_memory
