// Whether a Windows console is one that nobody sees (console/win/unseen.h):
// every mix of a window, its visibility, its class and a standard handle on
// the console.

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
    bool unseen; // with no standard handle on the console
};

const std::vector<window_case> windows = {
    {"no window", false, false, L"", false},
    {"a classic console window, shown", true, true, L"ConsoleWindowClass", false},
    {"a classic console window, hidden (mintty)", true, false, L"ConsoleWindowClass", true},
    {"ConPTY's window, shown", true, true, L"PseudoConsoleWindow", false},
    {"ConPTY's window, not visible (Windows Terminal)", true, false, L"PseudoConsoleWindow", false},
    {"Wine's console, shown", true, true, L"WineConsoleClass", false},
    {"Wine's console, not visible (a Unix terminal)", true, false, L"WineConsoleClass", false},
    {"another class, shown", true, true, L"SomeTerminalClass", false},
    {"another class, hidden", true, false, L"SomeTerminalClass", true},
    {"a class named in another case", true, false, L"pseudoconsolewindow", false},
    {"a class that only begins as ConPTY's", true, false, L"PseudoConsoleWindowX", true},
    {"a class that ConPTY's begins with", true, false, L"PseudoConsole", true},
    {"a class that could not be read", true, false, L"", false},
};

TEST(Unseen, WindowVisibilityClassAndStandardHandles)
{
    for (const auto& c : windows) {
        console_window w;
        w.exists = c.exists;
        w.visible = c.visible;
        w.name = c.cls;
        // A standard handle on the console is seen, whatever the window
        // (winpty: a hidden classic console that it reads).
        EXPECT_FALSE(console::unseen(true, w)) << c.name << ", a standard handle on the console";
        EXPECT_EQ(console::unseen(false, w), c.unseen) << c.name << ", no standard handle on it";
    }
}

} // namespace
