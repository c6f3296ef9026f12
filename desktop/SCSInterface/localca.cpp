/*
 * Creates and removes the local CA and the localhost server certificate it signs, both as files
 * and in the machine's root store. generateLocalCa clears an earlier pair it recognises, writes
 * the CA as PEM and the server's key and certificate as PKCS#12, then reads both files back and
 * adds the certificates to the store. Additions are entered by thumbprint in a registry record,
 * and removal works from that record alone. The file paths come from localScsDataDir, whose result
 * depends on which folders exist at the time of the call.
 */
#include "SCSInterface/localca.h"

#include "SCSInterface/scsprovisioning.h"
#include "SCSInterface/scsserveridentity.h"
#include "core/messagelogger.h"
#include "core/secrets.h"
#include "platform/certstore.h"
#include "platform/localfiles.h"
#include "platform/registry.h"

#include <QCryptographicHash>
#include <QFile>
#include <QStandardPaths>

#include <openssl/pem.h>
#include <openssl/rand.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <limits>
#include <string>

using namespace winapi;

namespace {

// Key and value name are shared by readRecord and writeRecord. Changing either would leave the
// certificates recorded under the old name out of reach of removeFromRootStore.
const QString kRecordKey = QStringLiteral("SOFTWARE\\Velmora Oy\\Velmora ID");
const QString kRecordValue = QStringLiteral("SCSRootCertificates");

// SHA-1 over the whole DER encoding, as 40 uppercase hex digits. The case matters to the duplicate
// test in addToRootStore, which compares strings exactly; removeFromRootStore turns the digits
// back into the 20 bytes that the store search takes.
QString thumbprint(const QByteArray& der) {
    return QString::fromLatin1(QCryptographicHash::hash(der, QCryptographicHash::Sha1).toHex().toUpper());
}

// Each entry is appended as a component of its own, so the array order is the order in the name:
// C, O, CN. The first entry that fails ends the loop, and the name may then be partly filled.
bool addNameEntries(X509_NAME* name, const char* commonName) {
    const struct {
        const char* field;
        const char* value;
    } entries[] = {{"C", "FI"}, {"O", "Velmora"}, {"CN", commonName}};
    for (const auto& entry : entries) {
        if (X509_NAME_add_entry_by_txt(name, entry.field, MBSTRING_ASC,
                                       reinterpret_cast<const unsigned char*>(entry.value), -1, -1, 0) != 1) {
            return false;
        }
    }
    return true;
}

// Parses the value in OpenSSL's configuration syntax, without a configuration database.
// X509_add_ext puts a copy into the certificate, so the local pointer still frees its own
// extension.
bool addExtension(X509* certificate, int nid, const char* value) {
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, nullptr, certificate, nullptr, nullptr, 0);
    scs::ExtensionPtr extension(X509V3_EXT_conf_nid(nullptr, &context, nid, value));
    return extension && X509_add_ext(certificate, extension.get(), -1) == 1;
}

// The value is OpenSSL configuration text; a leading "critical," marks the extension as critical.
struct Extension {
    int nid;
    const char* value;
};

// A version 3 certificate with the given names, key, validity and extensions, signed with
// SHA-256 by signingKey. Null (after its log line) on failure.
scs::X509Ptr makeCertificate(const char* subjectName, const X509_NAME* issuer, EVP_PKEY* publicKey,
                             EVP_PKEY* signingKey, std::time_t notBefore,
                             std::initializer_list<Extension> extensions) {
    scs::X509Ptr certificate(X509_new());
    X509_NAME* subject = certificate ? X509_get_subject_name(certificate.get()) : nullptr;
    // The chain stops at the first failure, so nothing touches a certificate that could not be
    // allocated. Version 2 means X.509 v3, as the field counts from zero. The issuer is set last
    // because a self-signed certificate takes its own subject, which addNameEntries must have
    // filled by then.
    bool built = certificate && X509_set_version(certificate.get(), 2) == 1 &&
                 localca::setRandomSerialNumber(certificate.get()) &&
                 ASN1_TIME_set(X509_getm_notBefore(certificate.get()), notBefore) != nullptr &&
                 ASN1_TIME_set(X509_getm_notAfter(certificate.get()),
                               notBefore + localca::kValiditySeconds) != nullptr &&
                 X509_set_pubkey(certificate.get(), publicKey) == 1 && addNameEntries(subject, subjectName) &&
                 X509_set_issuer_name(certificate.get(), issuer != nullptr ? issuer : subject) == 1;
    for (const Extension& extension : extensions) {
        // Once built is false, the remaining extensions are skipped without a call.
        built = built && addExtension(certificate.get(), extension.nid, extension.value);
    }
    if (!built) {
        logs::warning(QStringLiteral("Unable to create X509 structure."));
        return {};
    }
    // Signing has to be the last change: the signature covers names, validity, key and extensions,
    // so a later edit would invalidate it.
    if (X509_sign(certificate.get(), signingKey, EVP_sha256()) == 0) {
        logs::warning(QStringLiteral("Error signing certificate."));
        return {};
    }
    return certificate;
}

