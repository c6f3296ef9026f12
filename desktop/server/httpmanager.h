#pragma once
// Sends the post command of a "lumosmartcardpost:" link: the link's parameters, with the local
// command port put in, as a JSON or XML POST to the address that the link names.

#include <QObject>
#include <QString>

#include <chrono>
#include <cstdint>

class QNetworkAccessManager;
class QUrl;

class HTTPManager : public QObject {
    Q_OBJECT

public:
    enum Result : int {
        Sent = 0,      // answered without a network error
        Failed = 1,    // network or HTTP error, or an exception
        TimedOut = 2,  // no answer within the time-out
        NotUsable = 3, // not of the form URL "?" parameters, or an address or name that is refused
    };

    // The most of an answer that is taken: the answer is never read, and a server's acknowledgement,
    // even a whole web page, fits many times over.
    static constexpr qint64 kMaxAnswerSize = 1024 * 1024;

    explicit HTTPManager(QObject* parent = nullptr);
    ~HTTPManager() override = default;

    // Sends the command and returns when it has been answered, has failed or has timed out;
    // runs a local event loop meanwhile. An answer past the cap is a failure, one still arriving
    // at the time-out no answer.
    int sendPostCommand(std::uint16_t port, const QString& command);

    // 30 s unless a test shortens it.
    void setTimeout(std::chrono::milliseconds timeout) { timeout_ = timeout; }

    // An https address, or an http address on the loopback interface.
    static bool isAllowedAddress(const QUrl& url);
    // An XML name without a colon (a name that needs no namespace declaration).
    static bool isXmlName(const QString& name);
    // Only characters that XML 1.0 allows in text.
    static bool isXmlText(const QString& text);

private:
    // Posts the body and waits for the answer, the failure or the time-out.
    int postAndWait(const QUrl& url, const QString& contentType, const QByteArray& body);
    // A redirect is followed only to an address that a post command may name itself.
    static bool followRedirect(const QUrl& target);

    QNetworkAccessManager* networkManager;
    std::chrono::milliseconds timeout_{30000};
};
