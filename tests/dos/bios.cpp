// Linked into tally5 and tally6 for the tests: before main, the console
// writer is told to go through the video BIOS instead of the text screen's
// memory, so that the tests hold that path to the window's rules too.

#include "terminal.h"

namespace {

__attribute__((constructor)) void through_the_bios()
{
    directvideo = 0;
}

} // namespace
