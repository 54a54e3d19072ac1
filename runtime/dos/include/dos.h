// What the DOS build's C library shares with the console binding: bytes
// read and written through a segment, and the program's exit.
#pragma once

namespace dos {

inline unsigned char peek(unsigned short seg, unsigned short off)
{
    unsigned char c;
    asm volatile("movw %1, %%fs\n\tmovb %%fs:(%2), %0" : "=q"(c) : "r"(seg), "r"(unsigned(off)));
    return c;
}

inline unsigned short peekw(unsigned short seg, unsigned short off)
{
    unsigned short w;
    asm volatile("movw %1, %%fs\n\tmovw %%fs:(%2), %0" : "=r"(w) : "r"(seg), "r"(unsigned(off)));
    return w;
}

inline void pokew(unsigned short seg, unsigned short off, unsigned short w)
{
    asm volatile("movw %0, %%fs\n\tmovw %1, %%fs:(%2)"
                 :
                 : "r"(seg), "r"(w), "r"(unsigned(off))
                 : "memory");
}

} // namespace dos
