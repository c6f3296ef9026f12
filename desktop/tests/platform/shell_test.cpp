/*
 * Checks the path reported for the running program and two ways in which ShellExecuteExW refuses a
 * request.
 */
#include "platform/shell.h"

#include <gtest/gtest.h>

#include <QFileInfo>
#include <QString>

#include <unistd.h>

using namespace winapi;

namespace {

TEST(Shell, ModuleFileNameIsTheRunningProgram) {
    WCHAR buffer[4096];
    const DWORD length = GetModuleFileNameW(nullptr, buffer, 4096);
    ASSERT_GT(length, 0u);
    const QString path = QString::fromUtf16(buffer, length);
    EXPECT_EQ(QFileInfo(path).canonicalFilePath(), QFileInfo("/proc/self/exe").canonicalFilePath());

    // Five units hold four characters and the null; a return value equal to the buffer size marks
    // the cut.
    WCHAR small[5];
    EXPECT_EQ(GetModuleFileNameW(nullptr, small, 5), 5u);
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(small[4], u'\0');
    EXPECT_EQ(QString::fromUtf16(small), path.left(4));
}

TEST(Shell, OnlyElevationIsSupported) {
    SHELLEXECUTEINFOW info{};
    info.cbSize = sizeof(info);
    info.lpVerb = u"open";
    info.lpFile = u"/bin/true";
    EXPECT_FALSE(ShellExecuteExW(&info));
    EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED);
    // The structure size is checked before the verb, so the same request now fails with a
    // different error.
    info.cbSize = 0;
    EXPECT_FALSE(ShellExecuteExW(&info));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

} // namespace
