/*
 * Runs the making, trusting, serving and removal of a local CA and its loopback server
 * certificate, and checks the results from outside through openssl, the folder behind the root
 * store and the log. The fixture clears the data folder, the root store and the machine registry
 * hive, then provisions a fresh passphrase. generateLocalCa() writes the CA file and the bundle,
 * and the tests compare the thumbprints in the store with those that
 * localca::addedRootThumbprints() reports. SCSServerIdentity reads the same files back, in the
 * last test for a live TLS server. newLog() returns what was logged since its previous call, so
 * its calls also divide a test into stages.
 */
#include "SCSInterface/localca.h"
#include "SCSInterface/scsprovisioning.h"
#include "SCSInterface/scsserveridentity.h"
#include "core/messagelogger.h"
#include "core/settings.h"
#include "platform/certstore.h"
#include "platform/registry.h"
#include "softwaresigner.h"
#include "support/testcertificates.h"
#include "support/testenvironment.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSslConfiguration>
#include <QSslServer>
#include <QStandardPaths>
#include <QTcpSocket>

#include <openssl/pem.h>

#include <sys/stat.h>

namespace localca_test {

struct ToolResult {
    int exitCode = -1;
    QByteArray output;
};

// The passphrase travels in the environment variable BUNDLE_PASS, which the pkcs12 calls name as
// env:BUNDLE_PASS. It therefore stays out of the argument list.
ToolResult runOpenssl(const QStringList& arguments, const QString& passphrase = {}) {
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("BUNDLE_PASS", passphrase);
    process.setProcessEnvironment(environment);
    process.start(QStringLiteral("openssl"), arguments);
    process.waitForFinished(60000);
    // exitCode() has no meaning after a crash, so a crashed openssl is reported as -1 and cannot
    // pass for success.
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1, process.readAll()};
}

QString rootFolder() {
    return winapi::certificateStoreFolder(winapi::CERT_SYSTEM_STORE_LOCAL_MACHINE, "ROOT");
}

// The store keeps one file per certificate, named by thumbprint, so cutting the four characters of
// ".cer" leaves the thumbprint. The list is sorted by name, and an expected list has to be sorted
// before it is compared.
QStringList rootThumbprints() {
    QStringList names = QDir(rootFolder()).entryList({"*.cer"}, QDir::Files, QDir::Name);
    for (QString& name : names) {
        name.chop(4);
    }
    return names;
}

// SHA-1 over the DER bytes in upper-case hex, 40 characters. It has to match the store's file
// names exactly, letter case included.
QString thumbprintOf(const QByteArray& der) {
    return QString::fromLatin1(QCryptographicHash::hash(der, QCryptographicHash::Sha1).toHex().toUpper());
}

// Writing the file directly goes round the code under test, so the certificate is in the store
// without being recorded as added by it.
void putIntoRoot(const QByteArray& der) {
    QDir().mkpath(rootFolder());
    testenv::writeFile(rootFolder() + "/" + thumbprintOf(der) + ".cer", der);
}

int modeOf(const QString& path) {
    // The structure starts zeroed, so a path that cannot be examined gives mode 0 and not leftover
    // memory.
    struct stat info {};
    ::stat(QFile::encodeName(path).constData(), &info);
    // st_mode also carries the file type. For a regular file 0100600 & 07777 leaves 0600, the form
    // the tests compare with.
    return int(info.st_mode & 07777);
}

