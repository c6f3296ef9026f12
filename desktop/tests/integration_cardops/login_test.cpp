// Login and signing with the card: the card and certificate choice, the PIN from the caller,
// the cache or the dialog, wrong PINs, and signatures that openssl verifies.

#include "cardopssupport.h"
#include "integration_card/pcscfaults.h"

#include "Card/cardbuffer.h"
#include "core/scexception.h"
#include "core/settings.h"
#include "support/dialoganswerer.h"
#include "support/testenvironment.h"

#include <gtest/gtest.h>

#include <QScopeGuard>
#include <QSettings>

#include <optional>

namespace login_test {

const bool g_widgets = testenv::requireWidgets();

using Hash = QCryptographicHash;

using ops::login;
using ops::Login;

// Changes the cache time by way of the settings file, because load() takes its values from there.
// The new value stays in the shared settings after the test, so a test that sets it must set it
// back.
void setPin1Timeout(int seconds) {
    QSettings file(Settings::instance()->userSettingsFileName(), QSettings::IniFormat);
    file.setValue("CurrentVersion", "4.1.1.0");
    file.setValue("Pin1BufferTimeout", seconds);
    // Writes the pending values to disk before load() reads the file.
    file.sync();
    Settings::instance()->load();
}

// A good verification puts the try counter back.
void resetTries(CardBuffer& buffer, int kind) {
    const Login again =
        login(buffer, kind, QString::fromLatin1(kind == 0 ? sim::kPin1 : sim::kPin2), "reset");
    // Reading the code is safe in the message, which is evaluated only when the assertion fails
    // and a code is therefore present.
    ASSERT_FALSE(again.code) << *again.code;
}

// One signing case. The fields must agree with each other: file names the certificate that belongs
// to kind, and digest is openssl's name for hash.
struct KeyCase {
    const char* profile;
    int kind;
    const char* file;
    Hash::Algorithm hash;
    const char* digest;
};

// GoogleTest prints the parameter with this operator, so a failing case is named readably instead
// of as raw bytes.
std::ostream& operator<<(std::ostream& out, const KeyCase& c) {
    return out << c.profile << " kind " << c.kind << " " << c.digest;
}

class CallerPin : public ::testing::TestWithParam<KeyCase> {};

// Follows one login with a supplied PIN from the card choice to the signature, and compares each
// output with the card's own files.
TEST_P(CallerPin, OneCardNoDialogSignatureVerifies) {
    const KeyCase& c = GetParam();
    const sim::Profile& p = sim::profile(c.profile);
    ops::VisibleCards visible({p.index});
    CardBuffer buffer;
    testenv::DialogAnswerer answers; // no dialog expected
    // Makes the signed data differ between digests, so a signature from another case cannot pass.
    const QByteArray data = QByteArray("login data ") + c.digest;
    const Login result =
        login(buffer, c.kind, QString::fromLatin1(c.kind == 0 ? sim::kPin1 : sim::kPin2), data, {}, c.hash);
    ASSERT_FALSE(result.code) << *result.code;
    EXPECT_TRUE(result.pin.isNull()) << "the caller's PIN is wiped";
    EXPECT_EQ(result.reader, QString::fromStdWString(sim::readerName(p.index)));
    EXPECT_EQ(result.readerMode, QStringLiteral("Normal"));
    EXPECT_EQ(result.certificate.toDer(), sim::cardFile(p.index, c.file));
    // The buffer started without a holder number, so the login itself must have taken it from the
    // chosen certificate.
    EXPECT_EQ(buffer.requestRegNumber, result.certificate.serialNumber());
    // A card can hold different key types for its two certificates, so the type is looked up for
    // the kind in use.
    const bool ec = (c.kind == 0 ? p.auth : p.sign) == sim::Key::Ec;
    // The check takes the hash of the data, not the data, and returns an empty string when openssl
    // accepts the signature.
    EXPECT_EQ(sim::opensslVerify(sim::cardFile(p.index, c.file), Hash::hash(data, c.hash), c.digest,
                                 result.signature, ec, false),
              QString());
    EXPECT_TRUE(answers.seen().isEmpty());
}

// The four cases cover both kinds and three hash lengths; kind 0 goes with the "auth" file and
// kind 1 with "sign".
INSTANTIATE_TEST_SUITE_P(Cards, CallerPin,
                         ::testing::Values(KeyCase{"fineid-id-rsa", 0, "auth", Hash::Sha256, "sha256"},
                                           KeyCase{"org-ec", 0, "auth", Hash::Sha384, "sha384"},
                                           KeyCase{"org-ec", 1, "sign", Hash::Sha256, "sha256"},
                                           KeyCase{"org-rsa", 1, "sign", Hash::Sha512, "sha512"}));

TEST(Login, SeveralCardsOfferTheirNamesAndTheChosenOneSigns) {
    const sim::Profile& first = sim::profile("org-rsa");
    const sim::Profile& second = sim::profile("org-ec");
    ops::VisibleCards visible({first.index, second.index});
    CardBuffer buffer;
    testenv::DialogAnswerer answers;
    // Queued before the login, which blocks on the dialog until it is answered. Positions count
    // from 0, so 1 is the second entry.
    answers.choose(1);
    const Login result = login(buffer, 0, QString::fromLatin1(sim::kPin1), "two cards");
    ASSERT_FALSE(result.code) << *result.code;
    ASSERT_EQ(answers.seen().size(), 1);
    const QString texts = answers.seen().first().texts.join('|');
    EXPECT_TRUE(texts.contains(QStringLiteral("Select certificate:"))) << texts.toStdString();
    QStringList names;
    // The names are read in the buffer's own order, since the cards need not be listed in the
    // order given to VisibleCards.
    for (const BufferedCardPointer& card : buffer.cards()) {
        names.append(card->certificate(0, 0).subjectName);
    }
    ASSERT_EQ(names.size(), 2);
    const QByteArray chosenDer = result.certificate.toDer();
    // Either card may be the second entry, so the test accepts both here and ties the choice to
    // the list position below.
    EXPECT_TRUE(chosenDer == sim::cardFile(first.index, "auth") ||
                chosenDer == sim::cardFile(second.index, "auth"));
    EXPECT_EQ(result.certificate.subjectName, names.at(1));
    // The key type follows from which card was chosen: the comparison is true exactly when it was
    // the second profile.
    EXPECT_EQ(sim::opensslVerify(chosenDer, Hash::hash("two cards", Hash::Sha256), "sha256", result.signature,
                                 chosenDer == sim::cardFile(second.index, "auth"), false),
              QString());
}

TEST(Login, AnotherHoldersCardIsRefused) {
    const sim::Profile& p = sim::profile("org-ec");
    ops::VisibleCards visible({p.index});
    CardBuffer buffer;
    // A number already set binds the buffer to a holder, and a card with another number is refused
    // even though the PIN is right.
    buffer.requestRegNumber = QStringLiteral("SOMEONE-ELSE");
    testenv::DialogAnswerer answers;
    const Login result = login(buffer, 0, QString::fromLatin1(sim::kPin1), "data");
    ASSERT_TRUE(result.code);
    EXPECT_EQ(*result.code, SCException::RegNumberMismatch);
    // The PIN is wiped on this failure as well, not just after a signature.
    EXPECT_TRUE(result.pin.isNull());
}

TEST(Login, WrongTypedPinIsRetriedWithTheAttemptsLeft) {
    const sim::Profile& p = sim::profile("org-rsa");
    ops::VisibleCards visible({p.index});
    CardBuffer buffer;
    ops::FakeObserver observer;
    testenv::DialogAnswerer answers;
    // The answers are used in this order, one for each dialog: PIN prompt, wrong-PIN question, PIN
    // prompt again. That gives the three dialogs counted below.
    answers.typePin("9999").pressMessageButton(QMessageBox::Retry).typePin(QString::fromLatin1(sim::kPin1));
    const Login result = login(buffer, 0, QString(), "typed");
    ASSERT_FALSE(result.code) << *result.code;
    EXPECT_TRUE(answers.done());
    ASSERT_EQ(answers.seen().size(), 3);
    EXPECT_TRUE(answers.seen().at(0).texts.join('|').contains(QStringLiteral("Enter PIN1:")));
    // The good verification that ends a test leaves three tries, so one wrong PIN leaves two.
    EXPECT_TRUE(
        answers.seen().at(1).texts.contains(QStringLiteral("Wrong PIN code!\nAttempts remaining: 2!")))
        << answers.seen().at(1).texts.join('|').toStdString();
    EXPECT_TRUE(observer.readers.contains(QString::fromStdWString(sim::readerName(p.index))));
    EXPECT_EQ(sim::opensslVerify(sim::cardFile(p.index, "auth"), Hash::hash("typed", Hash::Sha256), "sha256",
                                 result.signature, false, false),
              QString());

    // Wrong again, then Cancel.
    answers.typePin("9999").cancel();
    // The success above restored the tries, so this wrong PIN again leaves two. Cancelling the
    // retry question ends the login with the counter still lowered.
    const Login cancelled = login(buffer, 0, QString(), "typed");
    ASSERT_TRUE(cancelled.code);
    EXPECT_EQ(*cancelled.code, SCException::UserCancelled);
    // Without this the next test on the card would start with fewer tries and see another number
    // in its messages.
    resetTries(buffer, 0);
}

// A PIN from the caller gets one attempt, with no question to the user. The tries left travel in
// the exception's detail as text, "2" after one miss from three.
TEST(Login, WrongSuppliedPinFailsAtOnceWithTheTriesLeft) {
    const sim::Profile& p = sim::profile("org-ec");
    ops::VisibleCards visible({p.index});
    CardBuffer buffer;
    testenv::DialogAnswerer answers;
    const Login result = login(buffer, 1, QStringLiteral("999999"), "data");
    ASSERT_TRUE(result.code);
    EXPECT_EQ(*result.code, SCException::LoginWrongPin);
    EXPECT_EQ(result.detail, QStringLiteral("2"));
    EXPECT_TRUE(answers.seen().isEmpty());
    resetTries(buffer, 1);
}

TEST(Login, CachedPin1IsUsedAndDroppedWhenTheCardRefusesIt) {
    const sim::Profile& p = sim::profile("org-rsa");
    ops::VisibleCards visible({p.index});
    // Must come before the first login, so that the typed PIN is kept for the second one.
    setPin1Timeout(300);
    CardBuffer buffer;
    testenv::DialogAnswerer answers;
    answers.typePin(QString::fromLatin1(sim::kPin1));
    ASSERT_FALSE(login(buffer, 0, QString(), "first").code);
    const Login cached = login(buffer, 0, QString(), "second"); // no dialog queued
    ASSERT_FALSE(cached.code) << *cached.code;
    // Still one dialog after two logins, which shows that the second used the cached PIN.
    EXPECT_EQ(answers.seen().size(), 1);

    // A stale cache: the card refuses the cached PIN once, and the cache is gone.
    ASSERT_EQ(buffer.cards().size(), 1);
    // A reference into the buffer's card, so caching a PIN here affects the next login, and its
    // cache can be inspected afterwards.
    CardCertificate& record = buffer.cards().first()->certificate(0, 0);
    QString stale = QStringLiteral("9999");
    // A literal's characters are static data, so the PIN is copied into its own memory before it
    // is handed to the cache.
    stale.detach();
    record.cachePin(stale);
    const Login refused = login(buffer, 0, QString(), "third");
    ASSERT_TRUE(refused.code);
    // A refused cached PIN ends like one supplied by the caller, with an error and no retry
    // dialog.
    EXPECT_EQ(*refused.code, SCException::LoginWrongPin);
    EXPECT_TRUE(record.cachedPin().isEmpty());
    answers.typePin(QString::fromLatin1(sim::kPin1));
    // This success also restores the try counter that the stale PIN had lowered, so no separate
    // reset is needed.
    EXPECT_FALSE(login(buffer, 0, QString(), "fourth").code) << "the user is asked again";
    setPin1Timeout(0);
}

TEST(Login, RemovingTheCardClosesThePinDialog) {
    const sim::Profile& p = sim::profile("org-ec");
    ops::VisibleCards visible({p.index});
    CardBuffer buffer;
    ops::FakeObserver observer;
    testenv::DialogAnswerer answers;
    // The card stays in its reader; just the observer's signal is sent, while the PIN dialog is
    // open. Closing the dialog this way counts as a cancellation by the user.
    answers.then([&observer](QWidget*) { emit observer.cardRemoved(); });
    const Login result = login(buffer, 0, QString(), "data");
    ASSERT_TRUE(result.code);
    EXPECT_EQ(*result.code, SCException::UserCancelled);
}

TEST(Login, SignedInfoCarriesTheReaderNameAndItsSignatureVerifies) {
    const sim::Profile& p = sim::profile("org-rsa");
    ops::VisibleCards visible({p.index});
    CardBuffer buffer;
    testenv::DialogAnswerer answers;
    // The reader field is empty on purpose: the login puts the reader's name there before signing.
    const QByteArray info = R"({"Nonce":"abc","CardReaderModel":""})";
    const Login result = login(buffer, 0, QString::fromLatin1(sim::kPin1), "data", info);
    ASSERT_FALSE(result.code) << *result.code;
    // The expected text is built byte for byte, because a different order or spacing would give
    // another hash and the signature would not match.
    const QByteArray completed =
        QByteArray(R"({"Nonce":"abc","CardReaderModel":")") + result.reader.toUtf8() + "\"}";
    EXPECT_EQ(sim::opensslVerify(sim::cardFile(p.index, "auth"), Hash::hash(completed, Hash::Sha256),
                                 "sha256", result.signedInfo, false, false),
              QString());
}

TEST(Login, TheVerifiedPinDoesNotOutliveTheOperation) {
    const sim::Profile& p = sim::profile("org-rsa");
    ops::VisibleCards visible({p.index});
    CardBuffer buffer;
    testenv::DialogAnswerer answers;
    ASSERT_FALSE(login(buffer, 0, QString::fromLatin1(sim::kPin1), "data").code);
    // The card was reset when the login ended: signing without a PIN is refused.
    sim::Session session(sim::Mode::Pcsc, p.index);
    BufferedCard& card = session.card();
    // The certificates are read and the key selected as before a normal signature, which leaves
    // the missing PIN as the step left out.
    ASSERT_TRUE(card.readCia());
    ASSERT_TRUE(card.readCertificates(0, 0, false));
    card.selectApplicationAndKey(0, 0);
    QByteArray signature;
    EXPECT_THROW(
        card.computeSignature(Hash::hash("data", Hash::Sha256), signature, 0, Hash::Sha256, false, 0, false),
        SCException);
    // The output must stay empty, so that a caller that catches the failure holds no partial
    // signature.
    EXPECT_TRUE(signature.isEmpty());
}

TEST(Login, UnactivatedCardIsRefusedBeforeAnyPin) {
    ops::VisibleCards visible({ops::kNeverActivated});
    CardBuffer buffer;
    testenv::DialogAnswerer answers; // a PIN dialog would fail the test
    CardCertificate certificate;
    QString reader;
    QString mode;
    try {
        // Calls the selection directly to show that the refusal comes from the choice of card,
        // before any signing step.
        buffer.selectCardByReaderMode(CertificateQuery(0, QString(), {}, 2, {}, {}), 30, certificate, reader,
                                      mode);
        // Reached only when the selection did not throw.
        ADD_FAILURE() << "an unactivated card was selected";
    } catch (const SCException& e) {
        EXPECT_EQ(e.code(), SCException::CardNotActivated);
    }
    // The login itself (no PIN from the caller, so it would ask for one) ends the same way.
    const Login result = login(buffer, 0, QString(), "data");
    ASSERT_TRUE(result.code);
    EXPECT_EQ(*result.code, SCException::CardNotActivated);
    EXPECT_TRUE(answers.seen().isEmpty());
    // Even a direct attempt reports a locked PIN, so the refused login changed nothing on the
    // card.
    EXPECT_EQ(ops::verifyOnCard(ops::kNeverActivated, 0, "1111"), SCException::PinLocked)
        << "still unactivated";
}

// What a refused PIN ends in: a PIN from the caller never leads to a dialog and ends in the
// login's own codes; a typed PIN whose VERIFY never reached the card ends as "no card found".
TEST(Login, RefusedPinsEndInTheLoginCodes) {
    const sim::Profile& p = sim::profile("org-ec");
    ops::VisibleCards visible({p.index});
    // Declared before the unlock guard and therefore destroyed after it.
    pcscfaults::Scope faults;
    const QString pin1 = QString::fromLatin1(sim::kPin1);
    const QString pin2 = QString::fromLatin1(sim::kPin2);
    // PIN2 locked by three wrong tries; unlocked with the PUK below.
    const auto lockPin2 = [&] {
        // From three tries, three wrong PINs bring the counter to 0. The returned codes do not
        // matter here.
        for (int i = 0; i < 3; ++i) {
            ops::verifyOnCard(p.index, 1, QStringLiteral("999999"));
        }
    };
    // The optional lets the test unlock early with reset(), before its final checks. If an ASSERT
    // ends the test first, the guard still runs, and later tests find PIN2 usable.
    auto unlock = std::make_optional(qScopeGuard([&] {
        sim::Session session(sim::Mode::Pcsc, p.index);
        int tries = 0;
        session.card().readCia();
        session.card().selectApplicationAndKey(1, 0);
        try {
            session.card().unblockPin(QString::fromLatin1(sim::kPuk), pin2, tries, 1);
        } catch (const SCException& e) {
            ADD_FAILURE() << "unblocking PIN2: " << e.code();
        }
    }));
    // Arms a fault for the next VERIFY command, which then fails as if the card had been pulled
    // out at that moment.
    const auto cardLostAtVerify = [] { pcscfaults::failNextCommand(0x20, SCARD_W_REMOVED_CARD); };
    struct Case {
        const char* name;
        int kind;
        QString supplied;
        QString typed;
        std::function<void()> before;
        int code;
    };
    // The order matters: PIN2 stays locked from the third case on, so the two cases after it use
    // kind 0.
    const QList<Case> cases = {
        {"supplied, too short", 0, QStringLiteral("12"), QString(), {}, SCException::LoginWrongPinLength},
        {"supplied, too long",
         1,
         QStringLiteral("1234567890123"),
         QString(),
         {},
         SCException::LoginWrongPinLength},
        {"supplied, locked", 1, pin2, QString(), lockPin2, SCException::LoginPinLocked},
        {"supplied, card lost", 0, pin1, QString(), cardLostAtVerify, SCException::NoCardFound},
        {"typed, card lost", 0, QString(), pin1, cardLostAtVerify, SCException::NoCardFound},
    };
    for (const Case& c : cases) {
        // A new buffer for each case keeps cards, holder number and cached PINs of one case out of
        // the next.
        CardBuffer buffer;
        testenv::DialogAnswerer answers;
        if (!c.typed.isEmpty()) {
            answers.typePin(c.typed);
        }
        if (c.before) {
            // Runs right before the login, so that the prepared state or fault meets this login
            // and no earlier command.
            c.before();
        }
        const Login result = login(buffer, c.kind, c.supplied, "data");
        ASSERT_TRUE(result.code) << c.name;
        EXPECT_EQ(*result.code, c.code) << c.name;
        EXPECT_TRUE(result.pin.isNull()) << c.name << ": the PIN is wiped";
        // An armed fault that is still pending would mean that the VERIFY was never sent and the
        // code came from somewhere else.
        EXPECT_FALSE(pcscfaults::pending()) << c.name;
        EXPECT_TRUE(answers.done()) << c.name;
        EXPECT_EQ(answers.seen().size(), c.typed.isEmpty() ? 0 : 1) << c.name << ": no retry question";
    }

    // Unlocks PIN2 now, because the next line verifies it. Both PINs must then be accepted, which
    // also leaves their counters full for later tests.
    unlock.reset();
    EXPECT_EQ(ops::verifyOnCard(p.index, 1, pin2), 0);
    EXPECT_EQ(ops::verifyOnCard(p.index, 0, pin1), 0);
}

} // namespace login_test
