// Contactless simulated cards through PC/SC and the virtual-card front end: PACE at every
// connection, then every command in secure-messaging form.
#include "Card/bufferedcard.h"
#include "Card/pacesession.h"
#include "Card/pcsccontext.h"
#include "core/scexception.h"
#include "integration_card/simulatedcards.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QSharedPointer>

namespace contactless_test {

using sim::Mode;

constexpr int kFormACard = 0; // nfc-org-idme: P-256, EC keys
constexpr int kFormBCard = 1; // nfc-fineid-id-atr5: brainpoolP384r1, identity card with P-384 keys
constexpr int kLockCard = 2;  // nfc-fineid-id-atr3: its PIN1 gets locked here

// One card operation on a contactless card with a shared session.
class ContactlessSession {
public:
    // Connects at once, so a live object means the card is connected. The mode scope and the
    // context are made before the card that uses them.
    ContactlessSession(Mode mode, int card, const QSharedPointer<PaceSession>& pace)
        : mode_(mode, card),
          card_(mode == Mode::Virtual ? std::wstring(L"Virtual") : sim::readerName(card), pace) {
        try {
            card_.connect(context_.handle());
        } catch (const SCException& e) {
            // The destructor does not run when a constructor throws, so both handlers disconnect
            // here themselves.
            card_.disconnect();
            // A wrong or locked PIN is an outcome that tests provoke, so only other codes are
            // recorded as failures. The exception goes on either way, which lets connectWith read
            // its code and status byte.
            if (e.code() != SCException::PaceStatusError && e.code() != SCException::PinLocked) {
                ADD_FAILURE() << "connect: " << e.code() << " " << e.detail().toStdString();
            }
            throw;
        } catch (...) {
            card_.disconnect();
            throw;
        }
    }
    ~ContactlessSession() { card_.disconnect(); }
    BufferedCard& card() { return card_; }

private:
    // The order matters: members are destroyed in reverse, so the card goes before its context,
    // and the mode scope ends last.
    sim::ModeScope mode_;
    PcscContext context_;
    BufferedCard card_;
};

struct LogLine {
    QString name;
    QString command;
    bool secure;
};

QList<LogLine> parsedLog(int card) {
    QList<LogLine> lines;
    for (const QString& line : sim::apduLog(card)) {
        // Tab-separated fields: the name, the command and, at index 4, the SM mark. value() gives
        // an empty string for a missing field, so a short line counts as not secure.
        const QStringList fields = line.split('\t');
        lines.append({fields.value(0), fields.value(1), fields.value(4) == QLatin1String("SM")});
    }
    return lines;
}

// PACE's commands in the clear, then nothing but protected commands.
void expectPaceThenProtected(const QList<LogLine>& log, int expectedSetAt) {
    int setAt = 0;
    // Set by the first line that is not a clear PACE or UID command and never reset, so a later
    // clear one fails the test.
    bool protectedSeen = false;
    for (const LogLine& line : log) {
        if (line.name == QLatin1String("MSE SET") && !line.secure) {
            ++setAt;
            EXPECT_FALSE(protectedSeen) << "PACE after protected commands";
        } else if ((line.name == QLatin1String("GENERAL AUTHENTICATE") ||
                    line.name == QLatin1String("GET UID")) &&
                   !line.secure) {
            // PACE's steps, and the reader's UID query before PACE.
            EXPECT_FALSE(protectedSeen);
        } else {
            EXPECT_TRUE(line.secure) << line.name.toStdString() << " " << line.command.toStdString();
            protectedSeen = true;
        }
    }
    // Without this an empty log, or one that stops after PACE, could pass the loop unnoticed.
    EXPECT_TRUE(protectedSeen);
    EXPECT_EQ(setAt, expectedSetAt);
}

class Contactless : public ::testing::TestWithParam<std::tuple<Mode, int>> {};

TEST_P(Contactless, CertificatesAndSignatureUnderSecureMessaging) {
    const auto [mode, index] = GetParam();
    const bool formB = index == kFormBCard;
    auto pace = QSharedPointer<PaceSession>::create(QString::fromLatin1(sim::kPin1));
    // Cleared before the connection, because the check below counts the MSE SET commands of this
    // session only.
    sim::resetApduLog(index);
    const QByteArray hash = QCryptographicHash::hash("contactless", QCryptographicHash::Sha256);
    QByteArray signature;
    {
        ContactlessSession session(mode, index, pace);
        BufferedCard& card = session.card();
        EXPECT_TRUE(pace->established());
        // Bytes per curve coordinate: 384 / 8 = 48 for form B, 256 / 8 = 32 for form A.
        EXPECT_EQ(pace->coordinateLength(), formB ? 48 : 32);
        ASSERT_TRUE(card.readCia());
        ASSERT_TRUE(card.readEfDir());
        ASSERT_TRUE(card.readCertificates(0, 0, true));
        EXPECT_EQ(card.certificateAt(0, 0).toDer(), sim::cardFile(index, "auth"));
        card.selectApplicationAndKey(0, 0);
        int tries = 0;
        card.verifyPin(QString::fromLatin1(sim::kPin1), tries, 0);
        card.computeSignature(hash, signature, 0, QCryptographicHash::Sha256, card.isIdentityCard(), 0,
                              false);
    }
    // The block's end disconnected the card, and that must also have ended the secure channel in
    // the shared session object.
    EXPECT_FALSE(pace->established());
    EXPECT_EQ(sim::opensslVerify(sim::cardFile(index, "auth"), hash, "sha256", signature, true, false),
              QString());
    // Form B is expected to log two clear MSE SET commands for one connection, form A one.
    expectPaceThenProtected(parsedLog(index), formB ? 2 : 1);

    // The next connection runs PACE again with the same session.
    sim::resetApduLog(index);
    {
        ContactlessSession session(mode, index, pace);
        EXPECT_TRUE(session.card().readCia());
    }
    expectPaceThenProtected(parsedLog(index), formB ? 2 : 1);
}

INSTANTIATE_TEST_SUITE_P(Cards, Contactless,
                         ::testing::Combine(::testing::Values(Mode::Pcsc, Mode::Virtual),
                                            ::testing::Values(kFormACard, kFormBCard)),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param) == Mode::Pcsc ? "Pcsc_"
                                                                                      : "Virtual_") +
                                    (std::get<1>(info.param) == kFormACard ? "FormA" : "FormB");
                         });

