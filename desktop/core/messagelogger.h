#pragma once

#include "platform/wintypes.h"

#include <QDateTime>
#include <QFile>
#include <QMutex>
#include <QObject>
#include <QString>
#include <QtGlobal>

#include <functional>

// The application's log: time-stamped lines appended to the file that the setting ErrorlogPath
// names, error lines also to the event log, and Qt's own messages through messageHandler.
// Written only when AllowLogging is on; debug lines only with DebugLog.
class MessageLogger : public QObject {
    Q_OBJECT

public:
    enum Level : int { Debug = 0, Information = 1, Warning = 2, Error = 3 };
    using Clock = std::function<QDateTime()>;

    // The process-wide logger, created on first use and never destroyed.
    static MessageLogger* instance();

    // Opens (or falls back to the default) log file and registers the event source.
    // Only instance() and tests construct a logger.
    explicit MessageLogger(const QString& path, QObject* parent = nullptr);
    ~MessageLogger() override;

    void log(const QString& message, int level, bool timeStamp = true);
    QString fileName() const;
    // The part of the file after the first line of yesterday or today.
    QString readAll();

    static void messageHandler(QtMsgType type, const QMessageLogContext& context, const QString& message);

    // The source of the local time of time stamps and of readAll's dates.
    void setClock(Clock clock);

private:
    QFile file_;
    winapi::HANDLE eventSource_ = nullptr;
    mutable QMutex mutex_;
    Clock clock_;
};

// Routes Qt's messages into the logger.
void installMessageHandler();

// Shorthands for a time-stamped line of the application's log at a level.
namespace logs {
inline void log(const QString& text, int level) {
    MessageLogger::instance()->log(text, level, true);
}
inline void debug(const QString& text) {
    log(text, MessageLogger::Debug);
}
inline void information(const QString& text) {
    log(text, MessageLogger::Information);
}
inline void warning(const QString& text) {
    log(text, MessageLogger::Warning);
}
inline void error(const QString& text) {
    log(text, MessageLogger::Error);
}
} // namespace logs
