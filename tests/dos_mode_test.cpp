// The DOS binding's reading of the video mode: the mode itself, which modes
// are written into the text screen's memory and where that memory is, the
// screen's rows, and the text's attribute in a graphics mode.

#include <gtest/gtest.h>

#include "dos/mode.h"

namespace {

TEST(DosMode, TextModesAreTheScreensInMemory)
{
    for (unsigned mode = 0; mode < 0x100; ++mode)
        EXPECT_EQ(console::text_mode(static_cast<unsigned char>(mode)), mode <= 3 || mode == 7)
            << mode;
}

TEST(DosMode, TheModeTheScreensMemoryAndItsRows)
{
    // bit 7 of the BIOS's mode: the screen was kept; the mode is the rest
    struct {
        unsigned char al, mode;
        unsigned short segment;
    } modes[] = {{0x03, 0x03, 0xB800}, {0x83, 0x03, 0xB800}, {0x07, 0x07, 0xB000},
                 {0x87, 0x07, 0xB000}, {0x00, 0x00, 0xB800}, {0x82, 0x02, 0xB800}};
    for (const auto& m : modes) {
        unsigned char mode = console::video_mode(m.al);
        EXPECT_EQ(mode, m.mode) << int(m.al);
        EXPECT_EQ(console::text_segment(mode), m.segment) << int(m.al);
    }
    // 40h:84h holds the rows less one; 0 (an older BIOS) means 25
    struct {
        unsigned char kept;
        int rows;
    } rows[] = {{24, 25}, {49, 50}, {42, 43}, {0, 25}, {1, 2}, {255, 256}};
    for (const auto& r : rows)
        EXPECT_EQ(console::screen_rows(r.kept), r.rows) << int(r.kept);
}

TEST(DosMode, TheTextAttribute)
{
    struct {
        unsigned char mode, under, want;
    } cases[] = {
        {0x03, 0x9F, 0x1F}, // text: as read, without the blink bit
        {0x03, 0x00, 0x00}, // text: black on black is the screen's own
        {0x07, 0x70, 0x70},
        {0x13, 0x00, 0x07}, // graphics: the BIOS reads back no colour
        {0x13, 0x80, 0x07},
        {0x13, 0x0E, 0x0E}, // a colour that shows is kept
        {0x04, 0x00, 0x07}, // 4 colours: 7 is colour 3
        {0x04, 0x04, 0x07}, // colour 4 is 0 there
        {0x04, 0x02, 0x02},
        {0x06, 0x02, 0x07}, // 2 colours: 2 is 0 there
        {0x12, 0x10, 0x07}, // 16 colours
        {0x12, 0x0C, 0x0C},
        // each mode's count of colours at its edge: colour 1 shows in every
        // graphics mode, and the first colour past the count is 0
        {0x04, 0x01, 0x01},
        {0x05, 0x01, 0x01},
        {0x06, 0x01, 0x01},
        {0x0F, 0x01, 0x01},
        {0x11, 0x01, 0x01},
        {0x0D, 0x01, 0x01},
        {0x0E, 0x01, 0x01},
        {0x10, 0x01, 0x01},
        {0x12, 0x01, 0x01},
        {0x13, 0x01, 0x01},
        {0x0D, 0x10, 0x07},
        {0x0E, 0x10, 0x07},
        {0x10, 0x10, 0x07},
        {0x0F, 0x02, 0x07},
        {0x11, 0x02, 0x07},
        {0x05, 0x04, 0x07},
        {0x13, 0x10, 0x10},
    };
    for (const auto& c : cases)
        EXPECT_EQ(console::text_attribute(c.mode, c.under), c.want)
            << int(c.mode) << " " << int(c.under);
}

} // namespace
