// Whether the console is unseen: the rule of unseen.h.

#include "unseen.h"

namespace console {

namespace {

// The classes of console windows that are not visible but whose cells a
// terminal shows.
const wchar_t* const shown[] = {
    L"PseudoConsoleWindow", // ConPTY, behind Windows Terminal and others
    L"WineConsoleClass",    // Wine's console in a Unix terminal
};

wchar_t lower(wchar_t c)
{
    return c >= L'A' && c <= L'Z' ? static_cast<wchar_t>(c - L'A' + L'a') : c;
}

// Whether a and b are the same name, without regard to the case of ASCII
// letters (window classes are named so).
bool same(const wchar_t* a, const wchar_t* b)
{
    for (; *a != 0 && *b != 0; ++a, ++b)
        if (lower(*a) != lower(*b))
            return false;
    return *a == *b;
}

} // namespace

bool unseen(bool on_console, const console_window& w)
{
    if (on_console)
        return false;
    if (!w.exists)
        return true; // nothing shows the console
    if (w.name == nullptr || w.name[0] == 0)
        return false;
    for (const wchar_t* name : shown)
        if (same(w.name, name))
            return false;
    return !w.visible || !w.station_shown;
}

} // namespace console
