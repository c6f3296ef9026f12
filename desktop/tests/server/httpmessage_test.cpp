/*
 * Checks how HttpMessage reads, logs and builds HTTP messages. Most reading checks run from a
 * table: readCases() lists bytes and the expected outcome, and one test sends each entry through a
 * new socket pair, reads it and compares the fields, the log and the bytes left on the device. The
 * order matters there: the log tail is opened before the read, and the leftover is drained only
 * after it. A scripted device replaces the socket where the time-out of each wait must be seen.
 * The remaining tests cover reuse of a message, masking of credentials, the method table, header
 * storage and building a request.
 */
#include "server/httpmessage.h"
#include "support/qtprinters.h"
#include "testhelpers.h"

#include <gtest/gtest.h>

#include <QByteArrayList>
#include <QIODevice>
#include <QList>

#include <optional>

namespace {

using Error = HttpMessage::Error;
using Headers = QMap<QString, QString>;

// Short enough for the cases that end in silence; no case depends on how long it really takes.
constexpr int kSilenceMs = 150;

// Returns what the reader has not consumed. Closing the writer first means nothing more can
// follow, so the loop ends. It can be called once per pair, after the message has been read.
QByteArray drain(servertest::SocketPair& pair) {
    pair.closeWriter();
    // Bytes that already arrived are taken before the first wait, because waitForReadyRead reports
    // only new data and would not announce them again.
    QByteArray rest = pair.reader().readAll();
    while (pair.reader().waitForReadyRead(kSilenceMs)) {
        rest += pair.reader().readAll();
    }
    return rest;
}

// One row of the table: the bytes to send, how to send them, and each expected field. The defaults
// describe a valid request with nothing in it, so a case sets only what differs. A refused case
// must set both valid and error.
struct ReadCase {
    explicit ReadCase(const char* caseName) : name(caseName) {}
    const char* name;
    QByteArray wire;
    // Passed on to read(): true parses the first line as a request, false as a response.
    bool request = true;
    // Closes the writing end before the read starts, so the reader meets the end of the stream
    // instead of silence. The leftover is then not drained.
    bool closeAfterWrite = false;
    bool valid = true;
    Error error = Error::None;
    // Stays None for responses and for refused start lines; methodText holds the word as it was
    // received.
    HttpMessage::Method method = HttpMessage::None;
    QString methodText;
    QString protocol;
    QString path;
    QString query;
    int statusCode = 0;
    Headers headers;
    QByteArray body;
    QByteArray left;           // bytes that stay on the device
    QString logged;            // a text the log must hold; empty: the log gains nothing
    bool stoppedEarly = false; // a bound was hit: what was stored before and left after is not looked at
};

std::vector<ReadCase> readCases() {
    std::vector<ReadCase> cases;
    {
        ReadCase c{"plain request"};
        c.wire = "POST /login HTTP/1.1\r\nHost: a:b\r\nContent-Length: 2\r\n\r\n{}";
        c.method = HttpMessage::Post;
        c.methodText = "POST";
        c.protocol = "HTTP/1.1";
        c.path = "/login";
        c.headers = {{"host", "a:b"}, {"content-length", "2"}};
        c.body = "{}";
        cases.push_back(c);
    }
    {
        // The method is matched without regard to case and methodText keeps "get", while the
        // protocol of a request is stored in upper case.
        ReadCase c{"lower-case method and protocol"};
        c.wire = "get /ping http/1.1\r\n\r\n";
        c.method = HttpMessage::Get;
        c.methodText = "get";
        c.protocol = "HTTP/1.1";
        c.path = "/ping";
        cases.push_back(c);
    }
    {
        ReadCase c{"query split off"};
        c.wire = "GET /ping?x=1 HTTP/1.1\r\n\r\n";
        c.method = HttpMessage::Get;
        c.methodText = "GET";
        c.protocol = "HTTP/1.1";
        c.path = "/ping";
        c.query = "x=1";
        cases.push_back(c);
    }
    {
        // With a '?' present the target is split and decoded: "/a%20b" gives "/a b", "x=%41" gives
        // "x=A", and "#frag" is dropped.
        ReadCase c{"query and fragment, escapes decoded"};
        c.wire = "GET /a%20b?x=%41#frag HTTP/1.1\r\n\r\n";
        c.method = HttpMessage::Get;
        c.methodText = "GET";
        c.protocol = "HTTP/1.1";
        c.path = "/a b";
        c.query = "x=A";
        cases.push_back(c);
    }
    {
        // Without a '?' the target is stored untouched, so here both "%20" and "#b" survive,
        // unlike in the case above.
        ReadCase c{"fragment without query stays in the path"};
        c.wire = "GET /a%20b#b HTTP/1.1\r\n\r\n";
        c.method = HttpMessage::Get;
        c.methodText = "GET";
        c.protocol = "HTTP/1.1";
        c.path = "/a%20b#b";
        cases.push_back(c);
    }
    {
        // The target needs no leading slash: "x" becomes the path as it is.
        ReadCase c{"every method of the table"};
        c.wire = "connect x HTTP/1.0\r\n\r\n";
        c.method = HttpMessage::Connect;
        c.methodText = "connect";
        c.protocol = "HTTP/1.0";
        c.path = "x";
        cases.push_back(c);
    }
    {
        // The three words are stored before the method is refused, so they can be inspected
        // although method stays None. Reading stops after the start line, which leaves the blank
        // line on the device.
        ReadCase c{"method outside the table"};
        c.wire = "FETCH / HTTP/1.1\r\n\r\n";
        c.valid = false;
        c.error = Error::InvalidStartLine;
        c.methodText = "FETCH";
        c.path = "/";
        c.protocol = "HTTP/1.1";
        c.logged = "Http request invalid. Request: FETCH / HTTP/1.1";
        c.left = "\r\n";
        cases.push_back(c);
    }
    {
        // With fewer than three words nothing is stored, not even the method word.
        ReadCase c{"two words only"};
        c.wire = "GET /\r\n\r\n";
        c.valid = false;
        c.error = Error::InvalidStartLine;
        c.logged = "Http request invalid. Request: GET /";
        c.left = "\r\n";
        cases.push_back(c);
    }
    {
        // Text after the status code is no error and has no field of its own here; the method
        // fields stay empty for a response.
        ReadCase c{"response start line"};
        c.wire = "HTTP/1.1 204 No Content\r\nX-Y: z\r\n\r\n";
        c.request = false;
        c.protocol = "HTTP/1.1";
        c.statusCode = 204;
        c.headers = {{"x-y", "z"}};
        cases.push_back(c);
    }
    {
        // A status that does not parse gives 0 and the message is still valid, so callers cannot
        // take valid as proof of a usable status. The protocol keeps its lower case here, unlike
        // that of a request.
        ReadCase c{"response with a status that is not a number"};
        c.wire = "http/1.1 abc\r\n\r\n";
        c.request = false;
        c.protocol = "http/1.1";
        cases.push_back(c);
    }
    {
        ReadCase c{"response of one word"};
        c.wire = "HTTP/1.1\r\n\r\n";
        c.request = false;
        c.valid = false;
        c.error = Error::InvalidStartLine;
        c.logged = "Http request invalid. Request: HTTP/1.1";
        c.left = "\r\n";
        cases.push_back(c);
    }
    {
        // The wire is empty and the peer stays open, so the wait runs out. That is told apart from
        // a bad start line by NoData.
        ReadCase c{"silence gives no log line"};
        c.valid = false;
        c.error = Error::NoData;
        cases.push_back(c);
    }
    {
        // Once some bytes have arrived the error is InvalidStartLine, not NoData. Both empty lines
        // are consumed, so nothing is left.
        ReadCase c{"only empty lines"};
        c.wire = "\r\n\r\n";
        c.valid = false;
        c.error = Error::InvalidStartLine;
        c.logged = "Http request invalid. Request: ";
        cases.push_back(c);
    }
    {
        // A line of blanks alone counts as empty too. The skipped lines still belong to
        // rawStartLine, otherwise the sum of raw parts checked for valid messages would not match
        // the wire.
        ReadCase c{"empty lines before the start line"};
        c.wire = "\r\n  \r\nGET / HTTP/1.1\r\n\r\n";
        c.method = HttpMessage::Get;
        c.methodText = "GET";
        c.protocol = "HTTP/1.1";
        c.path = "/";
        cases.push_back(c);
    }
    {
        // Lines without a colon, without a name or without a value are skipped and do not make the
        // message invalid. For a repeated name the last value wins, so x-a is "2". Only the first
        // colon separates, the value is trimmed, and its case is kept.
        ReadCase c{"odd header lines"};
        c.wire = "GET / HTTP/1.1\r\nNoColon\r\n: value\r\nName:\r\nX-A: 1\r\nx-a: 2\r\n"
                 "X-Case :  MiXed:Value \r\n\r\n";
        c.method = HttpMessage::Get;
        c.methodText = "GET";
        c.protocol = "HTTP/1.1";
        c.path = "/";
        c.headers = {{"x-a", "2"}, {"x-case", "MiXed:Value"}};
        cases.push_back(c);
    }
    {
        // The blank line never comes, so the read gives up after a silent wait. Headers read up to
        // then stay in the message although it is invalid.
        ReadCase c{"header block never ends"};
        c.wire = "GET / HTTP/1.1\r\nHost: x\r\n";
        c.valid = false;
        c.error = Error::IncompleteHeaders;
        c.method = HttpMessage::Get;
        c.methodText = "GET";
        c.protocol = "HTTP/1.1";
        c.path = "/";
        c.headers = {{"host", "x"}};
        c.logged = "Http request invalid. Headers: Host: x";
        cases.push_back(c);
    }
    {
        // The part of the body that did arrive is kept, so body.size() can be smaller than the
        // declared length when valid is false.
        ReadCase c{"body shorter than its length"};
        c.wire = "POST / HTTP/1.1\r\nContent-Length: 5\r\n\r\nabc";
        c.valid = false;
        c.error = Error::IncompleteBody;
        c.method = HttpMessage::Post;
        c.methodText = "POST";
        c.protocol = "HTTP/1.1";
        c.path = "/";
        c.headers = {{"content-length", "5"}};
        c.body = "abc";
        c.logged = "Http request invalid content length. Received 3 of 5 bytes.";
        cases.push_back(c);
    }
    {
        ReadCase c{"peer closes inside the body"};
        c.wire = "POST / HTTP/1.1\r\nContent-Length: 5\r\n\r\nab";
        c.closeAfterWrite = true;
        c.valid = false;
        c.error = Error::IncompleteBody;
        c.method = HttpMessage::Post;
        c.methodText = "POST";
        c.protocol = "HTTP/1.1";
        c.path = "/";
        c.headers = {{"content-length", "5"}};
        c.body = "ab";
        c.logged = "Http request invalid content length. Received 2 of 5 bytes.";
        cases.push_back(c);
    }
    {
        // Leading zeros are accepted and "003" counts as 3, while the header keeps its text. The
        // bytes after the third one must stay on the device, as they belong to whatever follows.
        ReadCase c{"body cut to the content length"};
        c.wire = "POST / HTTP/1.1\r\nContent-Length: 003\r\n\r\nabcdef";
        c.method = HttpMessage::Post;
        c.methodText = "POST";
        c.protocol = "HTTP/1.1";
        c.path = "/";
        c.headers = {{"content-length", "003"}};
        c.body = "abc";
        c.left = "def";
        cases.push_back(c);
    }
    // None of these gives a usable length, so no body is read and "xyz" stays on the device. "-0"
    // belongs here because its value is not below zero.
    for (const char* length : {"abc", "0x10", "", "+", "-0"}) {
        ReadCase c{"content length read as 0"};
        c.wire = QByteArray("POST / HTTP/1.1\r\nContent-Length: ") + length + "\r\n\r\nxyz";
        c.method = HttpMessage::Post;
        c.methodText = "POST";
        c.protocol = "HTTP/1.1";
        c.path = "/";
        // A header with an empty value is not stored, so for "" the expected map stays empty.
        if (QByteArray(length).size() > 0) {
            c.headers = {{"content-length", length}};
        }
        c.left = "xyz";
        cases.push_back(c);
    }
    {
        ReadCase c{"no content length"};
        c.wire = "POST / HTTP/1.1\r\n\r\nxyz";
        c.method = HttpMessage::Post;
        c.methodText = "POST";
        c.protocol = "HTTP/1.1";
        c.path = "/";
        c.left = "xyz";
        cases.push_back(c);
    }
    {
        // The refusal comes after the headers were stored but before any body byte is taken, hence
        // "xyz" is left over.
        ReadCase c{"negative content length refused before the body"};
        c.wire = "POST / HTTP/1.1\r\nContent-Length: -1\r\n\r\nxyz";
        c.valid = false;
        c.error = Error::NegativeContentLength;
        c.method = HttpMessage::Post;
        c.methodText = "POST";
        c.protocol = "HTTP/1.1";
        c.path = "/";
        c.headers = {{"content-length", "-1"}};
        c.left = "xyz";
        c.logged = "Http request invalid. Negative content length: -1";
        cases.push_back(c);
    }
    // The first value is one above the limit, the second is one above the largest 32-bit signed
    // integer, and the third does not fit in 64 bits. A number that overflows must count as too
    // large, not wrap round or fall back to 0.
    for (const char* length : {"105906176", "2147483648", "99999999999999999999999999"}) {
        ReadCase c{"content length above the limit refused before the body"};
        c.wire = QByteArray("POST / HTTP/1.1\r\nContent-Length: ") + length + "\r\n\r\nxyz";
        c.valid = false;
        c.error = Error::ContentLengthTooLarge;
        c.method = HttpMessage::Post;
        c.methodText = "POST";
        c.protocol = "HTTP/1.1";
        c.path = "/";
        c.headers = {{"content-length", length}};
        c.left = "xyz";
        // The log quotes the length as received, so even the value that fits no integer type
        // appears digit for digit.
        c.logged =
            QStringLiteral("Http request invalid. Content length %1 is above the limit of 105906175 bytes.")
                .arg(QString::fromLatin1(length));
        cases.push_back(c);
    }
    {
        // The limit itself is allowed: the read goes on to the body and fails only because 3 bytes
        // came, which shows as IncompleteBody instead of ContentLengthTooLarge.
        ReadCase c{"content length at the limit is read"};
        c.wire = "POST / HTTP/1.1\r\nContent-Length: 105906175\r\n\r\nxyz";
        c.valid = false;
        c.error = Error::IncompleteBody;
        c.method = HttpMessage::Post;
        c.methodText = "POST";
        c.protocol = "HTTP/1.1";
        c.path = "/";
        c.headers = {{"content-length", "105906175"}};
        c.body = "xyz";
        c.logged = "Http request invalid content length. Received 3 of 105906175 bytes.";
        cases.push_back(c);
    }
    {
        // The line is 8208 bytes with its CRLF: 5 before the filler, 8192 of filler, 9 after it
        // and 2 for the line end. Nothing of it is stored.
        ReadCase c{"start line too long"};
        c.stoppedEarly = true;
        c.wire = "GET /" + QByteArray(int(HttpMessage::kMaxLineLength), 'a') + " HTTP/1.1\r\n\r\n";
        c.valid = false;
        c.error = Error::LineTooLong;
        c.logged = "Http request invalid. A line is longer than 8192 bytes.";
        cases.push_back(c);
    }
    {
        // The bound has to apply while bytes arrive: with no line end to find, 8197 bytes are
        // enough for LineTooLong, and the read does not end as mere silence.
        ReadCase c{"line without an end"};
        c.stoppedEarly = true;
        c.wire = "GET /" + QByteArray(int(HttpMessage::kMaxLineLength), 'a');
        c.valid = false;
        c.error = Error::LineTooLong;
        c.logged = "Http request invalid. A line is longer than 8192 bytes.";
        cases.push_back(c);
    }
    {
        // The start line was already accepted, so its fields are filled in although the message is
        // refused.
        ReadCase c{"header line too long"};
        c.stoppedEarly = true;
        c.wire = "GET / HTTP/1.1\r\nX: " + QByteArray(int(HttpMessage::kMaxLineLength), 'v') + "\r\n\r\n";
        c.valid = false;
        c.error = Error::LineTooLong;
        c.method = HttpMessage::Get;
        c.methodText = "GET";
        c.protocol = "HTTP/1.1";
        c.path = "/";
        c.logged = "Http request invalid. A line is longer than 8192 bytes.";
        cases.push_back(c);
    }
    {
        ReadCase c{"line at the length limit"};
        // "X: " takes 3 bytes and CRLF takes 2, so 8187 bytes of value make a line of exactly
        // 8192. The limit therefore includes the line end, and a line that just reaches it is
        // accepted.
        const QByteArray value(int(HttpMessage::kMaxLineLength) - 5, 'v');
        c.wire = "GET / HTTP/1.1\r\nX: " + value + "\r\n\r\n";
        c.method = HttpMessage::Get;
        c.methodText = "GET";
        c.protocol = "HTTP/1.1";
        c.path = "/";
        c.headers = {{"x", QString::fromLatin1(value)}};
        cases.push_back(c);
    }
    {
        ReadCase c{"too many header lines"};
        c.stoppedEarly = true;
        QByteArray wire = "GET / HTTP/1.1\r\n";
        // Each line has 87 to 89 bytes, far below the line limit, but together they make 88890
        // bytes, which is above the 65536 allowed for the block.
        for (int i = 0; i < 1000; ++i) {
            wire += "X-" + QByteArray::number(i) + ": " + QByteArray(80, 'h') + "\r\n";
        }
        c.wire = wire + "\r\n";
        c.valid = false;
        c.error = Error::HeaderBlockTooLarge;
        c.method = HttpMessage::Get;
        c.methodText = "GET";
        c.protocol = "HTTP/1.1";
        c.path = "/";
        c.logged = "Http request invalid. Header block is larger than 65536 bytes.";
        cases.push_back(c);
    }
    {
        ReadCase c{"endless empty lines before the start line"};
        c.stoppedEarly = true;
        QByteArray wire;
        // 40000 empty lines are 80000 bytes. Skipped lines count towards the block bound,
        // otherwise a peer could keep the reader busy without ever sending a start line.
        for (int i = 0; i < 40000; ++i) {
            wire += "\r\n";
        }
        c.wire = wire;
        c.valid = false;
        c.error = Error::HeaderBlockTooLarge;
        c.logged = "Http request invalid. Header block is larger than 65536 bytes.";
        cases.push_back(c);
    }
    return cases;
}

// Runs each row on its own socket pair, so bytes left by one case cannot reach the next.
TEST(HttpMessage, ReadsOverASocketPair) {
    for (const ReadCase& c : readCases()) {
        SCOPED_TRACE(c.name);
        servertest::SocketPair pair;
        // Opened before the read, so that text() covers the lines this case produces.
        const servertest::LogTail log;
        pair.write(c.wire);
        if (c.closeAfterWrite) {
            pair.closeWriter();
        }
        HttpMessage message;
        message.read(&pair.reader(), kSilenceMs, c.request);

        EXPECT_EQ(message.valid, c.valid);
        EXPECT_EQ(message.error, c.error);
        EXPECT_EQ(message.method, c.method);
        EXPECT_EQ(message.methodText, c.methodText);
        EXPECT_EQ(message.protocol, c.protocol);
        EXPECT_EQ(message.path, c.path);
        EXPECT_EQ(message.query, c.query);
        EXPECT_EQ(message.statusCode, c.statusCode);
        if (!c.stoppedEarly) {
            EXPECT_EQ(message.headers, c.headers);
        }
        // Compared for the cases stopped early as well: a message refused in its head must have no
        // body.
        EXPECT_EQ(message.body, c.body);
        // For a valid message each received byte is either in one of the raw parts or still on the
        // device, in order, with none lost or doubled. With "abcdef" and length 3, the body "abc"
        // and the leftover "def" complete the wire.
        if (c.valid) {
            EXPECT_EQ(message.rawStartLine + message.rawHeaders + message.body + c.left, c.wire);
        }
        // Skipped after an early close because drain() closes the writer itself, and after a bound
        // was hit because the amount read by then is not fixed.
        if (!c.closeAfterWrite && !c.stoppedEarly) {
            EXPECT_EQ(drain(pair), c.left);
        }
        // An empty expectation is strict: a single log line from a good message fails the case.
        if (c.logged.isEmpty()) {
            EXPECT_EQ(log.text(), QString());
        } else {
            // The failure output is cut to 300 characters, since a logged header block can be very
            // long.
            EXPECT_TRUE(log.text().contains(c.logged)) << log.text().left(300).toStdString();
        }
    }
}

// The raw buffers keep what parsing drops: the empty line before the start line, the header line
// without a colon, and the blank line that ends the block.
TEST(HttpMessage, RawBuffersHoldTheLinesAsRead) {
    servertest::SocketPair pair;
    pair.write("\r\nGET / HTTP/1.1\r\nA: 1\r\nbad\r\n\r\n");
    HttpMessage message;
    message.read(&pair.reader(), kSilenceMs, true);
    ASSERT_TRUE(message.valid);
    EXPECT_EQ(message.rawStartLine, QByteArray("\r\nGET / HTTP/1.1\r\n"));
    EXPECT_EQ(message.rawHeaders, QByteArray("A: 1\r\nbad\r\n\r\n"));
}

TEST(HttpMessage, ReadClearsAnEarlierMessage) {
    servertest::SocketPair pair;
    // The body is the single byte "z" and the second request follows directly. If the first read
    // took one byte too many, the second would lose the start of its method.
    pair.write("POST /a?q=1 HTTP/1.1\r\nContent-Length: 1\r\nX: y\r\n\r\nzGET /b HTTP/1.1\r\n\r\n");
    HttpMessage message;
    message.read(&pair.reader(), kSilenceMs, true);
    ASSERT_TRUE(message.valid);
    // Reads into the same object, so the query, headers and body of the first message would show
    // if they were not reset.
    message.read(&pair.reader(), kSilenceMs, true);
    ASSERT_TRUE(message.valid);
    EXPECT_EQ(message.path, QString("/b"));
    EXPECT_EQ(message.query, QString());
    EXPECT_TRUE(message.headers.isEmpty());
    EXPECT_TRUE(message.body.isEmpty());
}

// A device that hands out one chunk per wait and records the time-out of every wait.
class ScriptedDevice : public QIODevice {
public:
    // Unbuffered stops QIODevice from reading ahead into a buffer of its own, so bytes stay in
    // buffer_ until the reader asks for them.
    explicit ScriptedDevice(QByteArrayList chunks) : chunks_(std::move(chunks)) {
        open(QIODevice::ReadOnly | QIODevice::Unbuffered);
    }
    bool isSequential() const override { return true; }
    // The base class part adds bytes QIODevice may hold itself, for example after a peek.
    qint64 bytesAvailable() const override { return buffer_.size() + QIODevice::bytesAvailable(); }
    bool canReadLine() const override { return buffer_.contains('\n') || QIODevice::canReadLine(); }
    // Never sleeps: it delivers the next chunk or reports a time-out at once. The wait is recorded
    // before the check for chunks, so a needless wait after the last chunk is counted too.
    bool waitForReadyRead(int msecs) override {
        waits.append(msecs);
        if (chunks_.isEmpty()) {
            return false;
        }
        buffer_ += chunks_.takeFirst();
        return true;
    }
    QList<int> waits;

protected:
    // Hands out at most what has been delivered so far. With an empty buffer it returns 0, which
    // for a sequential device means no data at present; -1 would signal an end or an error.
    qint64 readData(char* data, qint64 maxSize) override {
        const qint64 n = std::min<qint64>(maxSize, buffer_.size());
        std::memcpy(data, buffer_.constData(), size_t(n));
        buffer_.remove(0, n);
        return n;
    }
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    QByteArrayList chunks_;
    QByteArray buffer_;
};

TEST(HttpMessage, TheTimeOutBoundsEachWaitNotTheWholeMessage) {
    // A device that hands out one byte per wait: every wait is given the whole time-out, however
    // long the message has taken so far, and the message is read to its end.
    const QByteArray wire = "POST /sign HTTP/1.1\r\nContent-Length: 40\r\n\r\n" + QByteArray(40, 'b');
    QByteArrayList chunks;
    for (char byte : wire) {
        chunks.append(QByteArray(1, byte));
    }
    ScriptedDevice device(chunks);
    HttpMessage message;
    // 1234 is only recorded, never waited for, so an unusual value costs no time and is easy to
    // recognise in the list.
    message.read(&device, 1234, true);
    ASSERT_TRUE(message.valid);
    EXPECT_EQ(message.body, QByteArray(40, 'b'));
    // The wire has 83 bytes, so 83 waits are expected: one for each byte, and none after the last
    // byte of the body.
    EXPECT_EQ(device.waits.size(), wire.size());
    EXPECT_EQ(device.waits, QList<int>(device.waits.size(), 1234));
}

TEST(HttpMessage, TheLogFormOfAHeadMasksCredentials) {
    struct Case {
        QByteArray line; // a start line or a header line, as received
        QString logged;
    };
    // Values are masked by the name they belong to, in query parameters and in the ";jsessionid="
    // path form, whatever the case of the name. The words "session" and "ticket" as values stay
    // visible, and names keep their spelling, escapes included.
    const QList<Case> startLines = {
        {"GET /ping?sessionid=S1&x=1 HTTP/1.1", "GET /ping?sessionid=***&x=1 HTTP/1.1"},
        {"GET /a;jsessionid=S2?q=1 HTTP/1.1", "GET /a;jsessionid=***?q=1 HTTP/1.1"},
        {"GET /ping?Login_Ticket=S3 HTTP/1.1", "GET /ping?Login_Ticket=*** HTTP/1.1"},
        {"GET /ping?my%5Fsession=S4 HTTP/1.1", "GET /ping?my%5Fsession=*** HTTP/1.1"},
        {"GET /ping?x=session&y=ticket HTTP/1.1", "GET /ping?x=session&y=ticket HTTP/1.1"},
        {"POST /login HTTP/1.1", "POST /login HTTP/1.1"},
    };
    for (const Case& c : startLines) {
        servertest::SocketPair pair;
        pair.write(c.line + "\r\n\r\n");
        HttpMessage message;
        message.read(&pair.reader(), kSilenceMs, true);
        ASSERT_TRUE(message.valid) << c.line.toStdString();
        EXPECT_EQ(message.headForLog(), c.logged + "\r\n\r\n") << c.line.toStdString();
    }
    // The whole value is replaced, so the harmless "theme=dark" disappears along with the cookie.
    // "X-Token" stays readable, while names containing "session" or "ticket" are masked.
    const QList<Case> headerLines = {
        {"Cookie: sid=S5; theme=dark", "Cookie: ***"},
        {"set-cookie: sid=S6", "set-cookie: ***"},
        {"Authorization: Bearer S7", "Authorization: ***"},
        {"Proxy-Authorization: Basic S8", "Proxy-Authorization: ***"},
        {"X-Session-Token: S9", "X-Session-Token: ***"},
        {"X-TICKET: S10", "X-TICKET: ***"},
        {"Content-Type: application/json", "Content-Type: application/json"},
        {"X-Token: visible", "X-Token: visible"},
    };
    for (const Case& c : headerLines) {
        servertest::SocketPair pair;
        pair.write("GET / HTTP/1.1\r\n" + c.line + "\r\n\r\n");
        HttpMessage message;
        message.read(&pair.reader(), kSilenceMs, true);
        ASSERT_TRUE(message.valid) << c.line.toStdString();
        EXPECT_EQ(message.headForLog(), "GET / HTTP/1.1\r\n" + c.logged + "\r\n\r\n") << c.line.toStdString();
    }
    // The log line of a header block that never ends masks them too.
    servertest::SocketPair pair;
    const servertest::LogTail log;
    pair.write("GET /x?ticket=S11 HTTP/1.1\r\nCookie: S12\r\nHost: h\r\n");
    HttpMessage message;
    message.read(&pair.reader(), kSilenceMs, true);
    EXPECT_EQ(message.error, Error::IncompleteHeaders);
    EXPECT_TRUE(log.text().contains("Http request invalid. Headers: Cookie: ***"))
        << log.text().toStdString();
    // Looks for the value itself, so a copy of it anywhere else in the log would fail as well.
    EXPECT_FALSE(log.text().contains("S12")) << log.text().toStdString();
}

// The position in the list is the enum value, so the order must match the enum, with None and its
// empty name at 0.
TEST(HttpMessage, MethodTable) {
    const QStringList names{"", "OPTIONS", "GET", "HEAD", "POST", "PUT", "DELETE", "TRACE", "CONNECT"};
    for (int value = 0; value < names.size(); ++value) {
        EXPECT_EQ(HttpMessage::methodName(value), names[value]);
        // 0 is left out because it is also the answer for an unknown name; the empty name is
        // checked separately below.
        if (value > 0) {
            EXPECT_EQ(HttpMessage::methodFromName(names[value].toLower()), value);
        }
    }
    // 9 is the first value past the table. Values outside it on either side give an empty name.
    EXPECT_EQ(HttpMessage::methodName(9), QString());
    EXPECT_EQ(HttpMessage::methodName(-1), QString());
    EXPECT_EQ(HttpMessage::methodFromName("PATCH"), 0);
    EXPECT_EQ(HttpMessage::methodFromName(""), 0);
    EXPECT_EQ(HttpMessage::methodFromName("Post"), HttpMessage::Post);
}

TEST(HttpMessage, SetHeaderLowerCasesAndReplaces) {
    HttpMessage message;
    message.setHeader("X-Token", "A");
    message.setHeader("x-token", "B");
    message.setHeader("Accept", "Text/Plain");
    EXPECT_EQ(message.headers, (Headers{{"accept", "Text/Plain"}, {"x-token", "B"}}));
    // Names come out in alphabetical order because QMap sorts its keys, whatever the order of the
    // setHeader calls.
    EXPECT_EQ(message.serializeHeaders(), QByteArray("accept: Text/Plain\r\nx-token: B\r\n\r\n"));
    // Without headers the blank line is still written, since it is what ends the block for the
    // reader.
    EXPECT_EQ(HttpMessage().serializeHeaders(), QByteArray("\r\n"));
}

TEST(HttpMessage, BuildsARequest) {
    const auto message = HttpMessage::buildRequest(HttpMessage::Post, "partner.example", 443, "/api/x",
                                                   "application/json", "{}");
    ASSERT_TRUE(message);
    // Without a QObject parent no other object deletes the message.
    EXPECT_EQ(message->parent(), nullptr);
    EXPECT_TRUE(message->valid);
    EXPECT_EQ(message->methodText, QString("POST"));
    EXPECT_EQ(message->protocol, QString("HTTP/1.1"));
    EXPECT_EQ(message->statusCode, 0);
    // The three raw parts in this order are what goes on the wire. The length 2 is the size of
    // "{}", and the host header carries the port even when it is 443.
    EXPECT_EQ(message->rawStartLine + message->rawHeaders + message->body,
              QByteArray("POST /api/x HTTP/1.1\r\n"
                         "content-length: 2\r\n"
                         "content-type: application/json\r\n"
                         "host: partner.example:443\r\n"
                         "\r\n"
                         "{}"));

    // What it builds reads back as the same request.
    servertest::SocketPair pair;
    pair.write(message->rawStartLine + message->rawHeaders + message->body);
    HttpMessage read;
    read.read(&pair.reader(), kSilenceMs, true);
    ASSERT_TRUE(read.valid);
    EXPECT_EQ(read.headers, message->headers);
    EXPECT_EQ(read.body, message->body);
    EXPECT_EQ(read.path, message->path);
}

TEST(HttpMessage, BuildingWithoutAMethodIsInvalid) {
    // A message is still returned, not null, so callers have to look at valid. The empty method
    // name leaves the start line beginning with a space.
    const auto message = HttpMessage::buildRequest(HttpMessage::None, "h", 1, "/", "text/plain", "");
    EXPECT_FALSE(message->valid);
    EXPECT_EQ(message->rawStartLine, QByteArray(" / HTTP/1.1\r\n"));
}

} // namespace
