// The DOS build's <unistd.h>: the exit that skips what atexit registered.
#pragma once

extern "C" [[noreturn]] void _exit(int status);