class LocalCa : public ::testing::Test {
protected:
    void SetUp() override {
        Settings::instance()->setAllowLogging(true);
        Settings::instance()->setDebugLog(true);
        // The log file carries on from test to test, so its present size marks where this test's
        // lines begin.
        logStart = QFileInfo(MessageLogger::instance()->fileName()).size();
        dataDir =
            QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + "/Velmora Oy/Velmora ID";
        QDir(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + "/Velmora Oy")
            .removeRecursively();
        // The trusted certificates and the registry hive go together. Leftovers of an earlier test
        // in either one would upset the exact thumbprint lists compared below.
        QDir(rootFolder()).removeRecursively();
        QFile::remove(winapi::registryHiveFileName(winapi::HKEY_LOCAL_MACHINE));
        // A fresh passphrase of 20 Latin-1 characters, provisioned owner-only.
        passphrase.clear();
        // The alphabet includes ä, ö and Å, which take two bytes each in the UTF-8 provisioning
        // file but one in Latin-1. Over many runs the tests thus also cover passphrases for which
        // the encoding matters.
        const QString alphabet =
            QStringLiteral("ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz23456789äöÅ!#");
        for (int i = 0; i < 20; ++i) {
            passphrase += alphabet.at(QRandomGenerator::global()->bounded(int(alphabet.size())));
        }
        provision("# installation secrets\nSCSBundlePassphrase=" + passphrase.toUtf8() + "\n");
    }

    // Some tests take away write access to the root folder. It is given back here, also after a
    // failed assertion, because the next SetUp() could not delete the folder's files without it.
    void TearDown() override { QFile::setPermissions(rootFolder(), QFileDevice::Permissions(0x7700)); }