bool writeCaFile(X509* certificate) {
    const QString path = localca::caCertificatePath();
    FILE* file = localfiles::openOwnerOnlyStream(path);
    bool written = false;
    if (file == nullptr) {
        logs::warning(QStringLiteral("Unable to open '") + path + QStringLiteral("' for writing."));
    } else {
        written = PEM_write_X509(file, certificate) == 1;
        // fclose stands first in the expression so that the file is closed even after a failed
        // write. Its result counts too, because buffered data may reach the disk only at that
        // point.
        written = (std::fclose(file) == 0) && written;
        if (!written) {
            logs::warning(QStringLiteral("Unable to write certificate to disk."));
        }
    }
    if (!written) {
        logs::warning(QStringLiteral("Write failed"));
        return false;
    }
    logs::debug(QStringLiteral("Saving certificate ") + path + QStringLiteral(" succeeded!"));
    return true;
}

void writeServerBundle(EVP_PKEY* key, X509* certificate) {
    QString passphrase = bundlePassphrase();
    // Without a passphrase no bundle is written, so the server key does not reach the disk under
    // an empty one.
    if (passphrase.isEmpty()) {
        logs::warning(QStringLiteral("Failed to create pkcs12 container"));
        return;
    }
    // The passphrase goes into the container as UTF-8, and readBundle must encode it the same way
    // to open it. Both copies are wiped as soon as they have served.
    QByteArray secret = passphrase.toUtf8();
    wipeString(passphrase);
    // No friendly name, no CA certificates, the library's default algorithms and counts.
    scs::Pkcs12Ptr bundle(
        PKCS12_create(secret.constData(), nullptr, key, certificate, nullptr, 0, 0, 0, 0, 0));
    wipeBytes(secret);
    if (!bundle) {
        logs::warning(QStringLiteral("Failed to create pkcs12 container"));
        return;
    }
    unsigned char* der = nullptr;
    // With der null, i2d_PKCS12 allocates the buffer itself. It is copied into a QByteArray and
    // released with OPENSSL_free at once, so the returns further down have nothing to free.
    const int length = i2d_PKCS12(bundle.get(), &der);
    if (length <= 0) {
        logs::warning(QStringLiteral("Failed to write pkcs12 structure to buffer"));
        return;
    }
    const QByteArray encoded(reinterpret_cast<const char*>(der), length);
    OPENSSL_free(der);

    const QString path = localca::serverBundlePath();
    FILE* file = localfiles::openOwnerOnlyStream(path);
    if (file == nullptr) {
        logs::warning(QStringLiteral("Failed to open ") + path + QStringLiteral(": ") +
                      QString::fromLocal8Bit(std::strerror(errno)));
        return;
    }
    // With an element size of 1, fwrite returns the bytes written, so a short write shows as a
    // smaller number.
    const bool written =
        std::fwrite(encoded.constData(), 1, size_t(encoded.size()), file) == size_t(encoded.size());
    // Closing comes first in the condition, so it also happens after a short write.
    if (std::fclose(file) != 0 || !written) {
        logs::warning(QStringLiteral("Failed to write to file"));
        return;
    }
    logs::debug(QStringLiteral("Saving certificate ") + path + QStringLiteral(" to bundle succeeded!"));
}

