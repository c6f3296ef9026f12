#pragma once
// One HTTP/1.1 message: the requests that the local HTTPS servers receive, the answers that the
// forward proxy and the forward-message command read back, and the requests that the
// forward-message command builds. Only messages framed by a content length are understood.

#include <QByteArray>
#include <QMap>
#include <QObject>
#include <QString>

#include <memory>

class QIODevice;

class HttpMessage : public QObject {
    Q_OBJECT

public:
    // 0 for a method word that is not in the table (and for responses).
    using Method = int;
    enum : Method {
        None = 0,
        Options = 1,
        Get = 2,
        Head = 3,
        Post = 4,
        Put = 5,
        Delete = 6,
        Trace = 7,
        Connect = 8
    };

    // Bounds on what a peer may send. A message that exceeds one is refused as invalid, with
    // `error` telling which bound was hit.
    static constexpr qint64 kMaxLineLength = 8 * 1024;
    // Start line, the empty lines before it and the header lines together.
    static constexpr qint64 kMaxHeaderBlockSize = 64 * 1024;
    // The largest Content-Length taken: 101 MiB less one byte, what the SCS server accepts.
    static constexpr qint64 kMaxBodySize = 101 * 1024 * 1024 - 1;

    // Why a read did not give a valid message.
    enum class Error {
        None,
        NoData,              // no whole line arrived
        InvalidStartLine,    // the start line is not a request (or response) line
        IncompleteHeaders,   // the header block did not end before the time-out
        LineTooLong,         // a line longer than kMaxLineLength
        HeaderBlockTooLarge, // more than kMaxHeaderBlockSize before the body
        NegativeContentLength,
        ContentLengthTooLarge, // above kMaxBodySize
        IncompleteBody,        // fewer body bytes than the content length before the time-out
    };

    // Where a reading stands: in the start line and header lines, in the body, done (`valid`), or
    // failed (`error`).
    enum class ReadState { Head, Body, Done, Failed };

    explicit HttpMessage(QObject* parent = nullptr);
    ~HttpMessage() override = default;

    // A complete outgoing request: start line, the headers content-length, content-type and
    // host, and the body.
    static std::unique_ptr<HttpMessage> buildRequest(Method method, const QString& host, unsigned int port,
                                                     const QString& path, const QString& contentType,
                                                     const QByteArray& body);

    // Writes the bytes to the device and waits until every one has left, for a TLS socket the
    // encrypted ones too (not only the plain bytes its TLS layer has taken over), each wait at most
    // timeoutMs; false when a wait ran out (a peer that takes nothing).
    static bool writeAll(QIODevice* device, const QByteArray& bytes, int timeoutMs);

    // Clears the message and reads one message from the device, each wait for new data at most
    // timeoutMs (data that keeps arriving keeps the reader going). The caller tests `valid`. A
    // body larger than maxBodySize (at most kMaxBodySize) is refused with ContentLengthTooLarge
    // before it is read. Nothing after the message is taken from the device.
    void read(QIODevice* device, int timeoutMs, bool request, qint64 maxBodySize = kMaxBodySize);

    // The same reading for a reader that gathers the bytes itself (the servers, as data arrives):
    // startReading, then take the received bytes as they come; each take leaves in `received`
    // what the message does not take yet (a line not whole yet, or what follows the message).
    // A take that ends the head takes no byte of the body: the next one does.
    // When no more data will come, endOfData ends the reading.
    void startReading(bool request, qint64 maxBodySize = kMaxBodySize);
    ReadState take(QByteArray& received);
    ReadState endOfData();
    ReadState readState() const { return state_; }
    // Bytes the body still lacks (0 outside the body).
    qint64 bodyBytesMissing() const;
    // The declared length of the body (0 before the head has ended).
    qint64 declaredBodyLength() const { return contentLength_; }
    // Sets aside memory for the whole declared body at once, so that it does not grow in steps.
    void reserveBody();
    // Why the reading failed, as a reader's error text.
    static QString errorText(Error error);

    // The start line and header lines as read, for a log: the values of Cookie, Set-Cookie,
    // Authorization and Proxy-Authorization, and of every header or request-target parameter
    // whose name holds "session" or "ticket", read "***".
    QString headForLog() const;
    static bool isCredentialName(const QString& name);

    void clear();
    void setHeader(const QString& name, const QString& value);
    QByteArray serializeHeaders() const;

    static Method methodFromName(const QString& name);
    static QString methodName(Method method);

    // Header values by lower-cased name; the map order is the order of the serialised block.
    QMap<QString, QString> headers;
    Method method = None;
    QString methodText;
    QString protocol;
    QString path;
    int statusCode = 0;
    QByteArray rawStartLine;
    QByteArray rawHeaders;
    QByteArray body;
    QString query;
    bool valid = false;
    Error error = Error::None;

private:
    ReadState addHeadLine(const QByteArray& line);
    ReadState lineTooLong();
    void takeHeadLines(QByteArray& received);
    qint64 addBody(const QByteArray& bytes);
    bool parseStartLine(const QByteArray& line, bool request);
    void addStartLine(const QByteArray& line);
    void addHeaderLine(const QByteArray& line);
    void finishHead();
    bool takeFromDevice(QIODevice* device);
    bool takeHeadLines(QIODevice* device);
    ReadState fail(Error reason, const QString& logText);

    ReadState state_ = ReadState::Failed;
    bool requestForm_ = true;
    bool startLineTaken_ = false;
    qint64 maxBodySize_ = kMaxBodySize;
    qint64 contentLength_ = 0;
};