    // Replaces the whole file and then narrows it to its owner. The second step is needed:
    // bundlePassphrase() refuses a file that others can read, and the tests would run without a
    // passphrase.
    void provision(const QByteArray& content) {
        testenv::writeFile(scsProvisioningPath(), content);
        QFile::setPermissions(scsProvisioningPath(), QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    }

    QString newLog() {
        // logStart counts bytes, so the text is cut before it is decoded. Cutting the decoded
        // string would go wrong after the first character that takes more than one byte.
        const QString text =
            QString::fromUtf8(testenv::readFile(MessageLogger::instance()->fileName()).mid(logStart));
        logStart = QFileInfo(MessageLogger::instance()->fileName()).size();
        return text;
    }

    QString caFile() const { return dataDir + "/scsca.cer"; }
    QString bundleFile() const { return dataDir + "/scscert.pfx"; }

    // The server certificate out of the bundle, in PEM, through openssl.
    QString extractServerCertificate() {
        const QString out = testenv::freshFolder("server") + "/server.pem";
        // -nokeys leaves the private key out of the output. Since the bundle carries no CA
        // certificate, the server certificate is the only one in the file.
        const ToolResult result =
            runOpenssl({"pkcs12", "-in", bundleFile(), "-passin", "env:BUNDLE_PASS", "-nokeys", "-out", out},
                       passphrase);
        EXPECT_EQ(result.exitCode, 0) << result.output.constData();
        return out;
    }

    qint64 logStart = 0;
    QString dataDir;
    QString passphrase;
};

QDateTime dateLine(const QByteArray& text, const char* label) {
    const QRegularExpression pattern(QStringLiteral("%1\\s*:\\s*(.+ GMT)").arg(QLatin1String(label)));
    // openssl pads one-digit days with a second space. simplified() turns "Mar  5" into "Mar 5",
    // which the single spaces of the format below can match. A label that is not found gives an
    // empty text and so an invalid date.
    const QString value = pattern.match(QString::fromLatin1(text)).captured(1).simplified();
    return QDateTime::fromString(value, QStringLiteral("MMM d HH:mm:ss yyyy 'GMT'")).toUTC();
}

TEST_F(LocalCa, FirstInstallMakesTheProfilesAndTrustsThem) {
    SCSServerIdentity identity;
    EXPECT_EQ(generateLocalCa(identity), 0);
    const QString log = newLog();
    // The first three messages are expected failures: on a first install there is no CA file and
    // no bundle to load, and that must lead to new certificates and not to an error.
    for (const char* line : {"Could not load ca certificate", "Failed to load server certificate",
                             "Could not open bundle", "Generating new certificates.", "Generating RSA key...",
                             "succeeded!", "to bundle succeeded!", "Adding to store."}) {
        EXPECT_TRUE(log.contains(QLatin1String(line))) << line << "\n" << log.toStdString();
    }
    EXPECT_FALSE(log.contains("Removing old certificates"));
    EXPECT_FALSE(log.contains(passphrase));

    // Both files, owner-only.
    ASSERT_TRUE(QFile::exists(caFile()));
    ASSERT_TRUE(QFile::exists(bundleFile()));
    EXPECT_EQ(modeOf(caFile()), 0600);
    EXPECT_EQ(modeOf(bundleFile()), 0600);

    // The CA profile.
    const ToolResult ca = runOpenssl({"x509", "-in", caFile(), "-noout", "-text", "-serial"});
    ASSERT_EQ(ca.exitCode, 0) << ca.output.constData();
    const QByteArray& caText = ca.output;
    // These texts follow openssl's print layout, including its spaces and line breaks. The line
    // break and indentation tie a value to its own extension: "CA:TRUE" has to stand directly
    // under Basic Constraints.
    EXPECT_TRUE(caText.contains("Version: 3 (0x2)"));
    EXPECT_TRUE(caText.contains("Issuer: C = FI, O = Velmora, CN = Velmora ID Local SCS CA"));
    EXPECT_TRUE(caText.contains("Subject: C = FI, O = Velmora, CN = Velmora ID Local SCS CA"));
    EXPECT_TRUE(caText.contains("Public-Key: (2048 bit)"));
    EXPECT_TRUE(caText.contains("Exponent: 65537"));
    EXPECT_TRUE(caText.contains("X509v3 Basic Constraints: critical\n                CA:TRUE\n"));
    EXPECT_TRUE(
        caText.contains("X509v3 Key Usage: critical\n                Digital Signature, Certificate Sign\n"));
    // This covers both the subject and the authority key identifier, as both extension names
    // contain the text.
    EXPECT_FALSE(caText.contains("Key Identifier"));
    EXPECT_TRUE(caText.contains("Signature Algorithm: sha256WithRSAEncryption"));
    const QDateTime caStart = dateLine(caText, "Not Before");
    const QDateTime caEnd = dateLine(caText, "Not After");
    ASSERT_TRUE(caStart.isValid());
    // 71280000 seconds are 825 days of 86400 seconds.
    EXPECT_EQ(caStart.secsTo(caEnd), 71280000);

    // The server profile.
    const QString serverPem = extractServerCertificate();
    const ToolResult server = runOpenssl({"x509", "-in", serverPem, "-noout", "-text"});
    ASSERT_EQ(server.exitCode, 0) << server.output.constData();
    const QByteArray& serverText = server.output;
    EXPECT_TRUE(serverText.contains("Issuer: C = FI, O = Velmora, CN = Velmora ID Local SCS CA"));
    EXPECT_TRUE(serverText.contains("Subject: C = FI, O = Velmora, CN = 127.0.0.1"));
    EXPECT_TRUE(serverText.contains(
        "X509v3 Subject Alternative Name: \n                DNS:localhost, IP Address:127.0.0.1\n"));
    // The text has no "critical" after the colon, unlike in the CA, so the check also fixes that
    // this extension is not marked critical.
    EXPECT_TRUE(serverText.contains("X509v3 Basic Constraints: \n                CA:FALSE\n"));
    EXPECT_TRUE(serverText.contains(
        "X509v3 Key Usage: critical\n                Digital Signature, Key Encipherment\n"));
    EXPECT_TRUE(
        serverText.contains("X509v3 Extended Key Usage: \n                TLS Web Server Authentication\n"));
    EXPECT_TRUE(serverText.contains("Public-Key: (2048 bit)"));
    // The server certificate ends at the same second as the CA that signed it, so neither outlives
    // the other.
    EXPECT_EQ(dateLine(serverText, "Not After"), caEnd);
    // The extensions come in the profile's order.
    EXPECT_LT(serverText.indexOf("Subject Alternative Name"), serverText.indexOf("Basic Constraints"));
    EXPECT_LT(serverText.indexOf("Basic Constraints"), serverText.indexOf("X509v3 Key Usage"));
    EXPECT_LT(serverText.indexOf("X509v3 Key Usage"), serverText.indexOf("Extended Key Usage"));

    const ToolResult verified = runOpenssl({"verify", "-CAfile", caFile(), serverPem});
    EXPECT_EQ(verified.exitCode, 0) << verified.output.constData();
    EXPECT_TRUE(verified.output.contains(": OK")) << verified.output.constData();

    // The bundle: key and server certificate only, opened with the configured passphrase only.
    const ToolResult info = runOpenssl(
        {"pkcs12", "-in", bundleFile(), "-passin", "env:BUNDLE_PASS", "-info", "-nodes", "-out", "/dev/null"},
        passphrase);
    EXPECT_EQ(info.exitCode, 0) << info.output.constData();
    EXPECT_FALSE(info.output.contains("friendlyName"));
    // -cacerts prints only the CA certificates of a bundle, so output without a certificate shows
    // that the CA was not packed along with the server's.
    const ToolResult caCerts = runOpenssl(
        {"pkcs12", "-in", bundleFile(), "-passin", "env:BUNDLE_PASS", "-cacerts", "-nokeys"}, passphrase);
    EXPECT_FALSE(caCerts.output.contains("BEGIN CERTIFICATE"));
    EXPECT_NE(
        runOpenssl({"pkcs12", "-in", bundleFile(), "-passin", "env:BUNDLE_PASS", "-noout"}, "wrong").exitCode,
        0);

    // The identity serves what was written.
    SCSServerIdentity fresh;
    EXPECT_FALSE(fresh.key().isNull());
    EXPECT_EQ(fresh.certificate().subjectInfo(QSslCertificate::CommonName), QStringList{"127.0.0.1"});
    EXPECT_EQ(fresh.caCertificateBytes(), testenv::readFile(caFile()));
    // The key is the certificate's.
    const QByteArray keyPem = fresh.key().toPem();
    // The memory BIO reads straight from keyPem without copying it, so keyPem has to stay alive
    // and unchanged while the BIO is in use.
    scs::BioPtr keyBio(BIO_new_mem_buf(keyPem.constData(), int(keyPem.size())));
    scs::EvpPkeyPtr privateKey(PEM_read_bio_PrivateKey(keyBio.get(), nullptr, nullptr, nullptr));
    const QByteArray certificateDer = fresh.certificate().toDer();
    // d2i_X509() moves the pointer it is given past the parsed bytes, so it gets a separate
    // cursor.
    const auto* cursor = reinterpret_cast<const unsigned char*>(certificateDer.constData());
    scs::X509Ptr serverCertificate(d2i_X509(nullptr, &cursor, long(certificateDer.size())));
    ASSERT_TRUE(privateKey && serverCertificate);
    // Returns 1 only if the private key belongs to the public key in the certificate. A bundle
    // with a mismatched pair would load but fail in every handshake.
    EXPECT_EQ(X509_check_private_key(serverCertificate.get(), privateKey.get()), 1);

    // Both certificates are trusted, and recorded as ours.
    const QStringList expected{thumbprintOf(loadCaCertificate().toDer()),
                               thumbprintOf(fresh.certificate().toDer())};
    QStringList sortedExpected = expected;
    sortedExpected.sort();
    EXPECT_EQ(rootThumbprints(), sortedExpected);
    EXPECT_EQ(localca::addedRootThumbprints(), expected);
}

TEST_F(LocalCa, SerialNumbersStayInRange) {
    // The range runs from 2^48 to 2^63 - 1. With the top bit of the 64 clear, a serial fits in
    // eight bytes of DER without a leading zero byte and stays positive. The numbers are random,
    // so 2000 draws make a wrong bound likely to show but do not prove the range.
    const std::uint64_t low = std::uint64_t(1) << 48;
    const std::uint64_t high = (std::uint64_t(1) << 63) - 1;
    scs::X509Ptr certificate(X509_new());
    for (int i = 0; i < 2000; ++i) {
        ASSERT_TRUE(localca::setRandomSerialNumber(certificate.get()));
        std::uint64_t serial = 0;
        // The conversion fails for a negative number or one above 64 bits, so such a serial stops
        // the test before the bounds are compared.
        ASSERT_EQ(ASN1_INTEGER_get_uint64(&serial, X509_get0_serialNumber(certificate.get())), 1);
        EXPECT_GE(serial, low);
        EXPECT_LE(serial, high);
    }
}

TEST_F(LocalCa, ReinstallReplacesOnlyItsOwnCertificates) {
    // Other products' anchors, including ones whose issuer names contain our texts.
    const QByteArray lookalikeCa = testenv::makeCertificateDer({{{"CN", "Velmora ID Local SCS CA"}},
                                                                {{"CN", "Velmora ID Local SCS CA"}},
                                                                testenv::KeyType::EcP256,
                                                                7});
    const QByteArray loopbackServer = testenv::makeCertificateDer(
        {{{"CN", "127.0.0.1"}}, {{"CN", "Proxy CA for 127.0.0.1"}}, testenv::KeyType::EcP256, 8});
    // Both go in before the first install and must outlast a reinstall and an uninstall. A removal
    // that picked certificates by name would take them too and fail the store comparisons.
    putIntoRoot(lookalikeCa);
    putIntoRoot(loopbackServer);

    SCSServerIdentity first;
    generateLocalCa(first);
    const QStringList firstAdded = localca::addedRootThumbprints();
    // Drops the lines of the first install, so that the messages checked below come from the
    // second.
    newLog();

    SCSServerIdentity second;
    generateLocalCa(second);
    const QString log = newLog();
    EXPECT_TRUE(log.contains("Found old CA certificate: ")) << log.toStdString();
    EXPECT_TRUE(log.contains("Removing old certificates before generating new ones."));
    EXPECT_TRUE(log.contains("Removed old ca certificate"));
    EXPECT_TRUE(log.contains("Removed old server certificate"));

    const QStringList secondAdded = localca::addedRootThumbprints();
    ASSERT_EQ(secondAdded.size(), 2);
    // Both certificates are made anew on a reinstall. A thumbprint kept from the first install
    // would mean that an old one had been reused.
    for (const QString& old : firstAdded) {
        EXPECT_FALSE(secondAdded.contains(old));
    }
    // Two new certificates and two foreign ones make four entries; a fifth would be a leftover of
    // the first install.
    QStringList expected = secondAdded + QStringList{thumbprintOf(lookalikeCa), thumbprintOf(loopbackServer)};
    expected.sort();
    EXPECT_EQ(rootThumbprints(), expected);

    // Uninstall takes ours and leaves the others.
    removeLocalCa(second);
    expected = QStringList{thumbprintOf(lookalikeCa), thumbprintOf(loopbackServer)};
    expected.sort();
    EXPECT_EQ(rootThumbprints(), expected);
    EXPECT_TRUE(localca::addedRootThumbprints().isEmpty());
    EXPECT_FALSE(QFile::exists(caFile()));
    EXPECT_FALSE(QFile::exists(bundleFile()));
}

// Removal must run to its end with nothing installed. The two messages stand for the CA file and
// the bundle, and the closing message has to come after both.
TEST_F(LocalCa, UninstallWithoutFiles) {
    SCSServerIdentity identity;
    removeLocalCa(identity);
    const QString log = newLog();
    EXPECT_EQ(log.count("Could not remove file "), 2) << log.toStdString();
    EXPECT_GT(log.indexOf("Removed CA file and server certificate from bundle"),
              log.lastIndexOf("Could not remove file"));
}

TEST_F(LocalCa, WithoutAdministratorRightsTheFilesStillChange) {
    QDir().mkpath(rootFolder());
    // 0x5500 is read and enter for the owner, without write. Files can then be listed but not
    // added or deleted, which plays the part of missing administrator rights. It works for an
    // ordinary user only, as root is not held back by file permissions.
    QFile::setPermissions(rootFolder(), QFileDevice::Permissions(0x5500));
    SCSServerIdentity identity;
    generateLocalCa(identity);
    QString log = newLog();
    // One refusal for the CA and one for the server certificate: the first failure must not keep
    // the second from being tried, nor the files from being written.
    EXPECT_EQ(log.count("Could not add certificate: Access denied"), 2) << log.toStdString();
    EXPECT_EQ(log.count("Error 5\n"), 2);
    EXPECT_TRUE(QFile::exists(caFile()));
    EXPECT_TRUE(QFile::exists(bundleFile()));
    EXPECT_TRUE(rootThumbprints().isEmpty());

    // Installed with rights, then an uninstall without them keeps the record for a later try.
    QFile::setPermissions(rootFolder(), QFileDevice::Permissions(0x7700));
    generateLocalCa(identity);
    QFile::setPermissions(rootFolder(), QFileDevice::Permissions(0x5500));
    newLog();
    removeLocalCa(identity);
    log = newLog();
    EXPECT_TRUE(log.contains("Failed to delete ca certificate from store. Access denied"))
        << log.toStdString();
    EXPECT_TRUE(log.contains("Failed to delete server certificate from store. Access denied"));
    // The store and the record must still agree after the refused removal. If the record were
    // emptied here, a later uninstall could no longer tell which certificates are its own.
    EXPECT_EQ(rootThumbprints().size(), 2);
    EXPECT_EQ(localca::addedRootThumbprints().size(), 2);

    QFile::setPermissions(rootFolder(), QFileDevice::Permissions(0x7700));
    // With write access back, a second removal has to finish what the first could not.
    removeLocalCa(identity);
    EXPECT_TRUE(rootThumbprints().isEmpty());
}

TEST_F(LocalCa, WithoutAPassphraseNoBundleIsWritten) {
    // Without the provisioning file there is no passphrase to lock the bundle with. The CA file
    // does not need one and is still written, so the install ends half done.
    QFile::remove(scsProvisioningPath());
    SCSServerIdentity identity;
    generateLocalCa(identity);
    const QString log = newLog();
    EXPECT_TRUE(log.contains("Failed to create pkcs12 container")) << log.toStdString();
    EXPECT_TRUE(QFile::exists(caFile()));
    EXPECT_FALSE(QFile::exists(bundleFile()));
    // The CA is still trusted; the missing server certificate is a failed add.
    EXPECT_EQ(rootThumbprints().size(), 1);
    EXPECT_TRUE(log.contains("Could not add certificate\n"));
}

TEST_F(LocalCa, AProvisioningFileOthersCanReadIsNotUsed) {
    // 0x6644 is mode 0644: the owner reads and writes, group and others read. The content is still
    // valid, so the empty passphrase below can only come from the permissions.
    QFile::setPermissions(scsProvisioningPath(), QFileDevice::Permissions(0x6644));
    EXPECT_TRUE(bundlePassphrase().isEmpty());
    EXPECT_TRUE(newLog().contains("Provisioning file is not private to this user and is not used"));
}

TEST_F(LocalCa, ForeignCaFileIsNotTreatedAsOurs) {
    QDir().mkpath(dataDir);
    const QByteArray foreign = testenv::makeCertificateDer(
        {{{"CN", "Someone Else"}}, {{"CN", "Someone Else"}}, testenv::KeyType::EcP256, 3});
    // The file is a well-formed CA certificate under another name. It loads, but the subject check
    // has to turn it down, so that the install proceeds as if there were no old CA and then puts
    // its own in the file's place.
    testenv::writeFile(caFile(), QSslCertificate(foreign, QSsl::Der).toPem());
    SCSServerIdentity identity;
    generateLocalCa(identity);
    const QString log = newLog();
    EXPECT_TRUE(log.contains("Subject name doesn't match")) << log.toStdString();
    EXPECT_TRUE(log.contains("Failed to load server certificate"));
    EXPECT_FALSE(log.contains("Removing old certificates"));
    EXPECT_EQ(loadCaCertificate().subjectInfo(QSslCertificate::CommonName),
              QStringList{"Velmora ID Local SCS CA"});
}

TEST_F(LocalCa, IdentityKeepsWhatItFirstRead) {
    SCSServerIdentity identity;
    // Reading before an install gives empty results. These failures are not kept: the same object
    // finds the files further down, once they exist.
    EXPECT_TRUE(identity.caCertificateBytes().isEmpty());
    EXPECT_TRUE(newLog().contains("Failed to open CA file"));
    EXPECT_TRUE(identity.key().isNull());
    EXPECT_TRUE(newLog().contains("Could not open private key file "));

    // The installs run through a second object, so what identity returns comes from its own
    // reading of the files.
    SCSServerIdentity installer;
    generateLocalCa(installer);
    const QByteArray first = identity.caCertificateBytes();
    const QSslCertificate certificate = identity.certificate();
    EXPECT_EQ(first, testenv::readFile(caFile()));
    // The second install replaces the files on disk. The identity still returns the CA and server
    // certificate of the first, so a long-lived object goes on serving a matching pair until a new
    // one is made.
    generateLocalCa(installer);
    EXPECT_NE(testenv::readFile(caFile()), first);
    EXPECT_EQ(identity.caCertificateBytes(), first);
    EXPECT_EQ(identity.certificate(), certificate);

    // A bundle that does not open with the passphrase gives no key.
    provision("SCSBundlePassphrase=not the one it was made with\n");
    SCSServerIdentity other;
    EXPECT_TRUE(other.key().isNull());
    EXPECT_TRUE(newLog().contains("Failed to read pkcs12 container"));
}

} // namespace localca_test

