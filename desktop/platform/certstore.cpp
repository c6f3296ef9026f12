/*
 * Keeps certificate stores as folders under the platform root, with each certificate in a file
 * named after the SHA-1 of its DER bytes. CertOpenStore turns a store name into a folder and a
 * handle, on which certificates are added and searched. Contexts handed out are reference-counted
 * and carry their own copies of the bytes and of the store data. A search is continued by passing
 * the previous context back, and both that and deleting use up one reference, as
 * CertFreeCertificateContext does. Failures are reported by the return value together with
 * SetLastError.
 */
#include "platform/certstore.h"

#include "platform/platformroot.h"
#include "platform/widetext.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSaveFile>

#include <openssl/x509.h>

#include <atomic>
#include <memory>

#include <sys/stat.h>
#include <unistd.h>

namespace winapi {

struct CertStore {
    QString folder;
    bool readOnly = false;
};

namespace {

// The public structure is the base class, so the pointer a caller holds can be cast back by own().
// The count starts at 1 for the caller who receives the context.
struct CertContext : CERT_CONTEXT {
    QByteArray der;
    QString file;
    // What deleting needs, kept here so that a context may outlive its store handle.
    CertStore store;
    std::atomic<int> references{1};
};

// The mode bits are tested as well because access() alone grants root everything: for a folder of
// mode 0555, 0555 & 0222 is 0, so it counts as read-only for root too.
bool storeFolderHasWriteBit(const QString& path) {
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0) {
        return false;
    }
    return (info.st_mode & 0222) != 0 && ::access(QFile::encodeName(path).constData(), W_OK) == 0;
}

bool writable(const CertStore& store) {
    return !store.readOnly && storeFolderHasWriteBit(store.folder);
}

QString thumbprint(const QByteArray& der) {
    return QString::fromLatin1(QCryptographicHash::hash(der, QCryptographicHash::Sha1).toHex().toUpper());
}

struct X509Free {
    void operator()(X509* certificate) const { X509_free(certificate); }
};

// Gives null for empty or malformed input. d2i_X509 moves the cursor past what it consumed, and
// the length test relies on that.
std::unique_ptr<X509, X509Free> parse(const QByteArray& der) {
    const auto* cursor = reinterpret_cast<const unsigned char*>(der.constData());
    std::unique_ptr<X509, X509Free> certificate(d2i_X509(nullptr, &cursor, long(der.size())));
    // Trailing bytes are not a certificate either.
    if (certificate && cursor != reinterpret_cast<const unsigned char*>(der.constData()) + der.size()) {
        certificate.reset();
    }
    return certificate;
}

QString issuerText(const QByteArray& der) {
    const auto certificate = parse(der);
    if (!certificate) {
        return {};
    }
    BIO* bio = BIO_new(BIO_s_mem());
    if (bio == nullptr) {
        return {};
    }
    // Taking ESC_MSB out of the RFC 2253 form leaves non-ASCII letters as plain UTF-8 instead of
    // backslash escapes, so an issuer search can match them as text.
    X509_NAME_print_ex(bio, X509_get_issuer_name(certificate.get()), 0,
                       XN_FLAG_RFC2253 & ~ASN1_STRFLGS_ESC_MSB);
    char* data = nullptr;
    const long length = BIO_get_mem_data(bio, &data);
    // The data pointer belongs to the BIO, so the text is copied out before BIO_free.
    QString text = QString::fromUtf8(data, length);
    BIO_free(bio);
    return text;
}

PCCERT_CONTEXT makeContext(HCERTSTORE store, const QString& file, const QByteArray& der) {
    auto* context = new CertContext;
    context->der = der;
    context->file = file;
    context->dwCertEncodingType = X509_ASN_ENCODING;
    // The pointer leads into the context's own byte array, since the non-const data() detaches it
    // from the caller's copy. The array must stay unchanged for as long as the context lives.
    context->pbCertEncoded = reinterpret_cast<BYTE*>(context->der.data());
    context->cbCertEncoded = DWORD(context->der.size());
    context->pCertInfo = nullptr;
    context->hCertStore = store;
    // The store is dereferenced here, so callers must have ruled out a null handle first.
    context->store = *store;
    return context;
}

CertContext* own(PCCERT_CONTEXT context) {
    return static_cast<CertContext*>(const_cast<CERT_CONTEXT*>(context));
}

} // namespace

QString certificateStoreFolder(DWORD location, const QString& storeName) {
    const QString place = (location & CERT_SYSTEM_STORE_LOCAL_MACHINE) != 0 ? QStringLiteral("LocalMachine")
                                                                            : QStringLiteral("CurrentUser");
    // Upper case makes "my" and "MY" the same folder on a case-sensitive file system.
    return platformRoot() + "/certstores/" + place + "/" + storeName.toUpper();
}

