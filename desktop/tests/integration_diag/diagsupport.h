#pragma once
// Stand-ins for the tray object and the command interface, a test PKI made with openssl, and
// small TLS listeners on loopback ports.

#include "dialogs/diagnosticsaccess.h"
#include "server/drivermessage.h"

#include <QByteArray>
#include <QList>
#include <QSslCertificate>
#include <QSslServer>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>

class CertificateManager;

namespace diag {

struct FakeTray : TrayServerAccess {
    QList<std::uint16_t> ports;
    // Runs when the report asks for the ports, as an event handled at that point would.
    std::function<void()> during;
    QList<std::uint16_t> commandServerPorts() override {
        if (during) {
            during();
        }
        return ports;
    }
    QString replacePortPlaceholder(const QString& text) override;
};

// Answers every test with the given code and records the calls.
struct FakeTests : CardTestEntries {
    int errorCode = 0;
    QStringList calls;
    std::function<void()> during;
    DriverMessage* signForLoginTest(const QString& registerNumber, const QString& text,
                                    int hashAlgorithm) override;
    DriverMessage* signForSignatureTest(const QString& registerNumber, const QString& text,
                                        int hashAlgorithm) override;
};

// A CA and a server certificate for the host name (DNS and 127.0.0.1), made with openssl in the
// folder: ca.pem, server.pem, server.key.
struct Pki {
    QString folder;
    QString ca() const { return folder + "/ca.pem"; }
    QString certificate() const { return folder + "/server.pem"; }
    QString key() const { return folder + "/server.key"; }
};
Pki makePki(const QString& name, const QString& hostName);
// Makes Qt's default TLS configuration trust the CA (the test program's own process only).
void trustCa(const Pki& pki);

// A TLS listener on a free loopback port that answers every request with 200 and a small JSON
// body.
class TlsListener : public QSslServer {
public:
    explicit TlsListener(const Pki& pki);
    std::uint16_t port() const { return serverPort(); }
    int requests = 0;
};

// A PKCS #12 bundle without a passphrase at the path (data/makebundle.py): a self-signed
// certificate valid from fromDays to untilDays counted from now; returns the certificate.
QSslCertificate makeBundle(const QString& bundle, int fromDays, int untilDays);
// A certificate manager of a closed system (it asks the partner service nothing) whose
// built-in bundle is the given file.
std::unique_ptr<CertificateManager> builtInBundleManager(const QString& bundle);

// A loopback port on which nothing listens.
std::uint16_t closedPort();

// Runs the event loop until the condition holds or the wait (ms) ends.
bool waitFor(const std::function<bool()>& condition, int ms);

} // namespace diag
