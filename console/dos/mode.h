// What the video mode tells the DOS binding, apart from the BIOS calls that
// read it, so that a test can hold it to its rules in memory.
//
// Modes 0 to 3 (colour text) and 7 (monochrome text) have a text screen in
// memory, one character and attribute a cell. Every other mode is taken for
// a graphics mode, where each cell goes through the video BIOS at the
// cursor (int 10h, AH = 09h) and a scroll is the BIOS's own (AH = 06h): a
// text mode of a later card's is written through the BIOS as well, which is
// right in any mode, only slower.
#pragma once

namespace console {

// The video mode from int 10h AH=0Fh's AL: bit 7 set says only that the
// screen was kept when the mode was set (mode 83h is mode 3, not cleared).
constexpr unsigned char video_mode(unsigned char al)
{
    return static_cast<unsigned char>(al & 0x7F);
}

constexpr bool text_mode(unsigned char mode)
{
    return mode <= 3 || mode == 7;
}

// The text screen's segment: mode 7, the monochrome screen, keeps its memory
// at B000h, every other text mode at B800h.
constexpr unsigned short text_segment(unsigned char mode)
{
    return mode == 7 ? 0xB000 : 0xB800;
}

// The screen's rows from the BIOS data area's 40h:84h, the rows less one,
// kept since the EGA; an older BIOS keeps 0 there, and then the screen has
// 25.
constexpr int screen_rows(unsigned char rows_less_one)
{
    int rows = rows_less_one + 1;
    return rows < 2 ? 25 : rows;
}

// The pixel values that a character's colour can take in a graphics mode.
constexpr unsigned colours(unsigned char mode)
{
    switch (mode) {
    case 0x04: // 320 x 200, CGA
    case 0x05:
        return 4;
    case 0x06: // 640 x 200, CGA
    case 0x0F: // 640 x 350, monochrome
    case 0x11: // 640 x 480
        return 2;
    case 0x0D: // 320 x 200, EGA
    case 0x0E: // 640 x 200
    case 0x10: // 640 x 350
    case 0x12: // 640 x 480, VGA
        return 16;
    default: // 13h, 320 x 200 in 256 colours, and what is unknown
        return 256;
    }
}

// The text's attribute from the one read under the cursor at the start: its
// blink bit cleared. In a graphics mode a character is drawn in the colour
// that its attribute names, on the background's colour 0, and the BIOS
// reads back no attribute there (it gives 0): an attribute that draws in
// colour 0 would show nothing, so light grey, 7, is taken in its place (in
// a 4-colour mode colour 3, in a 2-colour mode colour 1).
constexpr unsigned char text_attribute(unsigned char mode, unsigned char under)
{
    unsigned char attr = static_cast<unsigned char>(under & 0x7F);
    if (!text_mode(mode) && (attr & (colours(mode) - 1)) == 0)
        return 0x07;
    return attr;
}

} // namespace console
