#pragma once
// Bounds the wait for one network reply: created as the reply's child, it aborts (mode 0) or
// closes (mode 1) the reply when its timer runs out and ends the caller's event loop.

#include <QBasicTimer>
#include <QEventLoop>
#include <QObject>

#include <cstdint>

class QNetworkReply;

class ReplyTimeout : public QObject {
    Q_OBJECT

public:
    explicit ReplyTimeout(QNetworkReply* reply);
    ~ReplyTimeout() override;

    QEventLoop loop;
    QBasicTimer timer;
    std::int32_t mode = 0;

protected:
    void timerEvent(QTimerEvent* event) override;
};
