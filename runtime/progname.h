// The name the program was started under, for its error messages. Looked up
// only when a message is written, so that it costs a run nothing otherwise.
#pragma once

#include <cstring>
#if defined(__linux__)
#include <sys/auxv.h>
#else
#include <cstdlib>
#endif

inline const char* progname()
{
#if defined(__linux__)
    const char* path = reinterpret_cast<const char*>(getauxval(AT_EXECFN));
#else
    const char* path = getprogname();
#endif
    if (path == nullptr)
        return "tally";
    const char* slash = std::strrchr(path, '/');
    return slash != nullptr ? slash + 1 : path;
}