// Reads the PKCS#12 container from an already open file. On failure the returned certificate is
// null and the caller's key is left untouched; key may be null when only the certificate is
// wanted.
QSslCertificate readBundle(QFile& file, QSslKey* key) {
    QString passphrase = bundlePassphrase();
    QByteArray secret = passphrase.toUtf8();
    wipeString(passphrase);
    QSslKey importedKey;
    QSslCertificate certificate;
    const bool imported = QSslCertificate::importPkcs12(&file, &importedKey, &certificate, nullptr, secret);
    wipeBytes(secret);
    if (!imported) {
        return QSslCertificate();
    }
    if (key != nullptr) {
        *key = importedKey;
    }
    return certificate;
}

// The record of thumbprints under the machine key. Missing: an empty list.
QStringList readRecord() {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kRecordKey.toStdU16String().c_str(), 0, KEY_QUERY_VALUE, &key) !=
        LSTATUS(ERROR_SUCCESS)) {
        return {};
    }
    const std::u16string name = kRecordValue.toStdU16String();
    DWORD type = 0;
    DWORD size = 0;
    QStringList thumbprints;
    // The first query yields only the type and the size in bytes. A value of another type is
    // treated like a missing record.
    if (RegQueryValueExW(key, name.c_str(), nullptr, &type, nullptr, &size) == LSTATUS(ERROR_SUCCESS) &&
        type == REG_MULTI_SZ) {
        // The size is in bytes, the string in 16-bit units: one thumbprint takes 40 digits, its
        // terminator and the list's terminator, so 84 bytes become 42 units. Splitting at the
        // zeros and skipping empty parts removes both terminators.
        std::u16string data(size / sizeof(char16_t), u'\0');
        if (RegQueryValueExW(key, name.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(data.data()),
                             &size) == LSTATUS(ERROR_SUCCESS)) {
            for (const QString& entry :
                 QString::fromStdU16String(data).split(QChar(u'\0'), Qt::SkipEmptyParts)) {
                thumbprints.append(entry);
            }
        }
    }
    RegCloseKey(key);
    return thumbprints;
}

// Replaces the whole list, creating the key when it is missing. Each entry ends with a zero and
// one more zero ends the list; an empty list is stored as a single zero, which readRecord reads
// back as empty.
bool writeRecord(const QStringList& thumbprints) {
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, kRecordKey.toStdU16String().c_str(), 0, nullptr,
                        REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, &key,
                        nullptr) != LSTATUS(ERROR_SUCCESS)) {
        return false;
    }
    std::u16string data;
    for (const QString& thumbprint : thumbprints) {
        data += thumbprint.toStdU16String();
        data += u'\0';
    }
    data += u'\0';
    const bool written = RegSetValueExW(key, kRecordValue.toStdU16String().c_str(), 0, REG_MULTI_SZ,
                                        reinterpret_cast<const BYTE*>(data.data()),
                                        DWORD(data.size() * sizeof(char16_t))) == LSTATUS(ERROR_SUCCESS);
    RegCloseKey(key);
    return written;
}

// Opens the local machine's ROOT store. The result is null on failure; otherwise the caller has to
// close it with CertCloseStore.
HCERTSTORE openRootStore() {
    static const std::u16string root = u"ROOT";
    return CertOpenStore(CERT_STORE_PROV_SYSTEM_W, X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, nullptr,
                         CERT_SYSTEM_STORE_LOCAL_MACHINE, root.c_str());
}

// Serves only to choose the word for the log lines of removeFromRootStore. A certificate that Qt
// cannot parse counts as not being the CA.
bool isCaCertificate(PCCERT_CONTEXT context) {
    const QList<QSslCertificate> certificates = QSslCertificate::fromData(
        QByteArray(reinterpret_cast<const char*>(context->pbCertEncoded), qsizetype(context->cbCertEncoded)),
        QSsl::Der);
    return !certificates.isEmpty() && certificates.first()
                                          .subjectInfo(QSslCertificate::CommonName)
                                          .contains(QLatin1String(localca::kCaName));
}

} // namespace

