#pragma once

#include "Card/cardcertificate.h"
#include "dialogs/diagnosticsaccess.h"

#include <QCryptographicHash>
#include <QObject>
#include <QString>
#include <QStringList>

class CardBuffer;
class CertificateManager;

// The diagnostics of the application: a summary that lists only the problems found ("OK" when
// there are none) and a full report of everything gathered, and the card tests of the
// diagnostics and error-report dialogs.
class DiagnosticsHelper : public QObject {
    Q_OBJECT

public:
    // A line store: appending adds one paragraph, the plain text joins them with line feeds.
    class ReportBuffer {
    public:
        void append(const QString& text) { lines_.append(text); }
        void clear() { lines_.clear(); }
        QString toPlainText() const { return lines_.join(u'\n'); }

    private:
        QStringList lines_;
    };

    // The pointers are not owned. The service host name and the DNS server that the name
    // lookup asks directly are the settings "ServiceHostName" and "PublicDnsResolver" of the
    // user settings file.
    DiagnosticsHelper(TrayServerAccess* tray, CardBuffer* cardBuffer, CertificateManager* certificateManager,
                      CardTestEntries* commandInterface);
    ~DiagnosticsHelper() override;

    // Neither a report nor a card test starts while one of them fills the buffers (both keep
    // the event loop running): runDiagnostics then does nothing and a test returns false.
    void runDiagnostics();
    bool isRunning() const { return running_; }
    void certificateChoice();
    void openTestSite();
    bool signatureTest();
    bool loginTest();

    int testHashAlgorithm = QCryptographicHash::Sha256;
    QString testHashAlgorithmName = QStringLiteral("SHA256");

    const QString& registerNumber() const { return registerNumber_; }
    const QString& serviceHostName() const { return serviceHostName_; }
    void setServiceHostName(const QString& name) { serviceHostName_ = name; }
    void setPublicResolver(const QString& address) { publicResolver_ = address; }

    // Registry readers of browserInfo; paths begin with the root key's full name.
    static bool registryKeyExists(const QString& path);
    static QStringList registrySubkeys(const QString& path);
    static QString registryValue(const QString& path, const QString& name);

signals:
    void sendResults(QString result, QString exResult);
    void sendCardCertificate(CardCertificate cert);

private:
    void versionInfo();
    void readersAndCardsInfo();
    void checkServiceDns();
    void httpsCertificateInfo();
    void openPortsInfo();
    void urlProtocolInfo();
    void osInfo();
    void browserInfo();
    void networkTrace();
    // The steps shared by both card tests.
    bool runCardTest(bool signature);
    // True (and a debug log line) while a report or a test runs.
    bool refuseWhileRunning(const char* what);
    void emitResults();

    TrayServerAccess* tray_;
    CardBuffer* cardBuffer_;
    CertificateManager* certificateManager_;
    CardTestEntries* commandInterface_;
    ReportBuffer resultText;
    ReportBuffer exResultText;
    QString registerNumber_;
    bool running_ = false;
    QString serviceHostName_;
    QString publicResolver_;
};
