// The card event handler: insertions record the cards' certificates, removals delete from the
// "MY" stand-in exactly the certificates of the cards that went, and nothing else.

#include "cardopssupport.h"

#include "Card/cardbuffer.h"
#include "Card/cardeventhandler.h"
#include "core/settings.h"
#include "platform/certstore.h"
#include "support/dialoganswerer.h"
#include "support/processresult.h"
#include "support/testenvironment.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QProcess>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QSslCertificate>

namespace cardevents_test {

// The initialiser calls requireWidgets while the program's globals are set up, so it has run
// before the body of any test here starts.
const bool g_widgets = testenv::requireWidgets();

using namespace winapi;

// Puts one DER certificate into the current user's "MY" store, which the tests use to set up what
// the handler may or may not delete. ASSERT_NE returns from this helper alone, so the calling test
// goes on after a store that did not open.
void addToMy(const QByteArray& der) {
    HCERTSTORE store =
        CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, nullptr, CERT_SYSTEM_STORE_CURRENT_USER, u"MY");
    ASSERT_NE(store, nullptr);
    // CERT_STORE_ADD_REPLACE_EXISTING lets a certificate left by an earlier test or run be added
    // again without an error.
    EXPECT_TRUE(CertAddEncodedCertificateToStore(
        store, X509_ASN_ENCODING, reinterpret_cast<const BYTE*>(der.constData()),
        static_cast<winapi::DWORD>(der.size()), CERT_STORE_ADD_REPLACE_EXISTING, nullptr));
    CertCloseStore(store, 0);
}

// Looks the certificate up by the SHA-1 hash of its whole encoding, so two certificates with the
// same subject are told apart. A store that does not open also gives false.
bool inMy(const QByteArray& der) {
    HCERTSTORE store =
        CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, nullptr, CERT_SYSTEM_STORE_CURRENT_USER, u"MY");
    if (store == nullptr) {
        return false;
    }
    QByteArray thumbprint = QCryptographicHash::hash(der, QCryptographicHash::Sha1);
    // The blob points into thumbprint without owning the bytes, so thumbprint must stay alive and
    // unchanged until the search returns.
    CRYPT_HASH_BLOB blob{static_cast<winapi::DWORD>(thumbprint.size()),
                         reinterpret_cast<BYTE*>(thumbprint.data())};
    PCCERT_CONTEXT context = CertFindCertificateInStore(store, X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, 0,
                                                        CERT_FIND_SHA1_HASH, &blob, nullptr);
    // The answer is kept as a bool before the context is released, since the pointer must not be
    // used afterwards.
    const bool found = context != nullptr;
    CertFreeCertificateContext(context);
    CertCloseStore(store, 0);
    return found;
}

// A self-signed certificate of another key whose subject is the given common name.
QByteArray sameSubjectCertificate(const QString& commonName) {
    // Each call has openssl make a new key, so the result has another encoding and another hash
    // than the card's certificate, although the subject matches.
    const QString folder = testenv::freshFolder("other");
    QProcess openssl;
    openssl.start("openssl", {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256",
                              "-nodes", "-keyout", folder + "/key.pem", "-outform", "DER", "-out",
                              folder + "/cert.der", "-days", "30", "-subj", "/CN=" + commonName});
    // An empty string from processFailure means that openssl succeeded. EXPECT is used because the
    // ASSERT macros cannot return from a function with a result.
    EXPECT_EQ(testenv::processFailure(openssl), QString());
    return testenv::readFile(folder + "/cert.der");
}

// Settings and the simulated cards outlive a single test, so the fixture puts both back
// afterwards, even when an ASSERT ended the test early.
class CardEvents : public ::testing::Test {
protected:
    void TearDown() override {
        Settings::instance()->setCleanCertStoreOnCardRemoval(false);
        sim::cardEnv({"insert", QString::number(removed_)});
        // The next test may read this card at once, so the teardown ends only after the card is
        // reported as present or the wait gives up.
        EXPECT_TRUE(ops::waitForCard(removed_, true));
    }
    int removed_ = sim::profile("org-ec").index;
};

