// The name the program was started under, for its error messages: the last
// part of its path, without a Windows ".exe". Looked up only when a message
// is written, so that it costs a run nothing otherwise.
#pragma once

#include <cstdint>
#include <cstring>
#if defined(_WIN32)
#include <wchar.h>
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
    // The path in UTF-16, in a buffer that holds the longest a path can be
    // (32767 characters, \\?\ paths and folders beyond MAX_PATH
    // included), then its last part, a name of at most 255 characters, in
    // the code page of the narrow messages.
    static wchar_t path[32768];
    static char name[4 * 256];
    DWORD n = GetModuleFileNameW(nullptr, path, sizeof path / sizeof path[0]);
    if (n == 0 || n == sizeof path / sizeof path[0])
        return "tally";
    wchar_t* dot = path + n - 4;
    if (n >= 4 && _wcsicmp(dot, L".exe") == 0)
        *dot = L'\0';
    const wchar_t* base = path;
    for (const wchar_t* p = path; *p != L'\0'; ++p)
        if (*p == L'\\' || *p == L'/')
            base = p + 1;
    if (WideCharToMultiByte(CP_ACP, 0, base, -1, name, sizeof name, nullptr, nullptr) == 0)
        return "tally";
    return name;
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