HCERTSTORE CertOpenStore(const char* provider, DWORD, void*, DWORD flags, const void* para) {
    const QString name = fromWide(static_cast<const WCHAR*>(para));
    // Store names are plain words; anything that could leave the stores' folder is refused.
    static const QRegularExpression plainName(QStringLiteral("^[A-Za-z0-9_]+$"));
    if (provider != CERT_STORE_PROV_SYSTEM_W || !plainName.match(name).hasMatch()) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    const QString folder = certificateStoreFolder(flags, name);
    // The folder is created on first use, even for a read-only open, so a new store is simply
    // empty.
    if (!QFileInfo::exists(folder) && !QDir().mkpath(folder)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    auto* store = new CertStore;
    store->folder = folder;
    store->readOnly = (flags & CERT_STORE_READONLY_FLAG) != 0;
    return store;
}

BOOL CertCloseStore(HCERTSTORE store, DWORD) {
    if (store == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    delete store;
    return 1;
}

BOOL CertAddEncodedCertificateToStore(HCERTSTORE store, DWORD, const BYTE* encoded, DWORD length,
                                      DWORD disposition, PCCERT_CONTEXT* context) {
    if (context != nullptr) {
        *context = nullptr;
    }
    if (store == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    const QByteArray der = encoded == nullptr
                               ? QByteArray()
                               : QByteArray(reinterpret_cast<const char*>(encoded), qsizetype(length));
    // A null pointer has become an empty array by now, which does not parse, so it ends here with
    // the same error as malformed bytes.
    if (!parse(der)) {
        SetLastError(CRYPT_E_ASN1_BADTAG);
        return 0;
    }
    const QString file = store->folder + "/" + thumbprint(der) + ".cer";
    const bool exists = QFileInfo::exists(file);
    if (exists && disposition == CERT_STORE_ADD_NEW) {
        SetLastError(CRYPT_E_EXISTS);
        return 0;
    }
    // An existing file is left alone only under USE_EXISTING, which therefore succeeds in a
    // read-only store too. Under the dispositions that get past the check above, the file is
    // written and write access is needed.
    if (!(exists && disposition == CERT_STORE_ADD_USE_EXISTING)) {
        if (!writable(*store)) {
            SetLastError(ERROR_ACCESS_DENIED);
            return 0;
        }
        // QSaveFile replaces the target only on commit, so a failed write leaves an earlier file
        // as it was.
        QSaveFile out(file);
        if (!out.open(QIODevice::WriteOnly) || out.write(der) != der.size() || !out.commit()) {
            SetLastError(ERROR_ACCESS_DENIED);
            return 0;
        }
    }
    if (context != nullptr) {
        *context = makeContext(store, file, der);
    }
    SetLastError(ERROR_SUCCESS);
    return 1;
}

PCCERT_CONTEXT CertFindCertificateInStore(HCERTSTORE store, DWORD, DWORD, DWORD findType, const void* para,
                                          PCCERT_CONTEXT previous) {
    QString after;
    if (previous != nullptr) {
        // The name is copied before the reference is given up, since that may delete the context.
        // The previous context is used up even when the search then fails.
        after = QFileInfo(own(previous)->file).fileName();
        CertFreeCertificateContext(previous);
    }
    if (store == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    QString wantedThumbprint;
    QString wantedIssuer;
    if (findType == CERT_FIND_SHA1_HASH) {
        const auto* blob = static_cast<const CRYPT_HASH_BLOB*>(para);
        if (blob == nullptr || blob->pbData == nullptr) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return nullptr;
        }
        wantedThumbprint = QString::fromLatin1(
            QByteArray(reinterpret_cast<const char*>(blob->pbData), qsizetype(blob->cbData))
                .toHex()
                .toUpper());
    } else if (findType == CERT_FIND_ISSUER_STR_W) {
        wantedIssuer = fromWide(static_cast<const WCHAR*>(para));
    } else if (findType != CERT_FIND_ANY) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return nullptr;
    }
    const QStringList files =
        QDir(store->folder).entryList({QStringLiteral("*.cer")}, QDir::Files, QDir::Name);
    for (const QString& name : files) {
        // The files come sorted by name, so skipping names up to the previous one resumes the
        // search without a stored position, even if the previous file has been removed meanwhile.
        if (!after.isEmpty() && name <= after) {
            continue;
        }
        if (!wantedThumbprint.isEmpty() && name != wantedThumbprint + ".cer") {
            continue;
        }
        QFile file(store->folder + "/" + name);
        if (!file.open(QIODevice::ReadOnly)) {
            continue;
        }
        const QByteArray der = file.readAll();
        // A file that does not parse has an empty issuer text and so cannot match a non-empty
        // search text. The comparison finds the text anywhere in the issuer, ignoring case.
        if (findType == CERT_FIND_ISSUER_STR_W &&
            !issuerText(der).contains(wantedIssuer, Qt::CaseInsensitive)) {
            continue;
        }
        SetLastError(ERROR_SUCCESS);
        return makeContext(store, file.fileName(), der);
    }
    SetLastError(CRYPT_E_NOT_FOUND);
    return nullptr;
}

// The same pointer is returned, not a copy, and each duplicate needs its own release.
PCCERT_CONTEXT CertDuplicateCertificateContext(PCCERT_CONTEXT context) {
    if (context != nullptr) {
        own(context)->references.fetch_add(1);
    }
    return context;
}

BOOL CertFreeCertificateContext(PCCERT_CONTEXT context) {
    // fetch_sub returns the count before the subtraction: with two references the first call sees
    // 2 and keeps the context, the second sees 1 and deletes it.
    if (context != nullptr && own(context)->references.fetch_sub(1) == 1) {
        delete own(context);
    }
    return 1;
}

BOOL CertDeleteCertificateFromStore(PCCERT_CONTEXT context) {
    if (context == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // File and store are copied out first because the context may be gone after the release. The
    // reference is used up on failure as well, so the caller must not free it again.
    const QString file = own(context)->file;
    const CertStore store = own(context)->store;
    CertFreeCertificateContext(context);
    if (!writable(store)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return 0;
    }
    // A file that has already disappeared counts as deleted, so removing the same certificate
    // through two contexts succeeds both times in a writable store.
    if (QFileInfo::exists(file) && !QFile::remove(file)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return 0;
    }
    SetLastError(ERROR_SUCCESS);
    return 1;
}

} // namespace winapi