// Runs one handler through an insertion and three removals: with one card left, with cleaning off,
// and with no visible card. The steps build on each other, because each removal is judged against
// what the handler recorded before it.
TEST_F(CardEvents, RemovalDeletesExactlyThePulledCardsCertificates) {
    const int kept = sim::profile("org-rsa").index;
    // Held by pointer so that the set of visible cards can be changed halfway through the test.
    auto visible = std::make_unique<ops::VisibleCards>(QList<int>{kept, removed_});
    Settings::instance()->setCleanCertStoreOnCardRemoval(true);
    const QByteArray keptAuth = sim::cardFile(kept, "auth");
    const QByteArray keptSign = sim::cardFile(kept, "sign");
    const QByteArray goneAuth = sim::cardFile(removed_, "auth");
    const QByteArray goneSign = sim::cardFile(removed_, "sign");
    const QString goneName =
        QSslCertificate(goneAuth, QSsl::Der).subjectInfo(QSslCertificate::CommonName).value(0);
    // An empty name would make the namesake share nothing with the pulled card, and the check that
    // it stays would prove nothing.
    ASSERT_FALSE(goneName.isEmpty());
    const QByteArray namesake = sameSubjectCertificate(goneName);
    for (const QByteArray& der : {keptAuth, keptSign, goneAuth, goneSign, namesake}) {
        addToMy(der);
    }

    CardBuffer buffer;
    CardEventHandler handler(&buffer, Settings::instance());
    QSignalSpy handled(&handler, &CardEventHandler::cardInsertionHandled);
    testenv::DialogAnswerer answers; // no dialog expected
    handler.cardInserted();
    EXPECT_EQ(handled.count(), 1);
    // Two cards with an authentication and a signing certificate each make four. The namesake is
    // in the store but on no card, so it is not counted.
    EXPECT_EQ(handler.recordedCertificates().size(), 4);

    sim::cardEnv({"remove", QString::number(removed_)});
    // The handler is called by hand here, so the test must first wait until the removal is
    // visible; otherwise the card could still be found in its reader.
    ASSERT_TRUE(ops::waitForCard(removed_, false));
    handler.cardRemoved();
    EXPECT_FALSE(inMy(goneAuth));
    EXPECT_FALSE(inMy(goneSign));
    EXPECT_TRUE(inMy(keptAuth));
    EXPECT_TRUE(inMy(keptSign));
    EXPECT_TRUE(inMy(namesake)) << "a certificate that only shares the subject stays";
    // Of the four recorded certificates, the two of the pulled card are dropped and the two of the
    // card still present remain.
    EXPECT_EQ(handler.recordedCertificates().size(), 2);
    EXPECT_TRUE(handler.cardsHandled());

    // With cleaning off nothing is read or deleted.
    Settings::instance()->setCleanCertStoreOnCardRemoval(false);
    // The old object must go before the new one is made. A plain assignment would build the new
    // one first, and the old one's destructor would then clear the reader exclusions just set.
    visible.reset();
    visible = std::make_unique<ops::VisibleCards>(QList<int>{});
    handler.cardRemoved();
    EXPECT_TRUE(inMy(keptAuth));
    EXPECT_TRUE(handler.cardsHandled());

    // No card left at all: every recorded certificate is gone.
    Settings::instance()->setCleanCertStoreOnCardRemoval(true);
    // The kept card is still in its reader, but every reader is excluded, so to the handler it is
    // gone. The two certificates still on record are deleted now.
    handler.cardRemoved();
    EXPECT_FALSE(inMy(keptAuth));
    EXPECT_FALSE(inMy(keptSign));
    EXPECT_TRUE(inMy(namesake));
    EXPECT_TRUE(handler.recordedCertificates().isEmpty());
    EXPECT_FALSE(handler.cardsHandled());
    EXPECT_TRUE(answers.seen().isEmpty());
}

// After a removal, cards that give no certificate of either kind (here the card left is of a
// type that is excluded) make the read fail with "no suitable card": the handler then stops
// reading the cards, and every recorded certificate counts as gone.
TEST_F(CardEvents, NoSuitableCardLeftAfterARemovalDeletesEveryRecordedCertificate) {
    const int kept = sim::profile("org-rsa").index;
    ops::VisibleCards visible({kept, removed_});
    Settings::instance()->setCleanCertStoreOnCardRemoval(true);
    // The excluded types live in the shared settings, so the guard clears them on every way out,
    // including a failed ASSERT.
    const auto includeEveryType = qScopeGuard([] { Settings::instance()->setExcludedCardTypes({}); });
    const QList<QByteArray> certificates = {sim::cardFile(kept, "auth"), sim::cardFile(kept, "sign"),
                                            sim::cardFile(removed_, "auth"), sim::cardFile(removed_, "sign")};
    for (const QByteArray& der : certificates) {
        addToMy(der);
    }
    CardBuffer buffer;
    CardEventHandler handler(&buffer, Settings::instance());
    testenv::DialogAnswerer answers; // no dialog expected
    handler.cardInserted();
    EXPECT_EQ(handler.recordedCertificates().size(), 4);
    // The type is taken from the card's label while the buffer still holds the card from the
    // insertion.
    QSet<CardType> keptType;
    for (const BufferedCardPointer& card : buffer.cards()) {
        if (card->readerNameW() == sim::readerName(kept)) {
            keptType.insert(Settings::cardTypeFromString(card->label()));
        }
    }
    // Guards against a reader name that matched nothing: an empty set would exclude no type, and
    // the kept card would remain suitable.
    ASSERT_EQ(keptType.size(), 1);

    sim::cardEnv({"remove", QString::number(removed_)});
    ASSERT_TRUE(ops::waitForCard(removed_, false));
    // Set only after the insertion was handled. Excluding the type earlier would have kept this
    // card's two certificates from being among the four recorded.
    Settings::instance()->setExcludedCardTypes(keptType);
    handler.cardRemoved();
    for (const QByteArray& der : certificates) {
        EXPECT_FALSE(inMy(der)) << QSslCertificate(der, QSsl::Der).subjectDisplayName().toStdString();
    }
    EXPECT_TRUE(handler.recordedCertificates().isEmpty());
    EXPECT_FALSE(handler.cardsHandled());
    EXPECT_TRUE(answers.seen().isEmpty());
}

TEST_F(CardEvents, RemovalBeforeAnyInsertionDeletesNothing) {
    ops::VisibleCards visible({removed_});
    Settings::instance()->setCleanCertStoreOnCardRemoval(true);
    const QByteArray auth = sim::cardFile(removed_, "auth");
    // The certificate is in the store, but no insertion has been handled, so the handler has
    // nothing on record that it could match against it.
    addToMy(auth);
    CardBuffer buffer;
    CardEventHandler handler(&buffer, Settings::instance());
    handler.cardRemoved();
    EXPECT_TRUE(inMy(auth));
}

} // namespace cardevents_test
