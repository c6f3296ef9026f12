// PACE against the simulated card, whose card side is OpenPACE: an independent peer.
#include "Card/pacesession.h"
#include "core/scexception.h"

#include "card.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>

namespace {

using cardsim::Bytes;

// Keys are cached by type for the whole process, so a type is generated once and later cards share
// it. A type other than p256 or p384 becomes RSA 2048.
std::unique_ptr<cardsim::Card> makeCard(const std::string& profileName) {
    static std::map<std::string, cardsim::CardKey> keys;
    const cardsim::Profile* p = cardsim::findProfile(profileName);
    EXPECT_NE(p, nullptr);
    cardsim::CardMaterial m;
    for (const auto& keyDef : p->keys) {
        auto it = keys.find(keyDef.type);
        if (it == keys.end()) {
            cardsim::CardKey k = keyDef.type == "p256"   ? cardsim::CardKey::generateEc("P-256")
                                 : keyDef.type == "p384" ? cardsim::CardKey::generateEc("P-384")
                                                         : cardsim::CardKey::generateRsa(2048);
            it = keys.emplace(keyDef.type, std::move(k)).first;
        }
        // The cached key and the card's Pkey wrapper own the same EVP_PKEY and each releases one
        // reference. Without this extra reference the first card destroyed would free the key
        // still held in the cache.
        EVP_PKEY_up_ref(it->second.pkey());
        m.keys.push_back({keyDef.role, cardsim::CardKey(cardsim::Pkey(it->second.pkey())), Bytes(300, 0x30)});
    }
    m.rootCa = m.intermediateCa = m.secondRootCa = m.secondIntermediateCa = cardsim::ascii("ca");
    m.serialNumber = "9990002000";
    auto card = std::make_unique<cardsim::Card>(*p, std::move(m));
    card->reset();
    return card;
}

// Copies the bytes, so the result stays valid when the argument is a temporary, as in
// exchangeWith.
QByteArray q(const Bytes& b) {
    return QByteArray(reinterpret_cast<const char*>(b.data()), static_cast<qsizetype>(b.size()));
}

Bytes b(const QByteArray& a) {
    return Bytes(a.begin(), a.end());
}

// Rewrites the card's answer to a command: (command, answer with status word) -> new answer.
using Tamper = std::function<Bytes(const Bytes&, Bytes)>;

// The returned function keeps a reference to the card, which must outlive it, but its own copy of
// the tamper function. It reports transport success every time, so failures reach PACE only
// through the answer bytes.
PaceSession::Exchange exchangeWith(cardsim::Card& card, Tamper tamper = {}) {
    return [&card, tamper](const QByteArray& command, QByteArray& response, std::uint8_t& sw1,
                           std::uint8_t& sw2, LONG& pcscError) {
        Bytes answer = card.transmit(b(command));
        if (tamper) {
            // The tamper function sees the plain command and the answer including its status word.
            // It must return at least the two status bytes, because they are split off below.
            answer = tamper(b(command), answer);
        }
        pcscError = 0;
        sw1 = answer[answer.size() - 2];
        sw2 = answer.back();
        response = q(Bytes(answer.begin(), answer.end() - 2));
        return true;
    };
}

// One protected command through the session (no 61 xx here: short answers only).
QByteArray exchangeProtected(PaceSession& session, cardsim::Card& card, const QByteArray& command,
                             std::uint8_t& sw1, std::uint8_t& sw2) {
    // Wrapping counts the send sequence counter up once and unwrapping once more. The outer status
    // word goes into unwrap by reference and comes back replaced by the authenticated one.
    Bytes answer = card.transmit(b(session.wrap(command, false)));
    sw1 = answer[answer.size() - 2];
    sw2 = answer.back();
    return session.unwrap(q(Bytes(answer.begin(), answer.end() - 2)), sw1, sw2, false);
}

// A command the card has not seen has no entry in the map and counts as 0.
int countOf(const cardsim::Card& card, const std::string& name) {
    auto it = card.counts().find(name);
    return it == card.counts().end() ? 0 : static_cast<int>(it->second);
}

// SELECT by name with a 12-byte identifier (Lc 0C): A000000063 followed by "PKCS-15" in ASCII. P2
// is 0C, which asks for no response data, so the unwrapped answer is empty.
const QByteArray kSelectApplication = QByteArray::fromHex("00A4040C0CA000000063504B43532D3135");

TEST(Pace, FormAOnP256ThenProtectedCommands) {
    auto card = makeCard("nfc-org-idme");
    PaceSession session(u"1234");
    ASSERT_TRUE(session.establish(exchangeWith(*card)));
    EXPECT_TRUE(session.established());
    // A single MSE SET means the card took the first form offered, with no fallback.
    EXPECT_EQ(countOf(*card, "MSE SET"), 1);
    EXPECT_EQ(session.coordinateLength(), 32);
    EXPECT_EQ(session.ssc(), QByteArray(16, '\0'));
    EXPECT_EQ(session.encKey().size(), 32);
    EXPECT_EQ(session.macKey().size(), 32);

    std::uint8_t sw1 = 0;
    std::uint8_t sw2 = 0;
    EXPECT_TRUE(exchangeProtected(session, *card, kSelectApplication, sw1, sw2).isEmpty());
    EXPECT_EQ(sw1, 0x90);
    EXPECT_EQ(sw2, 0x00);
    // One command and one response have passed, so the counter went from 0 to 2.
    EXPECT_EQ(session.ssc(), QByteArray(15, '\0') + '\x02');
    // Data both ways: the PIN in a VERIFY, then a file read.
    exchangeProtected(session, *card, QByteArray::fromHex("002000110431323334"), sw1, sw2);
    EXPECT_EQ(sw1 << 8 | sw2, 0x9000);
    exchangeProtected(session, *card, QByteArray::fromHex("00A4080C024331"), sw1, sw2);
    // Reads 16 bytes (Le 10) from offset 0 of the selected file. The expected 0x30 bytes match the
    // filler that makeCard stores with each key.
    const QByteArray content = exchangeProtected(session, *card, QByteArray::fromHex("00B0000010"), sw1, sw2);
    EXPECT_EQ(sw1 << 8 | sw2, 0x9000);
    EXPECT_EQ(content, QByteArray(16, '\x30'));

    // Reset: the keys stay, the next run replaces them.
    const QByteArray oldKey = session.encKey();
    session.reset();
    EXPECT_FALSE(session.established());
    EXPECT_EQ(session.encKey(), oldKey);
    card->reset();
    ASSERT_TRUE(session.establish(exchangeWith(*card)));
    // The PIN is the same, but PACE uses new random values in each run, so an equal key would mean
    // the old one was kept.
    EXPECT_NE(session.encKey(), oldKey);
}

TEST(Pace, FormBOnBrainpoolWithThePaddedPin) {
    auto card = makeCard("nfc-fineid-id-atr5");
    PaceSession session(u"1234");
    ASSERT_TRUE(session.establish(exchangeWith(*card)));
    // The first form was refused and the second accepted, hence two commands. The 48-byte
    // coordinates below belong to a 384-bit curve.
    EXPECT_EQ(countOf(*card, "MSE SET"), 2);
    EXPECT_EQ(session.coordinateLength(), 48);
    std::uint8_t sw1 = 0;
    std::uint8_t sw2 = 0;
    exchangeProtected(session, *card, kSelectApplication, sw1, sw2);
    EXPECT_EQ(sw1 << 8 | sw2, 0x9000);
}

TEST(Pace, WrongPinGivesTheStatusThenTheLock) {
    auto card = makeCard("nfc-fineid-id-atr5");
    // Makes a new session per attempt but keeps the same card without a reset, so the retry
    // counter runs down from one call to the next.
    auto codeOf = [&card](const QString& pin, std::uint8_t& sw2) {
        PaceSession session(pin);
        try {
            session.establish(exchangeWith(*card));
            // Reached only when establish does not throw; sw2 then keeps its earlier value.
            return SCException::InternalErrorCode(0);
        } catch (const SCException& e) {
            sw2 = e.sw2();
            EXPECT_FALSE(session.established());
            return e.code();
        }
    };
    std::uint8_t sw2 = 0;
    EXPECT_EQ(codeOf("4321", sw2), SCException::PaceStatusError);
    EXPECT_EQ(sw2, 0xC3); // two tries left
    EXPECT_EQ(codeOf("4321", sw2), SCException::PaceStatusError);
    EXPECT_EQ(sw2, 0xC2);
    EXPECT_EQ(codeOf("4321", sw2), SCException::PinLocked);
    // The right PIN no longer helps: the lock is held by the card, not by the session that caused
    // it.
    EXPECT_EQ(codeOf("1234", sw2), SCException::PinLocked);
}

TEST(Pace, CardRefusingBothFormsGetsABAndB) {
    auto card = makeCard("org-ec"); // a contact card: MSE:Set AT for PACE is unknown to it
    PaceSession session(u"1234");
    EXPECT_THROW(session.establish(exchangeWith(*card)), SCException);
    // The second form is sent twice before the session gives up.
    EXPECT_EQ(countOf(*card, "MSE SET"), 3);
    std::vector<std::string> sent;
    for (const auto& e : card->log()) {
        // Ten hex digits are five bytes: CLA, INS, P1, P2 and Lc. Lc tells the forms apart, 0x12
        // (18 bytes) for the first and 0x0F (15 bytes) for the second.
        sent.push_back(e.command.substr(0, 10));
    }
    EXPECT_EQ(sent, (std::vector<std::string>{"0022C1A412", "0022C1A40F", "0022C1A40F"}));
}

TEST(Pace, EmptyPasswordNeverReachesTheCard) {
    auto card = makeCard("nfc-org-idme");
    PaceSession session(u"");
    EXPECT_THROW(session.establish(exchangeWith(*card)), SCException);
    // The log is empty, so the exception comes before any command, even MSE SET, is sent.
    EXPECT_TRUE(card->log().empty());
}

// Answers rewritten on their way from the card: each must end PACE with PaceFailed.
Bytes replaceObject(const Bytes& answer, uint8_t tag, const Bytes& content) {
    Bytes inner = cardsim::tlv(tag, content);
    Bytes out = cardsim::tlv(0x7C, inner);
    out.push_back(answer[answer.size() - 2]);
    out.push_back(answer.back());
    return out;
}

// After the five header bytes come 7C and its length, so byte 7 is the tag of the inner object.
// Step 1 carries an empty 7C object and has no such tag, so the cases below recognise it by Lc 02
// instead.
bool isStep(const Bytes& command, uint8_t tag) {
    return command.size() > 7 && command[1] == 0x86 && command[7] == tag;
}

TEST(Pace, CardAnswersThatFailPace) {
    struct Case {
        const char* name;
        Tamper tamper;
        SCException::InternalErrorCode code;
    };
    const Case cases[] = {
        {"step 1 answered 63 C3",
         [](const Bytes& c, Bytes a) {
             // Before any password proof has been sent, a retry counter of 3 is an ordinary
             // failure, while the next case shows that 63 C1 already means a locked PIN.
             return c[4] == 0x02 && c[1] == 0x86 ? Bytes{0x63, 0xC3} : a;
         },
         SCException::PaceFailed},
        {"step 1 answered 63 C1",
         [](const Bytes& c, Bytes a) {
             return c[4] == 0x02 && c[1] == 0x86 ? Bytes{0x63, 0xC1} : a;
         },
         SCException::PinLocked},
        {"nonce of 15 bytes",
         [](const Bytes& c, Bytes a) {
             // 15 bytes are not a whole AES block, so the nonce cannot be decrypted.
             return c[4] == 0x02 && c[1] == 0x86 ? replaceObject(a, 0x80, Bytes(15, 1)) : a;
         },
         SCException::PaceFailed},
        {"no 7C object",
         [](const Bytes& c, Bytes a) {
             return c[4] == 0x02 && c[1] == 0x86 ? Bytes{0x90, 0x00} : a;
         },
         SCException::PaceFailed},
        {"step 2 refused",
         [](const Bytes& c, Bytes a) {
             return isStep(c, 0x81) ? Bytes{0x6A, 0x80} : a;
         },
         SCException::PaceFailed},
        {"mapping point without 04",
         [](const Bytes& c, Bytes a) {
             if (!isStep(c, 0x81))
                 return a;
             // Skips 7C, length, tag and length, and drops the status word. On P-256 the answer is
             // 7C 43 82 41 and then the 65-byte point, which starts with 04.
             Bytes p(a.begin() + 4, a.end() - 2);
             p[0] = 0x03;
             return replaceObject(a, 0x82, p);
         },
         SCException::PaceFailed},
        {"mapping point off the curve",
         [](const Bytes& c, Bytes a) {
             if (!isStep(c, 0x81))
                 return a;
             Bytes p(a.begin() + 4, a.end() - 2);
             // Changes the last bit of y while prefix and length stay right, so only a check of
             // the curve equation can notice it.
             p.back() ^= 0x01;
             return replaceObject(a, 0x82, p);
         },
         SCException::PaceFailed},
        {"mapping point one byte short",
         [](const Bytes& c, Bytes a) {
             if (!isStep(c, 0x81))
                 return a;
             // Ending at minus 3 drops the status word and the last byte of the point, leaving 64
             // bytes with a matching length field.
             Bytes p(a.begin() + 4, a.end() - 3);
             return replaceObject(a, 0x82, p);
         },
         SCException::PaceFailed},
        {"card key equal to the terminal's",
         [](const Bytes& c, Bytes a) {
             if (!isStep(c, 0x83))
                 return a;
             // Sends the terminal's own public key back. In the command it starts at byte 9, after
             // the header, 7C, its length, 83 and its length; the last byte is Le.
             return replaceObject(a, 0x84, Bytes(c.begin() + 9, c.end() - 1));
         },
         SCException::PaceFailed},
        {"step 4 answered 63 C0",
         [](const Bytes& c, Bytes a) {
             return isStep(c, 0x85) ? Bytes{0x63, 0xC0} : a;
         },
         SCException::PaceFailed},
        {"step 4 answered 69 82",
         [](const Bytes& c, Bytes a) {
             return isStep(c, 0x85) ? Bytes{0x69, 0x82} : a;
         },
         SCException::PaceFailed},
        {"step 4 answered 63 C9",
         [](const Bytes& c, Bytes a) {
             // At step 4 a counter such as C9 is passed on as a status error, unlike C0 above,
             // which ends as PaceFailed.
             return isStep(c, 0x85) ? Bytes{0x63, 0xC9} : a;
         },
         SCException::PaceStatusError},
        {"card token of 7 bytes",
         [](const Bytes& c, Bytes a) {
             if (!isStep(c, 0x85))
                 return a;
             // The genuine token has 8 bytes; leaving out its last byte makes 7.
             return replaceObject(a, 0x86, Bytes(a.begin() + 4, a.end() - 3));
         },
         SCException::PaceFailed},
        {"card token of 9 bytes",
         [](const Bytes& c, Bytes a) {
             if (!isStep(c, 0x85))
                 return a;
             Bytes t(a.begin() + 4, a.end() - 2);
             // The first 8 bytes are still the correct token, so comparing only those would accept
             // this answer.
             t.push_back(0);
             return replaceObject(a, 0x86, t);
         },
         SCException::PaceFailed},
        {"card token with one bit changed",
         [](const Bytes& c, Bytes a) {
             if (!isStep(c, 0x85))
                 return a;
             Bytes t(a.begin() + 4, a.end() - 2);
             t[3] ^= 0x10;
             return replaceObject(a, 0x86, t);
         },
         SCException::PaceFailed},
    };
    for (const Case& c : cases) {
        // A new card and session for each case keep retry counters and keys of one case out of the
        // next.
        auto card = makeCard("nfc-org-idme");
        PaceSession session(u"1234");
        try {
            session.establish(exchangeWith(*card, c.tamper));
            ADD_FAILURE() << c.name << ": established";
        } catch (const SCException& e) {
            EXPECT_EQ(e.code(), c.code) << c.name;
        }
        EXPECT_FALSE(session.established()) << c.name;
        // A failed run must leave the counter at zero as well, whichever step it stopped at.
        EXPECT_EQ(session.ssc(), QByteArray(16, '\0')) << c.name;
    }
}

} // namespace