// Descends only through folders that exist, because a failed cd leaves the QDir where it was. With
// "Velmora Oy" missing, the result is the data folder itself; with only "Velmora ID" missing, it
// is the "Velmora Oy" folder. Without a data folder the search starts in the current directory.
QDir localScsDataDir() {
    const QString localData = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    QDir folder;
    if (localData.isEmpty()) {
        logs::warning(QStringLiteral("Failed to get local data path"));
        folder = QDir(QDir::currentPath());
    } else {
        folder = QDir(localData);
    }
    for (const char* step : {"Velmora Oy", "Velmora ID"}) {
        if (!folder.cd(QLatin1String(step))) {
            break;
        }
    }
    return folder;
}

// The certificate is null when the file cannot be opened or holds no PEM certificate, so callers
// test isNull().
QSslCertificate loadCaCertificate() {
    QFile file(localca::caCertificatePath());
    if (!file.open(QIODevice::ReadOnly)) {
        return QSslCertificate();
    }
    return QSslCertificate(file.readAll(), QSsl::Pem);
}

// Decides whether an earlier pair has to go, generates the new one and adds it to the store.
// Failed steps appear in the log; the return value stays 0.
int generateLocalCa(SCSServerIdentity& identity) {
    bool removeOld = false;
    const QSslCertificate oldCa = loadCaCertificate();
    if (oldCa.isNull()) {
        logs::warning(QStringLiteral("Could not load ca certificate"));
    } else if (oldCa.subjectInfo(QSslCertificate::CommonName).contains(QLatin1String(localca::kCaName))) {
        logs::debug(QStringLiteral("Found old CA certificate: ") + oldCa.subjectDisplayName());
        removeOld = true;
    } else {
        logs::warning(QStringLiteral("Subject name doesn't match"));
    }
    // The server certificate is consulted only when the CA file did not settle the question. It
    // counts as an earlier one only if its name matches and its key can be loaded as well.
    if (!removeOld) {
        const QSslCertificate oldServer = identity.certificate();
        if (oldServer.isNull()) {
            logs::warning(QStringLiteral("Failed to load server certificate"));
        } else if (oldServer.subjectInfo(QSslCertificate::CommonName)
                       .contains(QLatin1String(localca::kServerName))) {
            if (!identity.key().isNull()) {
                logs::debug(QStringLiteral("Found old server certificate: ") +
                            oldServer.subjectDisplayName());
                removeOld = true;
            } else {
                logs::warning(QStringLiteral("Failed to load server key"));
            }
        } else {
            logs::warning(QStringLiteral("Subject name doesn't match"));
        }
    }
    if (removeOld) {
        logs::information(QStringLiteral("Removing old certificates before generating new ones."));
        localca::removeFromRootStore();
        localca::deleteLocalCaFiles();
    }

    logs::information(QStringLiteral("Generating new certificates."));
    logs::information(QStringLiteral("Generating RSA key..."));
    // The lambda lets a failed step leave the generation early, while the store steps after it
    // still run.
    [&] {
        // The CA key exists only inside this lambda. It signs the CA and the server certificate
        // and is then freed without being written to a file, so a later run cannot issue from this
        // CA and makes a new one.
        const scs::EvpPkeyPtr caKey = localca::generateRsaKey();
        if (!caKey) {
            logs::warning(QStringLiteral("Key generation failed"));
            return;
        }
        const std::time_t now = std::time(nullptr);
        // A null issuer and the same key for both roles make this certificate self-signed.
        const scs::X509Ptr ca = makeCertificate(localca::kCaName, nullptr, caKey.get(), caKey.get(), now,
                                                {{NID_basic_constraints, "critical,CA:TRUE"},
                                                 {NID_key_usage, "critical,digitalSignature,keyCertSign"}});
        // Made when missing, so that the files land in their own folder.
        const QString folder = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
        // Has to precede writeCaFile: localScsDataDir stops at the first missing folder, so the
        // paths would otherwise point higher up the tree.
        if (!folder.isEmpty()) {
            QDir().mkpath(folder + QStringLiteral("/Velmora Oy/Velmora ID"));
        }
        if (!ca || !writeCaFile(ca.get())) {
            return;
        }
        const scs::EvpPkeyPtr serverKey = localca::generateRsaKey();
        if (!serverKey) {
            logs::warning(QStringLiteral("Key generation failed"));
            return;
        }
        // The issuer is copied from the CA's subject so that verification can link the two. The
        // alternative names cover both ways to address the loopback listener, and the shared start
        // time gives both certificates the same validity period.
        const scs::X509Ptr server = makeCertificate(
            localca::kServerName, X509_get_subject_name(ca.get()), serverKey.get(), caKey.get(), now,
            {{NID_subject_alt_name, "DNS:localhost,IP:127.0.0.1"},
             {NID_basic_constraints, "CA:FALSE"},
             {NID_key_usage, "critical,digitalSignature,keyEncipherment"},
             {NID_ext_key_usage, "serverAuth"}});
        if (!server) {
            return;
        }
        writeServerBundle(serverKey.get(), server.get());
    }();

    logs::information(QStringLiteral("Adding to store."));
    // Both certificates are read back from their files, so the store receives what was saved.
    localca::addToRootStore(loadCaCertificate().toDer());
    localca::addToRootStore(localca::loadServerCertificate(localca::serverBundlePath()).toDer());
    return 0;
}

