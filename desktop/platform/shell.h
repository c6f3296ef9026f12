#pragma once
// Stand-ins for the shell services the desktop uses: starting a program with administrator
// rights and the path of the running program.
//
// ShellExecuteExW with the verb "runas" runs the elevation helper with the program and its
// parameters as separate arguments: <helper> <file> <parameter>... and waits for it. The helper
// is the program that the environment variable VELMORA_ELEVATION_HELPER names (default
// "pkexec"). Its exit status 126 means the user dismissed the prompt (ERROR_CANCELLED) and 127
// that the rights were refused (ERROR_ACCESS_DENIED); a helper that cannot be started gives
// ERROR_FILE_NOT_FOUND; any other end counts as started.

#include "platform/wintypes.h"

namespace winapi {

inline constexpr const char* kElevationHelperVariable = "VELMORA_ELEVATION_HELPER";

inline constexpr int SW_HIDE = 0;
inline constexpr int SW_NORMAL = 1;
inline constexpr int SW_SHOWNORMAL = 1;

struct SHELLEXECUTEINFOW {
    DWORD cbSize;
    DWORD fMask;
    void* hwnd;
    const WCHAR* lpVerb;
    const WCHAR* lpFile;
    const WCHAR* lpParameters;
    const WCHAR* lpDirectory;
    int nShow;
    void* hInstApp;
};

// Non-zero on success; otherwise the reason is in GetLastError().
BOOL ShellExecuteExW(SHELLEXECUTEINFOW* info);

// The full path of the running program (from /proc/self/exe) when module is null. Returns the
// number of characters copied without the terminating null; a buffer that is too small gets a
// truncated, terminated path, the result is size and the last error ERROR_INSUFFICIENT_BUFFER;
// 0 on failure.
DWORD GetModuleFileNameW(void* module, WCHAR* buffer, DWORD size);

} // namespace winapi