struct Failure {
    // Zero stands for a connection that succeeded; connectWith returns it when nothing was thrown.
    SCException::InternalErrorCode code = SCException::InternalErrorCode(0);
    std::uint8_t sw2 = 0;
};

// The session closes as soon as it has opened; only the outcome of PACE with this PIN is kept.
Failure connectWith(const char* pin) {
    auto pace = QSharedPointer<PaceSession>::create(QString::fromLatin1(pin));
    try {
        ContactlessSession session(Mode::Pcsc, kLockCard, pace);
    } catch (const SCException& e) {
        return {e.code(), e.sw2()};
    }
    return {};
}

// The tries left as the contactless session computes them from the status word.
int triesLeft(const Failure& f) {
    // The low six bits less one: 0xC3 & 0x3F = 3, so 2 tries are left. A success has sw2 0 and
    // gives -1, which matches no expected count.
    return (f.sw2 & 0x3F) - 1;
}

// The steps depend on each other and on a card that starts with its full tries: wrong (2 left),
// right, wrong (2), wrong (1), wrong (locked). After that even the right PIN is refused, so the
// test leaves the card locked.
TEST(ContactlessPin, WrongPinCountsDownThenLocks) {
    Failure f = connectWith("4321");
    EXPECT_EQ(f.code, SCException::PaceStatusError);
    EXPECT_EQ(triesLeft(f), 2);
    // The right PIN restores the tries.
    EXPECT_EQ(connectWith(sim::kPin1).code, SCException::InternalErrorCode(0));
    EXPECT_EQ(triesLeft(connectWith("4321")), 2);
    f = connectWith("4321");
    EXPECT_EQ(f.code, SCException::PaceStatusError);
    EXPECT_EQ(triesLeft(f), 1);
    EXPECT_EQ(connectWith("4321").code, SCException::PinLocked);
    EXPECT_EQ(connectWith(sim::kPin1).code, SCException::PinLocked);
}

} // namespace contactless_test
