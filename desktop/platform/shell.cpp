/*
 * Runs a program through an elevation helper and finds the path of the running executable,
 * reporting failures through the last error. ShellExecuteExW turns the wide texts into Qt strings,
 * starts the helper and blocks the calling thread until it ends. GetModuleFileNameW reads the link
 * in /proc and copies it out as UTF-16.
 */
#include "platform/shell.h"
#include "platform/widetext.h"

#include <QFile>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <cstring>
#include <unistd.h>

namespace winapi {

BOOL ShellExecuteExW(SHELLEXECUTEINFOW* info) {
    if (info == nullptr || info->cbSize != sizeof(SHELLEXECUTEINFOW) || info->lpFile == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // A null verb becomes an empty text and so ends here too, as not supported.
    if (fromWide(info->lpVerb) != QLatin1String("runas")) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return 0;
    }
    QString helper = qEnvironmentVariable(kElevationHelperVariable);
    // A variable that is set but empty is treated like an unset one.
    if (helper.isEmpty()) {
        helper = QStringLiteral("pkexec");
    }
    // Parameters are our own switches; they are split the way a command line would be and
    // handed over as separate arguments, never through a shell.
    QStringList arguments{fromWide(info->lpFile)};
    // Quotes keep a parameter together: --name "a b" gives the two arguments --name and a b. Null
    // parameters add no argument.
    arguments += QProcess::splitCommand(fromWide(info->lpParameters));

    QProcess process;
    process.setProgram(helper);
    process.setArguments(arguments);
    if (info->lpDirectory != nullptr) {
        process.setWorkingDirectory(fromWide(info->lpDirectory));
    }
    process.setProcessChannelMode(QProcess::ForwardedChannels);
    process.start();
    if (!process.waitForStarted(-1)) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return 0;
    }
    process.waitForFinished(-1);
    // The exit code means something only after a normal exit, so a helper that crashed is not
    // checked for 126 or 127 and counts as started.
    if (process.exitStatus() == QProcess::NormalExit) {
        if (process.exitCode() == 126) {
            SetLastError(ERROR_CANCELLED);
            return 0;
        }
        if (process.exitCode() == 127) {
            SetLastError(ERROR_ACCESS_DENIED);
            return 0;
        }
    }
    return 1;
}

DWORD GetModuleFileNameW(void* module, WCHAR* buffer, DWORD size) {
    if (module != nullptr || buffer == nullptr || size == 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    char target[4096];
    // readlink adds no terminating null, which is why the length is passed on explicitly below.
    const ssize_t length = ::readlink("/proc/self/exe", target, sizeof(target) - 1);
    if (length <= 0) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return 0;
    }
    const QString path = QFile::decodeName(QByteArray(target, qsizetype(length)));
    const DWORD count = DWORD(path.size());
    // Equality is already too small, because the terminating null needs a place. A path of 10
    // characters with size 10 is cut to 9 and returns 10; with size 11 it fits and also returns
    // 10. Only the last error tells the two apart, so the success path sets it as well.
    if (count >= size) {
        std::memcpy(buffer, path.utf16(), (size - 1) * sizeof(WCHAR));
        buffer[size - 1] = u'\0';
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return size;
    }
    std::memcpy(buffer, path.utf16(), count * sizeof(WCHAR));
    buffer[count] = u'\0';
    SetLastError(ERROR_SUCCESS);
    return count;
}

} // namespace winapi
