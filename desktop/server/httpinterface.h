#pragma once
// The object behind the local HTTPS command interface: the command servers hand every request
// body to one of its handlers and write back what the handler returns. It carries what the
// handlers share (version and operating-system texts, the port of the server handling the
// current request, the language last asked for, the card buffer, the card-status notifications
// and the certificate manager) and the process-wide busy lock of card operations.

#include "core/versionnumber.h"
#include "server/commandparameters.h"
#include "server/drivermessage.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QObject>
#include <QString>

#include <cstdint>

class CardBuffer;
class CertificateManager;
class CertificateQuery;
class SmartCardObserver;

class HttpInterface : public QObject {
    Q_OBJECT

public:
    HttpInterface(CertificateManager* certificateManager, CardBuffer* cardBuffer,
                  SmartCardObserver* smartCardObserver, QObject* parent = nullptr);
    ~HttpInterface() override;

    void setLanguage(const QString& language);
    void setServerPort(std::int32_t port) { serverPort = port; }
    std::int32_t currentServerPort() const { return serverPort; }
    const QString& currentLanguage() const { return language; }

    // Handlers: the request body in, the answer body out. A parser's failure leaves them as
    // SCException.
    QByteArray notOwnerResponse(const QByteArray& body);
    QByteArray login(const QByteArray& body);
    QByteArray sign(const QByteArray& body);
    QByteArray nfcLogin(const QByteArray& body);
    QByteArray ping(const QByteArray& body);
    QByteArray pingCard(const QByteArray& body);
    QByteArray getCards(const QByteArray& body);
    QByteArray activate(const QByteArray& body);
    QByteArray versionInfo(const QByteArray& body);
    QByteArray forwardMessage(const QByteArray& body);

    DriverMessage processLoginRequest(const CommandParameters& parameters);
    DriverMessage cardLogin(const CommandParameters& parameters, bool isSign, const QString& systemInfo);
    void waitForReaderAndCard(bool isSign);
    bool retryLogin(const QByteArray& data, const CertificateQuery& query, QString& pin,
                    const QString& description, int timeoutSeconds,
                    QCryptographicHash::Algorithm hashAlgorithm, const QString& message,
                    CardCertificate& certificate, QByteArray& signature, QString& readerName,
                    QString& readerMode, QByteArray& signedInfo);
    DriverMessage askPassword(const CommandParameters& parameters);

    DriverMessage federatedLogin(const CommandParameters& parameters);
    DriverMessage federatedSign(const CommandParameters& parameters);

    // Diagnostics: a login (PIN1) or signature (PIN2) with the holder's card; the caller owns the
    // record.
    DriverMessage* signForLoginTest(const QString& regNumber, const QString& text, int hashAlgorithm);
    DriverMessage* signForSignatureTest(const QString& regNumber, const QString& text, int hashAlgorithm);

    // The system-information text of a login: one-line JSON with the four values escaped by the
    // JSON writer and an empty "CardReaderModel" for the card buffer to fill.
    static QString systemInformationText(const QString& version, const QString& computerName,
                                         const QString& userName, const QString& remoteClientName);
    // The user's name (USERNAME, else USER) and the remote client's name (none here).
    static QString userName();
    static QString remoteClientName();

    // The milliseconds of a request's "Timeout" (seconds, 30 when absent or not a whole number),
    // kept within 1 s and kMaxTimeoutSeconds so that no wait is unbounded.
    static int timeoutMs(const QJsonValue& timeout);
    static constexpr int kMaxTimeoutSeconds = 600;

    // Each federated server request waits this long (15000 ms unless a test shortens it).
    void setFederatedTimeout(int milliseconds) { federatedTimeoutMs = milliseconds; }
    // The most of a forwarded message's answer that is read.
    static constexpr qint64 kMaxForwardAnswer = 16 * 1024 * 1024;

    // Whether a card operation holds the busy lock (for tests and the tray).
    static bool cardOperationInProgress();

signals:
    void LanguageChanged(QString language);
    void nfcTimeoutChanged(int seconds);

public slots:
    void activateCard();
    void changePin1();
    void changePin2();
    void unlockPin1();
    void unlockPin2();

private:
    DriverMessage federated(const CommandParameters& parameters, bool isSign);
    DriverMessage signForTest(int kind, const QString& regNumber, const QString& text, int hashAlgorithm);
    QString serverCertificateNotice(bool isSign) const;
    template <class Work>
    void runSlot(Work work);

    CardBuffer* cardBuffer;
    SmartCardObserver* smartCardObserver;
    VersionNumber version;
    QString osVersion;
    QString osVersionCode;
    QString language;
    std::int32_t serverPort = 0;
    CertificateManager* certificateManager;
    int federatedTimeoutMs = 15000;
};