int removeLocalCa(SCSServerIdentity&) {
    localca::removeFromRootStore();
    localca::deleteLocalCaFiles();
    return 0;
}

namespace localca {

// Computed on each call, not cached, because the folder found can change once generateLocalCa has
// created the missing ones.
QString caCertificatePath() {
    return localScsDataDir().filePath(QStringLiteral("scsca.cer"));
}

QString serverBundlePath() {
    return localScsDataDir().filePath(QStringLiteral("scscert.pfx"));
}

QSslKey loadServerKey() {
    const QString path = serverBundlePath();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        logs::warning(QStringLiteral("Could not open private key file ") + path);
        return {};
    }
    QSslKey key;
    // The returned certificate tells whether the import worked, since readBundle does not touch
    // the key when it fails.
    if (readBundle(file, &key).isNull()) {
        logs::warning(QStringLiteral("Failed to read pkcs12 container"));
        return {};
    }
    return key;
}

QSslCertificate loadServerCertificate(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        logs::warning(QStringLiteral("Could not open bundle ") + serverBundlePath());
        return QSslCertificate();
    }
    return readBundle(file, nullptr);
}

// Returns an owned 2048-bit key, or null after a log line.
scs::EvpPkeyPtr generateRsaKey() {
    scs::EvpPkeyCtxPtr context(EVP_PKEY_CTX_new_id(EVP_PKEY_RSA, nullptr));
    if (!context) {
        logs::warning(QStringLiteral("Unable to create EVP_PKEY structure."));
        return {};
    }
    EVP_PKEY* key = nullptr;
    if (EVP_PKEY_keygen_init(context.get()) <= 0 ||
        EVP_PKEY_CTX_set_rsa_keygen_bits(context.get(), 2048) <= 0 ||
        EVP_PKEY_keygen(context.get(), &key) <= 0) {
        logs::warning(QStringLiteral("Key generation failed."));
        return {};
    }
    // Ownership is taken before the size check, so the early return below frees the key.
    scs::EvpPkeyPtr result(key);
    if (EVP_PKEY_get_bits(result.get()) != 2048) {
        logs::warning(QStringLiteral("Unable to generate 2048-bit RSA key."));
        return {};
    }
    return result;
}

// Builds a positive serial number of seven or eight bytes from 64 random bits. It returns false,
// with the certificate unchanged, when the random generator fails.
bool setRandomSerialNumber(X509* certificate) {
    unsigned char bytes[8];
    if (RAND_bytes(bytes, sizeof bytes) != 1) {
        return false;
    }
    std::uint64_t serial = 0;
    for (unsigned char byte : bytes) {
        serial = (serial << 8) | byte;
    }
    // Clearing the top bit keeps the value within 63 bits; as a DER integer it would otherwise
    // need a ninth, zero byte in front to stay positive.
    serial &= ~(std::uint64_t(1) << 63);
    // Guarantees a value of at least 2^48, so the serial is never zero or very short. For example,
    // random bits 0x8000000000000005 become 5 after the mask and 0x0001000000000005 here.
    if ((serial >> 48) == 0) {
        serial |= std::uint64_t(1) << 48;
    }
    return ASN1_INTEGER_set_uint64(X509_get_serialNumber(certificate), serial) == 1;
}

