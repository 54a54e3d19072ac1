; RUN.COM: runs one DOS program for the tests and writes what it did to
; RESULT.BIN. Assembled with nasm as 8086 code, so that it runs on any DOS
; machine.
;
;     RUN [/C] PROGRAM.COM [ARGUMENTS]
;
; Before the run: when SCREEN.IN is there, its first two bytes are the
; cursor (column, row) and the next 4000 the text screen at B800:0000 (a
; character and an attribute a cell, 80 x 25), which are put on the screen;
; /C closes standard output. During the run every DOS write (int 21h,
; AH = 40h) is logged. RESULT.BIN is then
;     status, how the program ended   2 bytes (int 21h, AH = 4Dh)
;     cursor column, row              2 bytes
;     the text screen                 4000 bytes
;     writes logged                   2 bytes, then a handle and a byte
;                                     count (2 bytes each) per write
cpu 8086
org 100h

MAXLOG equ 2048

start:
    mov sp, stack_top
    ; The command tail: an optional /C, the program, its arguments.
    mov si, 81h
    call skip_blanks
    cmp word [si], '/C'
    jne .name
    mov byte [close_out], 1
    add si, 2
    call skip_blanks
.name:
    mov di, program
.copy:
    lodsb
    cmp al, ' '
    je .named
    cmp al, 13
    je .tail_end
    stosb
    jmp .copy
.tail_end:
    dec si
.named:
    mov byte [di], 0
    ; The child's tail: the rest, with its length first.
    mov di, tail + 1
    xor cx, cx
.rest:
    lodsb
    stosb
    cmp al, 13
    je .rested
    inc cx
    jmp .rest
.rested:
    mov [tail], cl

    call load_screen

    ; Memory: keep this program and its stack only.
    mov bx, (end_of_image - start + 100h + 15) / 16
    mov ah, 4Ah
    int 21h

    ; Hook the DOS call.
    mov ax, 3521h
    int 21h
    mov [old21], bx
    mov [old21 + 2], es
    mov dx, hook
    mov ax, 2521h
    int 21h

    cmp byte [close_out], 0
    je .exec
    mov bx, 1
    mov ah, 3Eh
    int 21h

.exec:
    mov [params + 4], cs
    mov [params + 8], cs
    mov [params + 12], cs
    mov [saved_sp], sp
    mov [saved_ss], ss
    push cs
    pop es
    mov bx, params
    mov dx, program
    mov ax, 4B00h
    int 21h
    cli
    mov ss, [cs:saved_ss]
    mov sp, [cs:saved_sp]
    sti
    push cs
    pop ds
    push cs
    pop es
    jnc .ran
    mov word [status], 0FFFFh ; the program did not start
    jmp .unhook
.ran:
    mov ah, 4Dh
    int 21h
    mov [status], ax

.unhook:
    push ds
    lds dx, [old21]
    mov ax, 2521h
    int 21h
    pop ds

    ; The cursor and the screen.
    mov ah, 03h
    mov bh, 0
    int 10h
    mov [cursor], dl
    mov [cursor + 1], dh
    push ds
    mov ax, 0B800h
    mov ds, ax
    xor si, si
    mov di, screen
    mov cx, 2000
    rep movsw
    pop ds

    mov dx, result_name
    xor cx, cx
    mov ah, 3Ch
    int 21h
    jc .done
    mov bx, ax
    mov cx, logged - status + 2
    mov ax, [logged]
    shl ax, 1
    shl ax, 1
    add cx, ax
    mov dx, status
    mov ah, 40h
    int 21h
    mov ah, 3Eh
    int 21h
.done:
    mov ax, 4C00h
    int 21h

skip_blanks:
    cmp byte [si], ' '
    jne .out
    inc si
    jmp skip_blanks
.out:
    ret

; SCREEN.IN, when there is one, onto the screen and the cursor.
load_screen:
    mov dx, screen_name
    mov ax, 3D00h
    int 21h
    jc .none
    mov bx, ax
    mov dx, cursor
    mov cx, 4002
    mov ah, 3Fh
    int 21h
    mov ah, 3Eh
    int 21h
    mov ax, 0B800h
    mov es, ax
    xor di, di
    mov si, screen
    mov cx, 2000
    rep movsw
    push cs
    pop es
    mov dl, [cursor]
    mov dh, [cursor + 1]
    mov bh, 0
    mov ah, 02h
    int 10h
.none:
    ret

; int 21h: a write is logged, then DOS does it.
hook:
    cmp ah, 40h
    jne .pass
    push si
    push ax
    mov si, [cs:logged]
    cmp si, MAXLOG
    jae .full
    inc word [cs:logged]
    shl si, 1
    shl si, 1
    mov [cs:log + si], bx
    mov [cs:log + si + 2], cx
.full:
    pop ax
    pop si
.pass:
    jmp far [cs:old21]

result_name db 'RESULT.BIN', 0
screen_name db 'SCREEN.IN', 0
close_out db 0
old21 dd 0
saved_sp dw 0
saved_ss dw 0
params:
    dw 0           ; the environment: RUN's own
    dw tail, 0     ; the command tail
    dw 5Ch, 0      ; the FCBs of RUN's PSP
    dw 6Ch, 0
program times 80 db 0
tail times 130 db 0

; What RESULT.BIN holds, in its order.
status dw 0
cursor db 0, 0
screen times 4000 db 0
logged dw 0
log times MAXLOG * 2 dw 0

    times 256 db 0
stack_top:
end_of_image:
