// The name the program was started under, for its error messages: the last
// part of its path, without a Windows ".exe". Looked up only when a message
// is written, so that it costs a run nothing otherwise.
#pragma once

#include <cstdint>
#include <cstring>
#if defined(_WIN32)
#include <windows.h>
#elif defined(__wasi__)
#include <wasi/api.h>
#elif defined(__linux__)
#include <sys/auxv.h>
#else
#include <cstdlib>
#endif

inline const char* progname()
{
#if defined(_WIN32)
    static char path[MAX_PATH];
    DWORD n = GetModuleFileNameA(nullptr, path, sizeof path);
    if (n == 0 || n == sizeof path)
        return "tally";
    char* dot = path + n - 4;
    if (n >= 4 && _stricmp(dot, ".exe") == 0)
        *dot = '\0';
    const char* base = path;
    for (const char* p = path; *p != '\0'; ++p)
        if (*p == '\\' || *p == '/')
            base = p + 1;
    return base;
#else
#if defined(__wasi__)
    // The host's first argument, read again from the host: the C library
    // keeps its own copy of the arguments only for main.
    static char text[256];
    static char* args[16];
    __wasi_size_t count, size;
    const char* path = nullptr;
    if (__wasi_args_sizes_get(&count, &size) == 0 && count >= 1 &&
        count <= sizeof args / sizeof args[0] && size <= sizeof text &&
        __wasi_args_get(reinterpret_cast<std::uint8_t**>(args),
                        reinterpret_cast<std::uint8_t*>(text)) == 0)
        path = args[0];
#elif defined(__linux__)
    const char* path = reinterpret_cast<const char*>(getauxval(AT_EXECFN));
#else
    const char* path = getprogname();
#endif
    if (path == nullptr)
        return "tally";
    const char* slash = std::strrchr(path, '/');
    return slash != nullptr ? slash + 1 : path;
#endif
}
