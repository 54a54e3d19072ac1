// A helper for the Windows tests: starts a program in one of the ways that
// give it a console nobody sees, with its standard input NUL and its
// standard output and error in files, waits for it, and ends with its
// status.
//
//   launch HOW PROGRAM OUT ERR
//
// HOW is one of
//   no-window  CREATE_NO_WINDOW: a console of the program's own, without a
//              window (as IDEs and CI runners start what they run);
//   hidden     CREATE_NEW_CONSOLE with the window hidden
//              (STARTF_USESHOWWINDOW, SW_HIDE);
//   station    this console, on a window station of its own that is not
//              visible (created without WSF_VISIBLE, which is checked), and
//              a desktop there.
// A failure of this program's own is one line on standard error and
// status 2.

#include <cstdio>
#include <cstring>
#include <windows.h>

namespace {

int fail(const char* what)
{
    std::fprintf(stderr, "launch: %s failed: error %lu\n", what, GetLastError());
    return 2;
}

HANDLE file(const char* path, DWORD access, DWORD how)
{
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    return CreateFileA(path, access, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, how,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
}

// A window station that is not visible, with a desktop "Default" in it.
bool hidden_station()
{
    HWINSTA station = CreateWindowStationW(L"tally-unseen", 0, WINSTA_ALL_ACCESS, nullptr);
    USEROBJECTFLAGS flags;
    DWORD n;
    if (station == nullptr ||
        !GetUserObjectInformationW(station, UOI_FLAGS, &flags, sizeof flags, &n) ||
        (flags.dwFlags & WSF_VISIBLE) != 0)
        return false;
    HWINSTA own = GetProcessWindowStation();
    bool made = SetProcessWindowStation(station) &&
                CreateDesktopW(L"Default", nullptr, nullptr, 0, GENERIC_ALL, nullptr) != nullptr;
    return SetProcessWindowStation(own) && made;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 5) {
        std::fprintf(stderr, "usage: launch no-window|hidden|station PROGRAM OUT ERR\n");
        return 2;
    }
    STARTUPINFOA si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    DWORD flags = 0;
    char desktop[] = "tally-unseen\\Default";
    if (std::strcmp(argv[1], "no-window") == 0) {
        flags = CREATE_NO_WINDOW;
    } else if (std::strcmp(argv[1], "hidden") == 0) {
        flags = CREATE_NEW_CONSOLE;
        si.dwFlags |= STARTF_USESHOWWINDOW;
        si.wShowWindow = SW_HIDE;
    } else if (std::strcmp(argv[1], "station") == 0) {
        if (!hidden_station())
            return fail("a window station not shown");
        si.lpDesktop = desktop;
    } else {
        std::fprintf(stderr, "launch: no such way: %s\n", argv[1]);
        return 2;
    }
    si.hStdInput = file("NUL", GENERIC_READ, OPEN_EXISTING);
    si.hStdOutput = file(argv[3], GENERIC_WRITE, CREATE_ALWAYS);
    si.hStdError = file(argv[4], GENERIC_WRITE, CREATE_ALWAYS);
    PROCESS_INFORMATION pi;
    if (si.hStdInput == INVALID_HANDLE_VALUE || si.hStdOutput == INVALID_HANDLE_VALUE ||
        si.hStdError == INVALID_HANDLE_VALUE ||
        !CreateProcessA(nullptr, argv[2], nullptr, nullptr, TRUE, flags, nullptr, nullptr, &si,
                        &pi))
        return fail("starting the program");
    DWORD status;
    if (WaitForSingleObject(pi.hProcess, INFINITE) != WAIT_OBJECT_0 ||
        !GetExitCodeProcess(pi.hProcess, &status))
        return fail("waiting for the program");
    return static_cast<int>(status);
}