namespace {

TEST(PaceSessionPassword, WipingTheSessionLeavesTheCallersStringAlone) {
    QString pin = QString::fromLatin1("1234").repeated(1);
    // QString shares its buffer between copies. Here pin becomes the sole owner, so any later
    // sharing comes from the session, and wiping a shared buffer in place would show in pin.
    pin.detach();
    {
        // The inner scope runs the destructor before the check, after setPassword has also
        // replaced the stored password.
        PaceSession session(pin);
        session.setPassword(pin);
    }
    EXPECT_EQ(pin, "1234");
}

} // namespace

#include "Card/bufferedcard.h"

#include <QWeakPointer>

namespace {

TEST(PaceSessionSharing, TheRecordThatTakesOverACardKeepsItsSession) {
    auto session = QSharedPointer<PaceSession>::create(QStringLiteral("1234"));
    // The weak pointer watches the session without keeping it alive.
    const QWeakPointer<PaceSession> watch = session;
    auto fresh = std::make_unique<BufferedCard>(L"NFC Reader 0", session);
    // This is QSharedPointer's reset: it drops the test's own reference and leaves the session's
    // keys alone. From here only the record in fresh holds the session.
    session.reset();
    BufferedCard stored(L"NFC Reader 0", nullptr);
    stored.assign(*fresh);
    fresh.reset(); // the connection's record goes; the stored record still uses the session
    ASSERT_FALSE(watch.isNull());
    EXPECT_EQ(stored.paceSession(), watch.toStrongRef().get());
    BufferedCard other(L"NFC Reader 0", nullptr);
    other.assign(stored);
    // Assigning an empty record releases the reference held by stored; other still has one, so the
    // session must survive.
    stored.assign(BufferedCard(L"NFC Reader 0", nullptr));
    EXPECT_FALSE(watch.isNull());
    other.assign(BufferedCard(L"NFC Reader 0", nullptr));
    EXPECT_TRUE(watch.isNull()); // freed with its last record, never leaked
}

} // namespace
