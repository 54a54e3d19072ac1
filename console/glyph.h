// The glyph of every byte as the console shows it.
#pragma once

namespace console {

// The Unicode code point of byte c's picture in the PC code page 437:
// printable ASCII as itself, 0 as a blank, the other control bytes and
// 127 to 255 as the code page's symbols and letters.
unsigned short picture(unsigned char c);

} // namespace console
