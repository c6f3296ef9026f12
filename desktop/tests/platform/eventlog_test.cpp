/*
 * Tests the Windows-style event log calls, whose records end up as one JSON object per line in a
 * file. One test covers refused sources and a null handle. The other lets several threads report
 * through one shared handle, then reads the file back to see that no record was lost, torn or
 * moved out of its thread's order. The file is read only after the threads have been joined and
 * the source closed.
 */
#include "platform/eventlog.h"
#include "support/testenvironment.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <string>
#include <thread>
#include <vector>

using namespace winapi;

namespace {

TEST(EventLog, RegistrationNeedsALocalNamedSource) {
    EXPECT_EQ(RegisterEventSourceW(u"REMOTE", u"Velmora ID"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED);
    EXPECT_EQ(RegisterEventSourceW(nullptr, u""), nullptr);
    const WCHAR* strings[] = {u"x"};
    EXPECT_FALSE(ReportEventW(nullptr, EVENTLOG_ERROR_TYPE, 0, 1, nullptr, 1, 0, strings, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST(EventLog, RecordsFromManyThreadsStayWhole) {
    // Records left from an earlier run would upset the line count below.
    QFile::remove(eventLogFileName());
    HANDLE source = RegisterEventSourceW(nullptr, u"Velmora ID");
    ASSERT_NE(source, nullptr);
    constexpr int kThreads = 6;
    constexpr int kRecords = 200;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([source, t] {
            for (int i = 0; i < kRecords; ++i) {
                // The line break inside the text has to be escaped in the file; written raw, it
                // would split the record in two.
                const std::u16string first =
                    QStringLiteral("thread %1 record %2\nline two").arg(t).arg(i).toStdU16String();
                // Each thread fills its string with its own letter, thread 2 with "c", so bytes
                // mixed in from another thread show up.
                const std::u16string second = std::u16string(100, char16_t(u'a' + t));
                const WCHAR* strings[] = {first.c_str(), second.c_str()};
                ASSERT_TRUE(ReportEventW(source, EVENTLOG_WARNING_TYPE, 7, 0xC0020100, nullptr, 2, 0, strings,
                                         nullptr));
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_TRUE(DeregisterEventSource(source));

    const QList<QByteArray> lines = testenv::readFile(eventLogFileName()).split('\n');
    // 6 threads with 200 records give 1200 lines; the line break after the last one adds an empty
    // 1201st piece.
    ASSERT_EQ(lines.size(), kThreads * kRecords + 1);
    EXPECT_TRUE(lines.last().isEmpty());
    // Threads may interleave freely, but next[t] demands that the records of thread t appear as 0,
    // 1, 2 and so on.
    std::vector<int> next(kThreads, 0);
    for (int i = 0; i < kThreads * kRecords; ++i) {
        QJsonParseError error{};
        const QJsonObject record = QJsonDocument::fromJson(lines[i], &error).object();
        ASSERT_EQ(error.error, QJsonParseError::NoError) << lines[i].toStdString();
        EXPECT_EQ(record["source"].toString(), "Velmora ID");
        EXPECT_EQ(record["type"].toInt(), EVENTLOG_WARNING_TYPE);
        EXPECT_EQ(record["category"].toInt(), 7);
        // 0xC0020100 is larger than an int can hold, so toInt() would give its default here.
        EXPECT_EQ(record["eventId"].toInteger(), 0xC0020100LL);
        const QJsonArray strings = record["strings"].toArray();
        ASSERT_EQ(strings.size(), 2);
        const QStringList words = strings[0].toString().split(' ');
        const int t = words.value(1).toInt();
        // t comes from the file and indexes next, so it is checked first.
        ASSERT_TRUE(t >= 0 && t < kThreads);
        EXPECT_EQ(strings[0].toString(),
                  QStringLiteral("thread %1 record %2\nline two").arg(t).arg(next[t]++));
        EXPECT_EQ(strings[1].toString(), QString(100, QChar(u'a' + t)));
    }
}

} // namespace