void addToRootStore(const QByteArray& der) {
    // The store function takes the length as a DWORD, so a larger size would be cut off by the
    // cast below.
    if (quint64(der.size()) > std::numeric_limits<DWORD>::max()) {
        logs::warning(QStringLiteral("Failed to encode certificate"));
        return;
    }
    HCERTSTORE store = openRootStore();
    if (store == nullptr) {
        logs::warning(QStringLiteral("Unable to open system store"));
        return;
    }
    // An identical certificate already in the store is replaced, so adding it twice succeeds; the
    // record is therefore checked before the thumbprint is appended.
    if (CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING,
                                         reinterpret_cast<const BYTE*>(der.constData()), DWORD(der.size()),
                                         CERT_STORE_ADD_REPLACE_EXISTING, nullptr) == 0) {
        // Fetched before any logging, as later calls may overwrite the thread's last error.
        const DWORD error = GetLastError();
        logs::warning(error == ERROR_ACCESS_DENIED
                          ? QStringLiteral("Could not add certificate: Access denied")
                          : QStringLiteral("Could not add certificate"));
        logs::warning(QStringLiteral("Error ") + QString::number(error));
    } else {
        // Remember what was added, so that removal takes exactly these and nothing else.
        QStringList record = readRecord();
        const QString added = thumbprint(der);
        if (!record.contains(added)) {
            record.append(added);
            if (!writeRecord(record)) {
                logs::warning(QStringLiteral("Could not record the certificate added to the system store"));
            }
        }
    }
    if (CertCloseStore(store, 0) == 0) {
        logs::warning(QStringLiteral("Unable to close the system store"));
    }
}

void removeFromRootStore() {
    HCERTSTORE store = openRootStore();
    if (store == nullptr) {
        logs::warning(QStringLiteral("Unable to open system store"));
        return;
    }
    // Collects the entries to keep. With A, B and C recorded, A no longer in the store, B deleted
    // and C refused, only C remains and is tried again at the next removal.
    QStringList remaining;
    const QStringList recorded = readRecord();
    for (const QString& entry : recorded) {
        QByteArray hash = QByteArray::fromHex(entry.toLatin1());
        // The blob only points into hash, so hash must stay alive and unchanged until the search
        // returns.
        CRYPT_HASH_BLOB blob{DWORD(hash.size()), reinterpret_cast<BYTE*>(hash.data())};
        PCCERT_CONTEXT context =
            CertFindCertificateInStore(store, X509_ASN_ENCODING, 0, CERT_FIND_SHA1_HASH, &blob, nullptr);
        if (context == nullptr) {
            continue; // no longer there
        }
        // Determined before the deletion, because CertDeleteCertificateFromStore frees the context
        // even when it fails.
        const QString what = isCaCertificate(context) ? QStringLiteral("ca") : QStringLiteral("server");
        if (CertDeleteCertificateFromStore(context) != 0) {
            logs::information(QStringLiteral("Removed old %1 certificate").arg(what));
            continue;
        }
        const DWORD error = GetLastError();
        if (error == ERROR_ACCESS_DENIED) {
            logs::warning(
                QStringLiteral("Failed to delete %1 certificate from store. Access denied").arg(what));
        } else {
            logs::warning(QStringLiteral("Failed to delete %1 certificate from store").arg(what) +
                          QString::number(error));
        }
        remaining.append(entry);
    }
    // The registry is written only if an entry was dropped; an empty record, or one whose
    // deletions all failed, stays as it is.
    if (remaining != recorded && !writeRecord(remaining)) {
        logs::warning(QStringLiteral("Could not record the certificates removed from the system store"));
    }
    CertCloseStore(store, 0);
}

void deleteLocalCaFiles() {
    // The files are independent of each other: one that cannot be removed is logged and the other
    // is still tried.
    for (const QString& path : {caCertificatePath(), serverBundlePath()}) {
        QFile file(path);
        if (!file.remove()) {
            logs::warning(QStringLiteral("Could not remove file ") + path + QStringLiteral(": ") +
                          file.errorString());
        }
    }
    logs::debug(QStringLiteral("Removed CA file and server certificate from bundle"));
}

// Reads the registry anew on each call, so the list includes changes made since the last one.
QStringList addedRootThumbprints() {
    return readRecord();
}

} // namespace localca
