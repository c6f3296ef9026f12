// SCS signing with the card: content, digest and challenge requests with each key kind, the
// ECDSA forms, CMS over a challenge, and the failures with their SCS statuses.

#include "cardopssupport.h"
#include "integration_card/pcscfaults.h"

#include "Card/cardbuffer.h"
#include "Card/scsselector.h"
#include "SCSInterface/scscmssignature.h"
#include "core/messagelogger.h"
#include "core/scsexception.h"
#include "support/dialoganswerer.h"
#include "support/processresult.h"
#include "support/testenvironment.h"

#include <gtest/gtest.h>

#include <QListView>
#include <QProcess>
#include <QScopeGuard>

namespace scssigning_test {

const bool g_widgets = testenv::requireWidgets();

using Hash = QCryptographicHash;

const QString kOrigin = QStringLiteral("https://shop.example");
// Built from kOrigin, which must stay defined above it, since statics are initialised in order.
// The authentication key signs content that begins with the request's origin; here that is 20
// bytes of origin and 64 of filler, 84 in all.
const QByteArray kChallenge = kOrigin.toUtf8() + QByteArray(64, 'n');

// The outcome of one signing call, with a refusal kept as a value so that a test can compare it.
// The signature and certificates are meaningful when status is empty.
struct Signed {
    QByteArray signature;
    // Goes in as the algorithm asked for, empty for none, and comes back as the one used.
    QString algorithm;
    CardCertificate signer;
    CardCertificate middle;
    CardCertificate root;
    std::optional<int> status;
    QString message;
};

// Holds fixed what the tests do not vary: an empty selector, SHA-256 and the origin. An
// SCSException becomes status and message; an exception of another type passes through and fails
// the test.
Signed selectAndSign(CardBuffer& buffer, const QByteArray& content, const QString& contentType,
                     const QString& signatureType, const QString& algorithm = QString()) {
    Signed result;
    result.algorithm = algorithm;
    try {
        buffer.selectAndSignScsContent(content, SCSSelector(), QStringLiteral("Documents"), result.algorithm,
                                       30, Hash::Sha256, result.signature, signatureType, result.signer,
                                       result.middle, result.root, contentType, kOrigin,
                                       QStringLiteral("1.2"), QByteArray());
    } catch (const SCSException& e) {
        result.status = e.status();
        result.message = e.message();
    }
    return result;
}

struct ScsCase {
    const char* profile;
    int row; // in the certificate list: auth, sign, (second signing key)
    // 0 is the authentication key, used with PIN1 and a challenge; 1 is a signing key, used with
    // PIN2 and a document.
    int kind;
    // Names the simulated card's certificate file that the signer must match byte for byte.
    const char* file;
    // Belongs to the key and not to the card: the second signing key of fineid-id-rsa is EC, and
    // that of fineid-id-ec is RSA.
    bool ec;
    const char* contentType;
    const char* signatureType;
    int middleIndex; // the chain entry of the key
};

std::ostream& operator<<(std::ostream& out, const ScsCase& c) {
    return out << c.profile << " row " << c.row << " " << c.contentType << " " << c.signatureType;
}

class ScsSignatures : public ::testing::TestWithParam<ScsCase> {};

// Each case picks a certificate, types the PIN of its kind, and then checks the signer, the chain,
// the form of the signature and finally the signature itself with OpenSSL.
TEST_P(ScsSignatures, VerifyInTheirForm) {
    const ScsCase& c = GetParam();
    const sim::Profile& p = sim::profile(c.profile);
    ops::VisibleCards visible({p.index});
    CardBuffer buffer;
    testenv::DialogAnswerer answers;
    answers.choose(c.row).typePin(QString::fromLatin1(c.kind == 0 ? sim::kPin1 : sim::kPin2));

    const bool digest = QLatin1String(c.contentType) == QLatin1String("digest");
    // The authentication key refuses content that does not start with the origin, so it gets the
    // challenge and not a plain document.
    const QByteArray document = c.kind == 0 ? kChallenge : QByteArray("document to sign");
    const QByteArray hash = Hash::hash(document, Hash::Sha256);
    // A "digest" request hands over the hash and a "data" request the document, yet both are
    // verified against the same hash below. Hashing a digest a second time would therefore show up
    // as a failed verification.
    const Signed result = selectAndSign(buffer, digest ? hash : document, c.contentType, c.signatureType);
    // The streamed text is evaluated when the assertion fails, which is when status holds a value
    // to read.
    ASSERT_FALSE(result.status) << *result.status << " " << result.message.toStdString();
    EXPECT_TRUE(answers.done());
    // Index 0 is the certificate list and index 1 the PIN prompt.
    const QString prompt = answers.seen().at(1).texts.join('|');
    EXPECT_TRUE(prompt.contains(QStringLiteral("Documents"))) << prompt.toStdString();
    EXPECT_TRUE(prompt.contains(c.kind == 0 ? QStringLiteral("Enter PIN1:") : QStringLiteral("Enter PIN2:")))
        << prompt.toStdString();

    // No algorithm was asked for, so the name that comes back was taken from the chosen key.
    EXPECT_EQ(result.algorithm, c.ec ? QStringLiteral("ECDSA") : QStringLiteral("RSA"));
    EXPECT_EQ(result.signer.toDer(), sim::cardFile(p.index, c.file));
    // The chain is the card's entry at the key's index.
    ASSERT_EQ(buffer.cards().size(), 1);
    EXPECT_EQ(result.middle.toDer(), buffer.cards().first()->middleCertificate(c.middleIndex).toDer());
    EXPECT_EQ(result.root.toDer(), buffer.cards().first()->rootCertificate(c.middleIndex).toDer());
    // The comparison above would also pass with two empty certificates; this rules that out for
    // the root.
    EXPECT_FALSE(result.root.toDer().isEmpty());
    const bool plain = QLatin1String(c.signatureType) == QLatin1String("signature-plain");
    // The ordinary ECDSA form is a DER SEQUENCE of two INTEGERs, r and s, so exactly two are
    // counted.
    if (c.ec && !plain) {
        const QString parsed = ops::asn1parse(result.signature);
        EXPECT_TRUE(parsed.contains("SEQUENCE")) << parsed.toStdString();
        EXPECT_EQ(parsed.count("INTEGER"), 2) << parsed.toStdString();
    }
    if (c.ec && plain) {
        // r || s of the card's P-256 key: two halves of 32 bytes. (Whether the bytes happen to
        // read as ASN.1 is chance: about one signature in two hundred does.)
        EXPECT_EQ(result.signature.size(), 64) << "r || s";
    }
    // An empty string means that OpenSSL accepted the signature. The plain form has no DER around
    // r and s, so the helper is told when it gets one.
    EXPECT_EQ(
        sim::opensslVerify(result.signer.toDer(), hash, "sha256", result.signature, c.ec && plain, false),
        QString());
}

// The authentication rows use "data" alone, because a digest is refused for that key. The rows
// with index 2 are the second signing keys, whose chain is the card's entry 1.
INSTANTIATE_TEST_SUITE_P(
    Keys, ScsSignatures,
    ::testing::Values(ScsCase{"org-ec", 0, 0, "auth", true, "data", "signature", 0},
                      ScsCase{"org-ec", 1, 1, "sign", true, "data", "signature-plain", 0},
                      ScsCase{"org-ec", 1, 1, "sign", true, "digest", "signature", 0},
                      ScsCase{"org-rsa", 0, 0, "auth", false, "data", "signature", 0},
                      ScsCase{"org-rsa", 1, 1, "sign", false, "digest", "signature", 0},
                      ScsCase{"fineid-id-rsa", 1, 1, "sign", false, "data", "signature", 0},
                      ScsCase{"fineid-id-rsa", 2, 1, "sign2", true, "data", "signature", 1},
                      ScsCase{"fineid-id-ec", 1, 1, "sign", true, "digest", "signature", 0},
                      ScsCase{"fineid-id-ec", 2, 1, "sign2", false, "data", "signature", 1}));

// The failure as "status: text".
QString failure(const Signed& s) {
    // The message is inserted last, so a percent sign followed by a digit inside it is not taken
    // for a placeholder.
    return s.status ? QStringLiteral("%1 %2").arg(*s.status).arg(s.message) : QStringLiteral("ok");
}

// A request that cannot be served as asked ends in 400, and one stopped by the user or the PIN in
// 401. All steps share one card, so the order counts: the wrong PIN lowers the retry counter, and
// the good signature at the end restores it.
TEST(ScsFailures, RefusalsAndCancellationsMapToTheirStatus) {
    const sim::Profile& p = sim::profile("org-ec");
    ops::VisibleCards visible({p.index});
    CardBuffer buffer;
    testenv::DialogAnswerer answers;
    // Compares the end of the message, so text placed before the reason does not matter. A call
    // that succeeded has no status and gives false.
    const auto endsWith = [](const Signed& s, int status, const QString& text) {
        return s.status && *s.status == status && s.message.endsWith(text);
    };

    // The accept() closes the message box that reports the refusal; no PIN is queued, as the
    // request is turned down before one is asked for.
    answers.choose(0).accept();
    Signed s = selectAndSign(buffer, Hash::hash(kChallenge, Hash::Sha256), "digest", "signature");
    EXPECT_TRUE(endsWith(s, 400, "Content type 'digest' not allowed for authentication purposes"))
        << failure(s).toStdString();
    EXPECT_TRUE(answers.seen().last().texts.contains(QStringLiteral("Signature request is not acceptable")));

    answers.choose(0).accept();
    // The content does not begin with kOrigin, so the authentication key may not sign it.
    s = selectAndSign(buffer, "no challenge here", "data", "signature");
    EXPECT_TRUE(endsWith(s, 400, "Origin mismatch in challenge request")) << failure(s).toStdString();

    answers.choose(1).accept();
    // Row 1 is an EC key while the request insists on RSA. With no algorithm named, the same row
    // signs further down.
    s = selectAndSign(buffer, "document", "data", "signature", "RSA");
    EXPECT_TRUE(endsWith(s, 400, "Unable to use signature algorithm RSA with EC certificate"))
        << failure(s).toStdString();

    // Cancelled at the PIN prompt here and at the certificate list in the next step; both give the
    // same status and text.
    answers.choose(1).cancel();
    s = selectAndSign(buffer, "document", "data", "signature");
    EXPECT_TRUE(endsWith(s, 401, "User cancelled operation")) << failure(s).toStdString();

    answers.cancel();
    s = selectAndSign(buffer, "document", "data", "signature");
    EXPECT_TRUE(endsWith(s, 401, "User cancelled operation")) << failure(s).toStdString();

    // After a wrong PIN the prompt comes back with the attempts left. Cancelling that second
    // prompt is reported as an invalid PIN and not as a cancellation, because a PIN had been
    // refused.
    answers.choose(1).typePin("999999").cancel();
    s = selectAndSign(buffer, "document", "data", "signature");
    EXPECT_TRUE(endsWith(s, 401, "Invalid PIN code")) << failure(s).toStdString();
    const QString retry = answers.seen().last().texts.join('|');
    EXPECT_TRUE(retry.contains(QStringLiteral("Wrong PIN code!\nAttempts remaining: 2!")))
        << retry.toStdString();

    // An empty PIN followed by a cancel is reported as a cancellation, unlike the wrong PIN above.
    answers.choose(1).typePin("").cancel();
    s = selectAndSign(buffer, "document", "data", "signature");
    EXPECT_TRUE(endsWith(s, 401, "User cancelled operation")) << failure(s).toStdString();

    // A good signature puts the counter back.
    answers.choose(1).typePin(QString::fromLatin1(sim::kPin2));
    s = selectAndSign(buffer, "document", "data", "signature");
    EXPECT_FALSE(s.status) << failure(s).toStdString();
    EXPECT_TRUE(answers.done());
}

// An ECDSA signature that comes from the card a byte short (r and s of unequal length) is
// refused as an invalid card answer without status bytes, in either signature form, with the
// error line in the log: it is never handed out as a signature.
TEST(ScsFailures, AnEcSignatureOfOddLengthIsRefused) {
    const sim::Profile& p = sim::profile("org-ec");
    ops::VisibleCards visible({p.index});
    pcscfaults::Scope faults;
    for (const char* signatureType : {"signature", "signature-plain"}) {
        SCOPED_TRACE(signatureType);
        CardBuffer buffer;
        testenv::DialogAnswerer answers;
        answers.choose(1).typePin(QString::fromLatin1(sim::kPin2));
        const QString log = MessageLogger::instance()->fileName();
        // The log may already hold this line, from the first round of the loop for example, so its
        // length is noted and only what is added later is searched.
        const qsizetype logStart = testenv::readFile(log).size();
        // Set just before the call, so that it meets the signature command. With a byte missing,
        // the 64 bytes of a P-256 signature become 63, which cannot be split into two equal
        // halves.
        pcscfaults::shortenNextAnswer(0x2A, 0x9E, 0x9A);
        const Signed s = selectAndSign(buffer, "document", "data", signatureType);
        // If the fault were still waiting, the failure below would have some other cause and prove
        // nothing.
        EXPECT_FALSE(pcscfaults::pending()) << "the signature command was not sent";
        // The expected text is built with SCSException itself, so whatever that class adds to a
        // message is the same on both sides.
        EXPECT_EQ(failure(s), QStringLiteral("401 ") +
                                  SCSException(401, "Invalid APDU response (sw1=0, sw2=0)").message());
        EXPECT_TRUE(s.signature.isEmpty());
        EXPECT_TRUE(
            testenv::readFile(log).mid(logStart).contains("ECC Signature from card has erroneous length!"));
        EXPECT_TRUE(answers.done());
    }
}

TEST(ScsFailures, NoCardIsNoSmartCardFound) {
    ops::VisibleCards visible({});
    CardBuffer buffer;
    testenv::DialogAnswerer answers;
    // No answer is queued: the request has to fail before there is anything to choose from.
    const Signed s = selectAndSign(buffer, "document", "data", "signature");
    EXPECT_EQ(failure(s), QStringLiteral("401 ") + SCSException(401, "No smart card found").message());
}

// An empty selector lets every certificate of the cards through; a slot whose certificate the card
// would not give (an organisation card whose certificate files cannot be read) is no choice.
TEST(ScsFailures, AnEmptySelectorOffersOnlyCertificatesThatWereRead) {
    const int identity = sim::profile("fineid-id-ec").index;
    const int organisation = sim::profile("org-rsa").index;
    ops::VisibleCards visible({identity, organisation});
    // The setting belongs to the simulated card and outlasts this test's objects. It is made
    // before the CardBuffer, so the buffer meets a card whose certificates cannot be read.
    sim::cardEnv({"quirk", QString::number(organisation), "unreadable-certificates", "on"});
    // Puts the card back on each way out of the test, including an exception, so that later tests
    // can read its certificates again.
    const auto readable = qScopeGuard([&] {
        sim::cardEnv({"quirk", QString::number(organisation), "unreadable-certificates", "off"});
    });
    CardBuffer buffer;
    QStringList offered;
    testenv::DialogAnswerer answers;
    // Copies the rows while the dialog is open, since its list is gone afterwards, and then closes
    // it without a choice.
    answers.then([&offered](QWidget* dialog) {
        const QListView* list = dialog->findChild<QListView*>();
        // Without a list in the dialog the loop does not run, and the count of three below fails
        // instead of a null pointer being read.
        for (int row = 0; list != nullptr && row < list->model()->rowCount(); ++row) {
            offered << list->model()->index(row, 0).data().toString();
        }
        dialog->close();
    });
    int kind = -1;
    bool rsa = false;
    // Closing the dialog leaves nothing chosen, so the call must throw; which exception it is does
    // not matter here.
    EXPECT_ANY_THROW(buffer.chooseSigningCertificate(SCSSelector(), kind, rsa, 30, QStringLiteral("data")));
    EXPECT_TRUE(answers.done());
    // The identity card's three certificates, by their holder's name.
    EXPECT_EQ(offered.size(), 3) << offered.join('\n').toStdString();
    for (const QString& item : offered) {
        // An entry whose holder's name is empty would begin with the space and bracket that follow
        // the name.
        EXPECT_FALSE(item.startsWith(QLatin1String(" ("))) << "an entry without a certificate";
    }
}

struct Chosen {
    SigningCardSelection selection;
    CardCertificate signer;
};

// Does the choice alone, without signing, so the test can pass the selected card and signer to
// later calls. The answer is queued first because selectScsCertificate() returns after its dialog
// has closed. The rest of the chain is dropped.
Chosen choose(CardBuffer& buffer, testenv::DialogAnswerer& answers, int row) {
    Chosen chosen;
    CardCertificate middle;
    CardCertificate root;
    answers.choose(row);
    buffer.selectScsCertificate(SCSSelector(), 30, chosen.signer, middle, root, QStringLiteral("data"),
                                chosen.selection);
    return chosen;
}

TEST(ScsChosenKey, SigningKeyRefusesChallengesAndAuthenticationKeySignsOnlyWhatItChecked) {
    const sim::Profile& p = sim::profile("org-rsa");
    ops::VisibleCards visible({p.index});
    CardBuffer buffer;
    testenv::DialogAnswerer answers;

    const Chosen signing = choose(buffer, answers, 1);
    // The calls below pass the kind as a number, so the row must really have given the signing
    // key.
    ASSERT_EQ(signing.selection.certificateKind, 1);
    QString algorithm;
    QByteArray signature;
    answers.accept();
    try {
        // The content is a challenge request but the key is the signing one, so it is refused with
        // 403. The single accept() is for the message; no PIN is queued.
        buffer.signScsContent("{\"challenge_request\":1}", "d", algorithm, 30, Hash::Sha256, signature,
                              "signature", signing.signer, "data", signing.selection.card, 1, true, kOrigin,
                              "1.2", {}, {});
        ADD_FAILURE() << "signed";
    } catch (const SCSException& e) {
        EXPECT_EQ(e.status(), 403);
        EXPECT_TRUE(
            e.message().endsWith("Selected signing certificate not allowed for authentication purposes"));
    }

    // The challenge check reads the request as received only when the signed bytes commit to it.
    const QByteArray serverKey = "server key";
    // The parts are the origin, the filler and the server key in Base64, joined by semicolons.
    // Both later steps use this same challenge.
    const QByteArray challenge = kOrigin.toUtf8() + ";" + QByteArray(64, 'n') + ";" + serverKey.toBase64();
    const Chosen authentication = choose(buffer, answers, 0);
    ASSERT_EQ(authentication.selection.certificateKind, 0);
    answers.accept();
    try {
        // The challenge passed as the last argument is well formed, but the bytes to be signed are
        // others. Accepting it would put a signature on content that the check never looked at.
        buffer.signScsContent("other bytes", "d", algorithm, 30, Hash::Sha256, signature, "signature",
                              authentication.signer, "data", authentication.selection.card, 0, true, kOrigin,
                              "1.3", serverKey, challenge);
        ADD_FAILURE() << "signed bytes that were not checked";
    } catch (const SCSException& e) {
        EXPECT_EQ(e.status(), 400);
    }

    // CMS over the challenge: the signed attributes carry its digest.
    CmsSignatureInput input;
    input.content = challenge;
    input.contentType = "data";
    input.signatureType = "cms";
    input.hashName = "SHA256";
    // Carries the card and key chosen earlier, so the certificate list is not shown again and the
    // PIN is the one answer queued.
    input.key = authentication.selection;
    input.origin = kOrigin;
    input.version = "1.3";
    input.serverKey = serverKey;
    answers.typePin(QString::fromLatin1(sim::kPin1));
    QString cmsAlgorithm;
    const QByteArray cms = createCmsSignature(buffer, input, cmsAlgorithm);
    EXPECT_EQ(cmsAlgorithm, QStringLiteral("RSA"));
    const QString folder = testenv::freshFolder("cms");
    testenv::writeFile(folder + "/sig.der", cms);
    QProcess openssl;
    // The -noverify option leaves out the check of the signer's certificate chain, while the
    // signature and the digest are still checked. With -binary the content is written without
    // line-ending conversion, so it can be compared byte for byte.
    openssl.start("openssl", {"cms", "-verify", "-noverify", "-binary", "-inform", "DER", "-in",
                              folder + "/sig.der", "-out", folder + "/content"});
    EXPECT_EQ(testenv::processFailure(openssl), QString());
    // No separate content is given to OpenSSL, so finding the challenge here also shows that the
    // CMS structure carries it inside.
    EXPECT_EQ(testenv::readFile(folder + "/content"), challenge);
    EXPECT_TRUE(answers.done());
}

} // namespace scssigning_test
