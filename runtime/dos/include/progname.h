// The name the program was started under, for its error messages: the last
// part of the path that DOS keeps after the environment, lower case, without
// ".COM" (runtime/dos/libc.cpp).
#pragma once

extern "C" const char* progname();
