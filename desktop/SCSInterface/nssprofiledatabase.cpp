// NSS uses the name "slots", which Qt's headers define away: NSS is read without that macro
// (Qt's headers may come first, as in a unity build).
#pragma push_macro("slots")
#undef slots
#include <cert.h>
#include <certdb.h>
#include <nss.h>
#include <pk11pub.h>
#include <prerror.h>
#include <secerr.h>
#pragma pop_macro("slots")

#include "SCSInterface/nssprofiledatabase.h"

#include "core/messagelogger.h"

#include <QFile>
#include <QFileInfo>

#include <memory>

namespace {

// The deleters give back a reference to an object that NSS counts. NSS_Shutdown fails while such
// references are held, so certificates, lists and slots are kept in locals that end before close()
// runs.
struct CertDeleter {
    void operator()(CERTCertificate* certificate) const { CERT_DestroyCertificate(certificate); }
};
struct CertListDeleter {
    void operator()(CERTCertList* list) const { CERT_DestroyCertList(list); }
};
struct SlotDeleter {
    void operator()(PK11SlotInfo* slot) const { PK11_FreeSlot(slot); }
};
using CertPtr = std::unique_ptr<CERTCertificate, CertDeleter>;
using CertListPtr = std::unique_ptr<CERTCertList, CertListDeleter>;
using SlotPtr = std::unique_ptr<PK11SlotInfo, SlotDeleter>;

// CERT_DecodeCertFromPackage wants a writable buffer, hence the copy. It also reads PEM text, so
// the DER to compare or import is the result's derCert, not the input. Null when the bytes hold no
// certificate.
CertPtr decodeDer(const QByteArray& der) {
    QByteArray copy = der;
    return CertPtr(CERT_DecodeCertFromPackage(copy.data(), int(copy.size())));
}

QString subjectText(const CERTCertificate* certificate) {
    return certificate != nullptr && certificate->subjectName != nullptr
               ? QString::fromUtf8(certificate->subjectName)
               : QString();
}

} // namespace

NssProfileDatabase::~NssProfileDatabase() {
    close();
}

// "/p/cert9.db" gives "sql:/p", and "/p/cert8.db" gives "dbm:/p": NSS takes the folder and finds
// the file itself.
QString NssProfileDatabase::databaseSpec(const QString& databasePath) {
    const QString folder = QFileInfo(databasePath).absolutePath();
    return (databasePath.contains(QLatin1String("cert9.db")) ? QStringLiteral("sql:")
                                                             : QStringLiteral("dbm:")) +
           folder;
}

void NssProfileDatabase::open(const QString& databasePath) {
    // Ends the session of an earlier open() first, so that one object can be used for several
    // profiles in turn.
    close();
    legacy =
        !databasePath.contains(QLatin1String("cert9.db")) && databasePath.contains(QLatin1String("cert8.db"));
    const QByteArray spec = QFile::encodeName(databaseSpec(databasePath));
    if (NSS_InitReadWrite(spec.constData()) != SECSuccess) {
        // Read at once, since a later NSS call could replace the thread's error code.
        const PRErrorCode error = PR_GetError();
        MessageLogger::instance()->log(
            QStringLiteral("Failed to open certificate database %1 error:%2")
                .arg(databasePath, QString::fromUtf8(PR_ErrorToString(error, PR_LANGUAGE_I_DEFAULT))),
            MessageLogger::Warning);
        opened = false;
        return;
    }
    opened = true;
    // Borrowed from NSS, so it has no deleter; close() clears it because the handle is invalid
    // after NSS_Shutdown.
    certDb = CERT_GetDefaultCertDB();
    // Without a key slot the database counts as needing a password, which makes addTrustedCa()
    // refuse.
    SlotPtr slot(PK11_GetInternalKeySlot());
    // A database whose password was never set needs none; otherwise the empty password must open
    // it (and logs the slot in for the changes).
    passwordRequired = slot == nullptr || (!PK11_NeedUserInit(slot.get()) &&
                                           PK11_CheckUserPassword(slot.get(), "") != SECSuccess);
}

bool NssProfileDatabase::removeCertificate(const QByteArray& caDer) {
    if (!opened) {
        return false;
    }
    const CertPtr ca = decodeDer(caDer);
    CertListPtr list(PK11_ListCerts(PK11CertListAll, nullptr));
    if (!list) {
        logs::information(QStringLiteral("Error while getting list of certificates"));
        return false;
    }
    // When the input cannot be decoded, its raw bytes are compared instead.
    const QByteArray der =
        ca ? QByteArray(reinterpret_cast<const char*>(ca->derCert.data), int(ca->derCert.len)) : caDer;
    // The list holds its own reference to each certificate, so deleting one from the database does
    // not disturb the walk. The loop goes on after a match to reach further copies.
    for (CERTCertListNode* node = CERT_LIST_HEAD(list.get()); !CERT_LIST_END(node, list.get());
         node = CERT_LIST_NEXT(node)) {
        const SECItem& listed = node->cert->derCert;
        // Only copies of this very CA go: other certificates, whatever their names, stay.
        if (qsizetype(listed.len) != der.size() || memcmp(listed.data, der.constData(), listed.len) != 0) {
            continue;
        }
        if (SEC_DeletePermCertificate(node->cert) != SECSuccess) {
            logs::information(QStringLiteral("Error while deleting certificate: %1").arg(PR_GetError()));
            return false;
        }
        logs::information(QStringLiteral("Succcefully deleted ") + subjectText(ca.get()));
    }
    // Also reached when nothing matched: a CA that is not there counts as removed.
    return true;
}

bool NssProfileDatabase::addTrustedCa(const QByteArray& caDer) {
    if (!opened || passwordRequired) {
        return false;
    }
    const CertPtr ca = decodeDer(caDer);
    if (!ca) {
        logs::information(QStringLiteral("Failed to decode certificate from bytes"));
        return false;
    }
    // A shallow copy that points into ca, which therefore has to live until the last use of item.
    SECItem item = ca->derCert;
    if (CERT_ImportCAChainTrusted(&item, 1, certUsageSSLCA) != SECSuccess) {
        logs::information(QStringLiteral("Failed to add trusted CA: %1").arg(PR_GetError()));
        return false;
    }
    // The trust is set on the database's own entry, so that entry is looked up again by its DER.
    const CertPtr imported(CERT_FindCertByDERCert(certDb, &item));
    CERTCertTrust trust{};
    // Together these flags are the "C" of "C,,"; the zeros below give no trust for mail or code
    // signing.
    trust.sslFlags = CERTDB_VALID_CA | CERTDB_TRUSTED_CA;
    trust.emailFlags = 0;
    trust.objectSigningFlags = 0;
    // A failure here returns false although the import above has already taken place.
    if (!imported || CERT_ChangeCertTrust(certDb, imported.get(), &trust) != SECSuccess) {
        logs::information(QStringLiteral("Failed to change trust bits: %1").arg(PR_GetError()));
        return false;
    }
    logs::information(QStringLiteral("Added certificate to profile"));
    return true;
}

void NssProfileDatabase::close() {
    // NSS is shut down only if this object initialised it, so a second close() or the destructor
    // after it does nothing more.
    if (opened) {
        NSS_Shutdown();
    }
    opened = false;
    certDb = nullptr;
}
