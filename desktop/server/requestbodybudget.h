#pragma once
// The memory that the local servers grant to request bodies, across all their connections at
// once. A connection reserves its body's declared length before it reads a byte of it, and gives
// it back when the request has been served or the connection ends; a body that does not fit
// waits, unread, until others have given theirs back.
//
// The bound admits the largest body any server takes (101 MiB less one byte) with room beside it
// for the ordinary small requests; the main thread serves one request at a time, so a second
// large body read ahead would only wait in memory.

#include <QObject>

class RequestBodyBudget : public QObject {
    Q_OBJECT

public:
    static constexpr qint64 kTotalBytes = 128 * 1024 * 1024;

    // The process's one budget (main thread).
    static RequestBodyBudget& instance();

    // Reserves the bytes when they fit beside those reserved now.
    bool reserve(qint64 bytes);
    void giveBack(qint64 bytes);
    qint64 reserved() const { return reserved_; }

signals:
    // Bytes were given back: waiting bodies may fit now.
    void givenBack();

private:
    RequestBodyBudget() = default;

    qint64 reserved_ = 0;
};
