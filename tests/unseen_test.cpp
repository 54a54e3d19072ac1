// Whether a Windows console is one that nobody sees (console/win/unseen.h):
// every mix of a window, its visibility, its class, its window station and
// a standard handle on the console.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "win/unseen.h"

namespace {

using console::console_window;

struct window_case {
    const char* name;
    bool exists, visible;
    const wchar_t* cls;
    bool station_shown; // the window station is visible
    bool unseen;        // with no standard handle on the console
};

const std::vector<window_case> windows = {
    {"no window (CREATE_NO_WINDOW)", false, false, L"", true, true},
    {"no window, on a station not shown", false, false, L"", false, true},
    {"a classic console window, shown", true, true, L"ConsoleWindowClass", true, false},
    {"a classic console window, hidden (mintty)", true, false, L"ConsoleWindowClass", true, true},
    {"a classic console window, visible on a station not shown (a service)", true, true,
     L"ConsoleWindowClass", false, true},
    {"a classic console window, hidden on a station not shown", true, false, L"ConsoleWindowClass",
     false, true},
    {"ConPTY's window, shown", true, true, L"PseudoConsoleWindow", true, false},
    {"ConPTY's window, not visible (Windows Terminal)", true, false, L"PseudoConsoleWindow", true,
     false},
    {"ConPTY's window on a station not shown (ssh)", true, false, L"PseudoConsoleWindow", false,
     false},
    {"Wine's console, shown", true, true, L"WineConsoleClass", true, false},
    {"Wine's console, not visible (a Unix terminal)", true, false, L"WineConsoleClass", true,
     false},
    {"Wine's console on a station not shown", true, false, L"WineConsoleClass", false, false},
    {"another class, shown", true, true, L"SomeTerminalClass", true, false},
    {"another class, hidden", true, false, L"SomeTerminalClass", true, true},
    {"another class, visible on a station not shown", true, true, L"SomeTerminalClass", false,
     true},
    {"a class named in another case", true, false, L"pseudoconsolewindow", true, false},
    {"a class named in capitals, A to Z", true, false, L"WINECONSOLECLASS", true, false},
    {"a class as long as Wine's, one letter apart", true, false, L"WineConsoleClasz", true, true},
    {"a class that only begins as ConPTY's", true, false, L"PseudoConsoleWindowX", true, true},
    {"a class that ConPTY's begins with", true, false, L"PseudoConsole", true, true},
    {"a class that could not be read", true, false, L"", true, false},
    {"a class that could not be read, on a station not shown", true, true, L"", false, false},
};

TEST(Unseen, WindowVisibilityClassStationAndStandardHandles)
{
    for (const auto& c : windows) {
        console_window w;
        w.exists = c.exists;
        w.visible = c.visible;
        w.name = c.cls;
        w.station_shown = c.station_shown;
        // A standard handle on the console is seen, whatever the window
        // (winpty: a hidden classic console that it reads; a pseudo-console
        // with no window; ssh, on a station not shown).
        EXPECT_FALSE(console::unseen(true, w)) << c.name << ", a standard handle on the console";
        EXPECT_EQ(console::unseen(false, w), c.unseen) << c.name << ", no standard handle on it";
    }
}

TEST(Unseen, AClassReadIntoABufferIsJudgedUpToItsEnd)
{
    // GetClassNameW writes the name into a buffer of the caller's, with
    // whatever was there before after its end: the name ends there.
    wchar_t read[] = L"WineConsoleClass\0stale";
    console_window w;
    w.exists = true;
    w.visible = false;
    w.name = read;
    EXPECT_FALSE(console::unseen(false, w));
}

} // namespace
