; RUN.COM: runs one DOS program for the tests and writes what it did to
; RESULT.BIN. Assembled with nasm as 8086 code, so that it runs on any DOS
; machine.
;
;     RUN [/T] [/C] [/P] [/E] [/Mhh] [/Hhhhh] PROGRAM.COM [ARGUMENTS]
;
; Before the run: when SCREEN.IN is there, its first two bytes are the
; cursor (column, row) and the next 4000 the text screen at B800:0000 (a
; character and an attribute a cell, 80 x 25), which are put on the screen;
; /C closes standard output; /P puts the screen and the cursor on page 1
; (B800:1000) and shows that page, whose screen and cursor RESULT.BIN then
; holds, and shows page 0 again afterwards; /E (a 386 or later only) starts
; the program with ESP's top half set, as a 32-bit program run before may
; leave it; /Mhh sets the video mode hh (hex) instead, a
; graphics mode, with the cursor at the top left. After a run in a graphics
; mode the screen is read back through the BIOS (int 10h, AH = 08h: the
; character whose glyph the cell shows) and the pixel memory goes into
; PIXELS.BIN (A000:0000, 64000 bytes, in mode 13h; B800:0000, 16384 bytes,
; in modes 4 to 6); then mode 3 is set again. During the run every DOS write (int 21h,
; AH = 40h) is logged; with /T its bytes are kept too (TEXTMAX at most) and
; written to TEXT.BIN after the run, so that a program's output is read
; without the shell's redirection into a file. RESULT.BIN is then
;     status, how the program ended   2 bytes (int 21h, AH = 4Dh)
;     cursor column, row              2 bytes
;     the text screen                 4000 bytes
;     writes logged                   2 bytes, then a handle and a byte
;                                     count (2 bytes each) per write
;
; /Hhhhh (hex, below 1000h) runs the program in a hole of that many
; paragraphs before an allocated block: RUN takes a block of that size,
; then every other free block (the plugs, the first right after the
; hole), fills the hole and the first 64 KiB after it (HOLE_FILL a word),
; gives the hole back and runs the program, which DOS then loads there
; (its environment first). After the run, before anything else, the hole
; with its memory control block before it goes into HOLE.BIN, the 64 KiB
; after it (past the next block's header) into AFTER.BIN, and MEMORY.BIN
; holds
;     the hole's paragraphs, segment   2 bytes each
;     the first plug's segment, plugs  2 bytes each
;     the largest free block before    2 bytes (paragraphs), and after the
;       the hole was made, and after   plugs were given back
;     the memory chain three times:    a count (2 bytes) and CHAIN entries
;       before the run, after it, and  of 8: segment, signature, 0, owner,
;       after the plugs were given     size (2 bytes each but the
;       back                           signature), each list CHAIN long
; A chain's walk ends at the block marked Z, at a block marked neither M
; nor Z, or after CHAIN blocks.
cpu 8086
org 100h

MAXLOG equ 2048
TEXTMAX equ 8192
CHAIN equ 48
PLUGS equ 8
HOLE_FILL equ 0A55Ah

start:
    mov sp, stack_top
    ; The command tail: an optional /T, /C, /P, /E and /Mhh, the program,
    ; its arguments.
    mov si, 81h
    call skip_blanks
    cmp word [si], '/T'
    jne .close
    mov byte [keep_text], 1
    add si, 2
    call skip_blanks
.close:
    cmp word [si], '/C'
    jne .page
    mov byte [close_out], 1
    add si, 2
    call skip_blanks
.page:
    cmp word [si], '/P'
    jne .esp
    mov byte [page], 1
    mov word [page_offset], 1000h
    add si, 2
    call skip_blanks
.esp:
    cmp word [si], '/E'
    jne .mode
    mov byte [high_esp], 1
    add si, 2
    call skip_blanks
.mode:
    cmp word [si], '/M'
    jne .hole
    add si, 2
    call hex_byte
    mov [video_mode], al
    call skip_blanks
.hole:
    cmp word [si], '/H'
    jne .name
    add si, 2
    call hex_byte
    mov [hole + 1], al
    call hex_byte
    mov [hole], al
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

    cmp byte [video_mode], 0FFh
    je .text
    mov al, [video_mode]
    xor ah, ah
    int 10h
    jmp .loaded
.text:
    call load_screen
.loaded:

    ; Memory: keep this program and its stack only.
    mov bx, (end_of_image - start + 100h + 15) / 16
    mov ah, 4Ah
    int 21h
    cmp word [hole], 0
    je .hooking
    call make_hole
.hooking:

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
    cmp byte [high_esp], 0
    je .call
cpu 386
    or esp, 0x5A5A0000
cpu 8086
.call:
    mov ax, 4B00h
    int 21h
    cli
    mov ss, [cs:saved_ss]
    mov sp, [cs:saved_sp]
    sti
    pushf               ; the carry: whether the program started
    cmp byte [cs:high_esp], 0
    je .returned
cpu 386
    movzx esp, sp
cpu 8086
.returned:
    push cs
    pop ds
    push cs
    pop es
    popf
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
    cmp word [hole], 0
    je .screen
    call after_hole
.screen:

    ; The cursor and the screen.
    mov ah, 03h
    mov bh, [page]
    int 10h
    mov [cursor], dl
    mov [cursor + 1], dh
    cmp byte [video_mode], 0FFh
    je .text_screen
    call read_graphics
    jmp .write_result
.text_screen:
    mov si, [page_offset]
    push ds
    mov ax, 0B800h
    mov ds, ax
    mov di, screen
    mov cx, 2000
    rep movsw
    pop ds
    mov ax, 0500h       ; page 0 shown again
    int 10h

.write_result:
    cmp byte [keep_text], 0
    je .result
    mov dx, text_name
    xor cx, cx
    mov ah, 3Ch
    int 21h
    jc .result
    mov bx, ax
    mov cx, [text_length]
    mov dx, text
    mov ah, 40h
    int 21h
    mov ah, 3Eh
    int 21h
.result:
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

; Two hex digits at [si] into al, si past them.
hex_byte:
    push cx
    call hex_digit
    mov cl, 4
    shl al, cl
    mov ah, al
    call hex_digit
    or al, ah
    pop cx
    ret

; A hex digit at [si] into al, si past it.
hex_digit:
    lodsb
    sub al, '0'
    cmp al, 9
    jbe .digit
    and al, 0DFh        ; 'a'..'f' as 'A'..'F', less '0'
    sub al, 'A' - '0' - 10
.digit:
    ret

; After a run in a graphics mode: each cell's character through the BIOS,
; as many columns as it has and 25 rows, into screen (80 a row); the pixel
; memory into PIXELS.BIN; mode 3 again.
read_graphics:
    push es
    mov ax, 40h
    mov es, ax
    mov bl, [es:4Ah]    ; the columns
    pop es
    xor dh, dh          ; the row
.row:
    xor dl, dl
.cell:
    push bx
    push dx
    mov bh, 0
    mov ah, 02h
    int 10h
    mov bh, 0
    mov ah, 08h
    int 10h
    pop dx
    pop bx
    push ax
    mov al, dh
    mov cl, 80
    mul cl
    add al, dl
    adc ah, 0
    shl ax, 1
    mov di, ax
    pop ax
    mov [screen + di], ax
    inc dl
    cmp dl, bl
    jb .cell
    inc dh
    cmp dh, 25
    jb .row

    mov dx, pixels_name
    xor cx, cx
    mov ah, 3Ch
    int 21h
    jc .mode3
    mov bx, ax
    mov cx, 64000
    mov ax, 0A000h
    cmp byte [video_mode], 13h
    je .pixels
    mov cx, 16384
    mov ax, 0B800h
.pixels:
    push ds
    mov ds, ax
    xor dx, dx
    mov ah, 40h
    int 21h
    pop ds
    mov ah, 3Eh
    int 21h
.mode3:
    mov ax, 0003h
    int 10h
    ret

; /H before the run: the hole, the plugs, the fill, the chain.
make_hole:
    cld
    mov bx, 0FFFFh
    mov ah, 48h
    int 21h             ; fails: BX is the largest block
    mov [largest_before], bx
    mov bx, [hole]
    mov ah, 48h
    int 21h
    jc .made
    mov [hole_segment], ax
.plug:
    mov bx, 0FFFFh
    mov ah, 48h
    int 21h
    test bx, bx
    jz .plugged
    mov ah, 48h
    int 21h
    jc .plugged
    mov si, [plug_count]
    shl si, 1
    mov [plugs + si], ax
    inc word [plug_count]
    cmp word [plug_count], PLUGS
    jb .plug
.plugged:
    mov ax, [plugs]
    mov [first_plug], ax
    push es
    mov es, [hole_segment]
    xor di, di
    mov cx, [hole]
    shl cx, 1
    shl cx, 1
    shl cx, 1           ; its words
    mov ax, HOLE_FILL
    rep stosw
    mov ax, [hole_segment]
    add ax, [hole]
    inc ax              ; past the next block's header
    mov es, ax
    xor di, di
    mov cx, 8000h
    mov ax, HOLE_FILL
    rep stosw
    mov es, [hole_segment]
    mov ah, 49h
    int 21h
    pop es
    mov di, chain_before
    call walk
.made:
    ret

; /H after the run: the chain walked, the hole and the 64 KiB after it
; into files, the plugs given back, the chain walked again, MEMORY.BIN.
after_hole:
    cld
    mov di, chain_after
    call walk
    cmp word [hole_segment], 0
    je .given
    mov dx, after_name
    xor cx, cx
    mov ah, 3Ch
    int 21h
    jc .hole
    mov bx, ax
    mov ax, [hole_segment]
    add ax, [hole]
    inc ax              ; past the next block's header
    push ds
    mov ds, ax
    xor dx, dx
    mov cx, 8000h
    mov ah, 40h
    int 21h
    mov dx, 8000h
    mov cx, dx
    mov ah, 40h
    int 21h
    pop ds
    mov ah, 3Eh
    int 21h
.hole:
    mov dx, hole_name
    xor cx, cx
    mov ah, 3Ch
    int 21h
    jc .plugs
    mov bx, ax
    mov cx, [hole]
    inc cx
    shl cx, 1
    shl cx, 1
    shl cx, 1
    shl cx, 1           ; the header's paragraph and the hole's
    push ds
    mov ax, [hole_segment]
    dec ax
    mov ds, ax
    xor dx, dx
    mov ah, 40h
    int 21h
    pop ds
    mov ah, 3Eh
    int 21h
.plugs:
    mov cx, [plug_count]
    mov si, plugs
    jcxz .given
.plug:
    push es
    mov es, [si]
    mov ah, 49h
    int 21h
    pop es
    add si, 2
    loop .plug
.given:
    mov bx, 0FFFFh
    mov ah, 48h
    int 21h
    mov [largest_after], bx
    mov di, chain_given
    call walk
    mov dx, memory_name
    xor cx, cx
    mov ah, 3Ch
    int 21h
    jc .written
    mov bx, ax
    mov cx, memory_end - memory
    mov dx, memory
    mov ah, 40h
    int 21h
    mov ah, 3Eh
    int 21h
.written:
    ret

; The memory chain from its first block (int 21h, AH = 52h: the word
; before ES:BX) into the list at di.
walk:
    push es
    mov ah, 52h
    int 21h
    mov ax, [es:bx - 2]
    mov bx, di
    mov word [bx], 0
    add di, 2
.block:
    mov es, ax
    mov [di], ax
    mov dl, [es:0]
    mov [di + 2], dl
    mov byte [di + 3], 0
    mov cx, [es:1]
    mov [di + 4], cx
    mov cx, [es:3]
    mov [di + 6], cx
    add di, 8
    inc word [bx]
    cmp dl, 'M'
    jne .end
    cmp word [bx], CHAIN
    jae .end
    add ax, cx
    jc .end
    inc ax
    jmp .block
.end:
    pop es
    ret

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
    mov di, [page_offset]
    mov si, screen
    mov cx, 2000
    rep movsw
    push cs
    pop es
    mov dl, [cursor]
    mov dh, [cursor + 1]
    mov bh, [page]
    mov ah, 02h
    int 10h
    mov al, [page]      ; that page shown
    mov ah, 05h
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
    cmp byte [cs:keep_text], 0
    je .kept
    ; the bytes at DS:DX, as many as there is room for
    push cx
    push di
    push es
    push cs
    pop es
    mov di, [cs:text_length]
    mov ax, TEXTMAX
    sub ax, di
    cmp cx, ax
    jbe .room
    mov cx, ax
.room:
    add [cs:text_length], cx
    add di, text
    mov si, dx
    cld
    rep movsb
    pop es
    pop di
    pop cx
.kept:
    pop ax
    pop si
.pass:
    jmp far [cs:old21]

result_name db 'RESULT.BIN', 0
screen_name db 'SCREEN.IN', 0
pixels_name db 'PIXELS.BIN', 0
text_name db 'TEXT.BIN', 0
hole_name db 'HOLE.BIN', 0
after_name db 'AFTER.BIN', 0
memory_name db 'MEMORY.BIN', 0
keep_text db 0
text_length dw 0
close_out db 0
video_mode db 0FFh      ; none set
high_esp db 0           ; /E given
page db 0               ; the page of the screen and the cursor (/P: 1)
page_offset dw 0        ; its offset in the text screen's memory
old21 dd 0
saved_sp dw 0
saved_ss dw 0
params:
    dw 0           ; the environment: RUN's own
    dw tail, 0     ; the command tail
    dw 5Ch, 0      ; the FCBs of RUN's PSP
    dw 6Ch, 0
plugs times PLUGS dw 0
program times 80 db 0
tail times 130 db 0

; What RESULT.BIN holds, in its order.
status dw 0
cursor db 0, 0
screen times 4000 db 0
logged dw 0
log times MAXLOG * 2 dw 0
text times TEXTMAX db 0

; What MEMORY.BIN holds, in its order.
memory:
hole dw 0
hole_segment dw 0
first_plug dw 0
plug_count dw 0
largest_before dw 0
largest_after dw 0
chain_before times 1 + CHAIN * 4 dw 0
chain_after times 1 + CHAIN * 4 dw 0
chain_given times 1 + CHAIN * 4 dw 0
memory_end:

    times 256 db 0
stack_top:
end_of_image:
