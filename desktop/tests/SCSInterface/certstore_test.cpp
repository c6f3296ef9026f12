#include "platform/certstore.h"
#include "support/testcertificates.h"
#include "support/testenvironment.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>

namespace certstore_test {

using namespace winapi;

class CertStoreStandIn : public ::testing::Test {
protected:
    void SetUp() override {
        // Cleared before the test rather than after it, so that certificates left by an
        // interrupted run cannot change the counts. Opening the store must then work without the
        // folder.
        QDir(certificateStoreFolder(CERT_SYSTEM_STORE_LOCAL_MACHINE, "ROOT")).removeRecursively();
        store = open(u"ROOT");
        ASSERT_NE(store, nullptr);
    }
    void TearDown() override {
        // The read-only test takes the write permission away. Without it back, the next SetUp
        // could not empty the folder.
        QFile::setPermissions(certificateStoreFolder(CERT_SYSTEM_STORE_LOCAL_MACHINE, "ROOT"),
                              QFileDevice::Permissions(0x7700));
        CertCloseStore(store, 0);
    }

    static HCERTSTORE open(const char16_t* name, DWORD flags = CERT_SYSTEM_STORE_LOCAL_MACHINE) {
        return CertOpenStore(CERT_STORE_PROV_SYSTEM_W, X509_ASN_ENCODING, nullptr, flags, name);
    }

    BOOL add(const QByteArray& der, DWORD disposition = CERT_STORE_ADD_REPLACE_EXISTING) {
        return CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING,
                                                reinterpret_cast<const BYTE*>(der.constData()),
                                                DWORD(der.size()), disposition, nullptr);
    }

    // The DER of every certificate a search finds, walking it to the end.
    QList<QByteArray> findAll(DWORD type, const void* para) {
        QList<QByteArray> found;
        PCCERT_CONTEXT context = nullptr;
        // The search frees the context passed in as the previous one, so this loop releases
        // nothing itself. The bytes have to be copied out before the next round.
        while ((context = CertFindCertificateInStore(store, X509_ASN_ENCODING, 0, type, para, context)) !=
               nullptr) {
            found.append(QByteArray(reinterpret_cast<const char*>(context->pbCertEncoded),
                                    qsizetype(context->cbCertEncoded)));
        }
        EXPECT_EQ(GetLastError(), CRYPT_E_NOT_FOUND);
        return found;
    }

    HCERTSTORE store = nullptr;
};

// The issuer has an organisation besides the common name, so a search by issuer text has to match
// part of the name.
QByteArray certificate(const char* subject, const char* issuer, long serial) {
    return testenv::makeCertificateDer(
        {{{"CN", subject}}, {{"O", "Test"}, {"CN", issuer}}, testenv::KeyType::EcP256, serial});
}

TEST_F(CertStoreStandIn, AddStatuses) {
    const QByteArray der = certificate("Leaf", "Issuer", 1);
    EXPECT_EQ(add(der), 1);
    // Replacing must not leave a second copy: the search further down finds this certificate once.
    EXPECT_EQ(add(der), 1); // replacing is fine
    EXPECT_EQ(add(der, CERT_STORE_ADD_NEW), 0);
    EXPECT_EQ(GetLastError(), CRYPT_E_EXISTS);
    EXPECT_EQ(add(QByteArray()), 0);
    EXPECT_EQ(GetLastError(), CRYPT_E_ASN1_BADTAG);
    // One byte after a complete certificate is refused just like no bytes at all; the encoding has
    // to end where the data ends.
    EXPECT_EQ(add(der + "x"), 0);
    EXPECT_EQ(GetLastError(), CRYPT_E_ASN1_BADTAG);
    EXPECT_EQ(findAll(CERT_FIND_ANY, nullptr), QList<QByteArray>{der});
    // The machine store and the user's store are apart.
    HCERTSTORE user = open(u"ROOT", CERT_SYSTEM_STORE_CURRENT_USER);
    PCCERT_CONTEXT none =
        CertFindCertificateInStore(user, X509_ASN_ENCODING, 0, CERT_FIND_ANY, nullptr, nullptr);
    EXPECT_EQ(none, nullptr);
    CertCloseStore(user, 0);
}

TEST_F(CertStoreStandIn, FindAndDeleteWhileEnumerating) {
    const QByteArray a = certificate("A", "Velmora ID Local SCS CA", 1);
    const QByteArray b = certificate("B", "Other CA", 2);
    // Differs from the first issuer only in letter case, so the search must ignore case to find
    // two.
    const QByteArray c = certificate("C", "velmora id local scs ca", 3);
    for (const QByteArray& der : {a, b, c}) {
        ASSERT_EQ(add(der), 1);
    }
    const std::u16string text = u"Velmora ID Local SCS CA";
    QList<QByteArray> matching = findAll(CERT_FIND_ISSUER_STR_W, text.c_str());
    EXPECT_EQ(matching.size(), 2);
    EXPECT_TRUE(matching.contains(a) && matching.contains(c));

    // Deleting through a duplicate lets the search go on from the deleted one.
    PCCERT_CONTEXT context = nullptr;
    int deleted = 0;
    while ((context = CertFindCertificateInStore(store, X509_ASN_ENCODING, 0, CERT_FIND_ISSUER_STR_W,
                                                 text.c_str(), context)) != nullptr) {
        // Deleting frees the context it is given, even when it fails. The loop still hands its own
        // context to the next search, so the deletion gets a duplicate.
        EXPECT_EQ(CertDeleteCertificateFromStore(CertDuplicateCertificateContext(context)), 1);
        ++deleted;
    }
    EXPECT_EQ(deleted, 2);
    EXPECT_EQ(findAll(CERT_FIND_ANY, nullptr), QList<QByteArray>{b});

    QByteArray hash = QCryptographicHash::hash(b, QCryptographicHash::Sha1);
    CRYPT_HASH_BLOB blob{DWORD(hash.size()), reinterpret_cast<BYTE*>(hash.data())};
    EXPECT_EQ(findAll(CERT_FIND_SHA1_HASH, &blob), QList<QByteArray>{b});
    // The blob points into this array and holds no copy, so flipping one bit here changes what the
    // next search looks for.
    hash[0] = char(hash[0] ^ 1);
    EXPECT_TRUE(findAll(CERT_FIND_SHA1_HASH, &blob).isEmpty());
}

TEST_F(CertStoreStandIn, ReadOnlyStoreDeniesChanges) {
    const QByteArray der = certificate("Leaf", "Issuer", 1);
    ASSERT_EQ(add(der), 1);
    // 0x5500 leaves the owner read and execute permission but no write, so searching still works
    // while adding and deleting are denied.
    QFile::setPermissions(certificateStoreFolder(CERT_SYSTEM_STORE_LOCAL_MACHINE, "ROOT"),
                          QFileDevice::Permissions(0x5500));
    EXPECT_EQ(add(certificate("Other", "Issuer", 2)), 0);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    PCCERT_CONTEXT context =
        CertFindCertificateInStore(store, X509_ASN_ENCODING, 0, CERT_FIND_ANY, nullptr, nullptr);
    ASSERT_NE(context, nullptr);
    // The context is used up by the failed deletion too and must not be freed again here.
    EXPECT_EQ(CertDeleteCertificateFromStore(context), 0);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    EXPECT_EQ(findAll(CERT_FIND_ANY, nullptr), QList<QByteArray>{der});
}

// A store name becomes part of a folder path, so names with a slash or dots that lead elsewhere
// are refused, as are an empty name and one with a space. The null name is tried separately at the
// end.
TEST_F(CertStoreStandIn, StoreNamesStayInsideTheStores) {
    for (const char16_t* name : {u"../ROOT", u"", u"ROOT/..", u"A B"}) {
        EXPECT_EQ(open(name), nullptr);
        EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    }
    EXPECT_EQ(CertOpenStore(CERT_STORE_PROV_SYSTEM_W, X509_ASN_ENCODING, nullptr,
                            CERT_SYSTEM_STORE_LOCAL_MACHINE, nullptr),
              nullptr);
}

} // namespace certstore_test
