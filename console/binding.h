// The calls that every platform's binding provides, in console/posix/ and
// console/win/. Each binding defines its own terminal (terminal.h beside
// it): what it knows of the screen it writes to and what it has yet to send.
#pragma once

#include <cstddef>

#include "window.h"

namespace console {

struct terminal;

// start's return where a console exists but nobody sees it (Windows only: a
// hidden console, win/unseen.h). Not an errno value, which is positive.
constexpr int hidden = -1;

// Opens the screen and learns its size and where its cursor stands; sets up
// t and the window w to match. Returns 0, the errno value of why there is no
// screen to write to, or hidden.
int start(terminal& t, text& w);

// Shows the n bytes at s at the cursor, as the window's rules place them,
// and sends what that takes, at once.
void show(terminal& t, text& w, const char* s, std::size_t n);

// At the end of the program: settles what is owed to the screen's owner.
void end(terminal& t);

} // namespace console