namespace localca_test {

// A TLS server with the identity, and openssl as the client that trusts only the local CA.
TEST_F(LocalCa, LoopbackTlsVerifiesAgainstTheLocalCa) {
    SCSServerIdentity installer;
    generateLocalCa(installer);
    SCSServerIdentity identity;
    QSslServer server;
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.setPrivateKey(identity.key());
    configuration.setLocalCertificate(identity.certificate());
    server.setSslConfiguration(configuration);
    // Port 0 lets the system choose a free port, which the client learns from serverPort().
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
    QObject::connect(&server, &QSslServer::pendingConnectionAvailable, [&server] {
        while (QTcpSocket* socket = server.nextPendingConnection()) {
            socket->setParent(&server);
        }
    });

    const QString foreignCa = testenv::freshFolder("foreign") + "/ca.pem";
    testenv::writeFile(
        foreignCa,
        QSslCertificate(testenv::makeCertificateDer(
                            {{{"CN", "Other CA"}}, {{"CN", "Other CA"}}, testenv::KeyType::EcP256, 5}),
                        QSsl::Der)
            .toPem());
    struct Case {
        QString caFile;
        QStringList check;
        bool verifies;
    };
    // Only the CA and a matching name together may verify. The third case has the right CA with a
    // name that the certificate lacks, and the fourth has the right name with a CA that did not
    // sign it.
    const Case cases[] = {
        {caFile(), {"-verify_hostname", "localhost"}, true},
        {caFile(), {"-verify_ip", "127.0.0.1"}, true},
        {caFile(), {"-verify_hostname", "example.test"}, false},
        {foreignCa, {"-verify_hostname", "localhost"}, false},
    };
    for (const Case& c : cases) {
        QProcess client;
        client.setProcessChannelMode(QProcess::MergedChannels);
        // By default s_client goes on after a failed verification. -verify_return_error makes it
        // stop with an error, so the exit code can be compared with the expected result.
        client.start("openssl", QStringList{"s_client", "-connect",
                                            QStringLiteral("127.0.0.1:%1").arg(server.serverPort()),
                                            "-CAfile", c.caFile, "-verify_return_error", "-brief"} +
                                    c.check);
        // s_client keeps a connection open while it waits for input. The closed input lets it end
        // after a successful handshake.
        client.closeWriteChannel();
        // Server and test share one thread, so a single long wait for the client would leave the
        // handshake unanswered. Short waits alternate with event processing instead, for at most
        // 1200 times 50 ms, or 60 seconds of waiting.
        for (int i = 0; i < 1200 && client.state() != QProcess::NotRunning; ++i) {
            QCoreApplication::processEvents();
            client.waitForFinished(50);
        }
        const QByteArray output = client.readAll();
        EXPECT_EQ(client.exitCode() == 0, c.verifies) << output.constData();
        EXPECT_EQ(output.contains("Verification: OK"), c.verifies) << output.constData();
    }
}

} // namespace localca_test
