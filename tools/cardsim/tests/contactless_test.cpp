// Contactless cards: PACE with OpenPACE's terminal side as the peer, secure messaging, PIN tries.
#include "card.h"
#include "pace_terminal.h"

#include <gtest/gtest.h>

#include <map>

using namespace cardsim;

namespace {

// Generated keys are cached by type in a static map, so a slow RSA generation runs once per type
// for the whole test program. Cards with the same key type therefore share key material, and tests
// tell cards apart by profile and serial.
std::unique_ptr<Card> makeCard(const std::string& profileName, const std::string& serial = "9990001000") {
    static std::map<std::string, CardKey> keys;
    const Profile* p = findProfile(profileName);
    EXPECT_NE(p, nullptr);
    CardMaterial m;
    for (const auto& keyDef : p->keys) {
        auto it = keys.find(keyDef.type);
        if (it == keys.end()) {
            // The last branch catches every type not named above it, so a new key type in a
            // profile needs its own branch or it gets a P-384 key.
            CardKey k = keyDef.type == "rsa2048"   ? CardKey::generateRsa(2048)
                        : keyDef.type == "rsa3072" ? CardKey::generateRsa(3072)
                        : keyDef.type == "p256"    ? CardKey::generateEc("P-256")
                                                   : CardKey::generateEc("P-384");
            it = keys.emplace(keyDef.type, std::move(k)).first;
        }
        // The cached key and the card's key wrap the same EVP_PKEY, so the reference count goes up
        // first and each owner has a reference to release.
        EVP_PKEY_up_ref(it->second.pkey());
        m.keys.push_back({keyDef.role, CardKey(Pkey(it->second.pkey())), Bytes(600, 0x30)});
    }
    m.rootCa = ascii("root");
    m.intermediateCa = ascii("intermediate");
    m.secondRootCa = ascii("root2");
    m.secondIntermediateCa = ascii("intermediate2");
    m.serialNumber = serial;
    return std::make_unique<Card>(*p, std::move(m));
}

// The status word is the last two bytes, high byte first: a response ending in 69 82 gives 0x69 <<
// 8 | 0x82 = 0x6982. The response must hold at least two bytes.
uint16_t swOf(const Bytes& r) {
    return static_cast<uint16_t>(r[r.size() - 2] << 8 | r.back());
}

// A protected exchange that follows 61 xx below secure messaging, as a reader host does.
Bytes exchange(Card& card, PaceTerminal& terminal, const Bytes& plain) {
    // Wraps once and unwraps once, however many parts the answer comes in. The parts are joined
    // with their 61 xx words cut off, because the MAC covers the whole response and not a single
    // part.
    Bytes r = card.transmit(terminal.wrap(plain));
    Bytes all(r.begin(), r.end() - 2);
    bool plainFollowUp = false;
    // The protected follow-up goes first, then the two forms alternate. It is a fixed APDU that
    // bypasses terminal.wrap: Lc 0D is 13 bytes, three for the 97 object and ten for the 8E
    // object.
    while (r[r.size() - 2] == 0x61) {
        // Both forms of the follow-up: plain, and protected with the command's counter.
        r = card.transmit(plainFollowUp ? Bytes{0x00, 0xC0, 0x00, 0x00, r.back()}
                                        : hex("0CC000000D9701008E08000000000000000000"));
        plainFollowUp = !plainFollowUp;
        all.insert(all.end(), r.begin(), r.end() - 2);
    }
    // Only the final status word is put back, so unwrap sees one response with one ending.
    all.push_back(r[r.size() - 2]);
    all.push_back(r.back());
    auto out = terminal.unwrap(all);
    EXPECT_TRUE(out.has_value());
    return out.value_or(Bytes{0x00, 0x00});
}

// The returned function holds a reference, so the card must outlive it.
PaceTerminal::Transmit to(Card& card) {
    return [&card](const Bytes& c) { return card.transmit(c); };
}

// SELECT by name with twelve bytes: A0 00 00 00 63 and then "PKCS-15" in ASCII. P2 0C asks for no
// response data, so success is a bare 9000.
const Bytes kSelectPkcs15 = hex("00A4040C0CA000000063504B43532D3135");

} // namespace

TEST(ContactlessCard, OnlyPaceAndTheUidAnswerBeforePace) {
    auto card = makeCard("nfc-org-idme");
    card->reset();
    EXPECT_EQ(swOf(card->transmit(kSelectPkcs15)), 0x6982);
    EXPECT_EQ(swOf(card->transmit(hex("0020001100"))), 0x6982);
    Bytes uid = card->transmit(hex("FFCA000000"));
    EXPECT_EQ(swOf(uid), 0x9000);
    // Seven identifier bytes and the two-byte status word.
    EXPECT_EQ(uid.size(), 9u);
    EXPECT_EQ(uid[0], 0x04);
    // Another card gets another identifier.
    EXPECT_NE(makeCard("nfc-org-idme", "9990001001")->uid(), card->uid());
    // The same SELECT with class byte 0C: claiming secure messaging without session keys is
    // refused like the plain one.
    EXPECT_EQ(swOf(card->transmit(hex("0CA4040C0CA000000063504B43532D3135"))), 0x6982);
}

TEST(ContactlessCard, FormAThenEveryCommandProtected) {
    auto card = makeCard("nfc-org-idme");
    card->reset();
    PaceTerminal terminal;
    // The card refuses form B.
    EXPECT_EQ(terminal.establish(to(*card), PaceForm::B, ascii("1234")), 0x6A80);
    // No reset comes between the two attempts, so a refused form must leave the card ready for
    // PACE. ASSERT stops here on failure because the exchanges below need the session keys.
    ASSERT_EQ(terminal.establish(to(*card), PaceForm::A, ascii("1234")), 0x9000);
    EXPECT_EQ(exchange(*card, terminal, kSelectPkcs15), hex("9000"));
    EXPECT_EQ(exchange(*card, terminal, hex("00A4000C023F00")), hex("9000"));
    // A VERIFY with the PIN, then a long file read that comes in 61 xx parts.
    EXPECT_EQ(exchange(*card, terminal, hex("00200011043132333400")), hex("9000"));
    EXPECT_EQ(exchange(*card, terminal, hex("00A4080C024331")).back(), 0x00);
    Bytes read = exchange(*card, terminal, hex("00B0000000"));
    // Le 00 asks for 256 bytes, and the status word makes 258.
    EXPECT_EQ(read.size(), 258u);
    EXPECT_EQ(swOf(read), 0x9000);

    bool sawProtected = false;
    // This walk has to come before the plain SELECT further down, which is deliberately
    // unprotected. GET RESPONSE is exempt because exchange sends it in both forms.
    for (const auto& e : card->log()) {
        if (e.name == "MSE SET" || e.name == "GENERAL AUTHENTICATE") {
            EXPECT_FALSE(sawProtected) << "PACE command after a protected one";
        } else if (e.name != "GET RESPONSE") {
            EXPECT_TRUE(e.secure) << e.name;
        }
        sawProtected = sawProtected || e.secure;
    }
    // Without this check the loop would also pass on a log with no protected command.
    EXPECT_TRUE(sawProtected);

    // A plain command after PACE is refused and ends the session.
    EXPECT_EQ(swOf(card->transmit(kSelectPkcs15)), 0x6982);
    // This command is correctly wrapped, so its refusal shows that the card dropped the session
    // and did not just reject the plain command.
    EXPECT_EQ(swOf(card->transmit(terminal.wrap(kSelectPkcs15))), 0x6982);
}

TEST(ContactlessCard, FormBWithThePaddedPin) {
    auto card = makeCard("nfc-fineid-id-atr5");
    card->reset();
    PaceTerminal terminal;
    EXPECT_EQ(terminal.establish(to(*card), PaceForm::A, ascii("1234")), 0x6A80);
    ASSERT_EQ(terminal.establish(to(*card), PaceForm::B, ascii("1234")), 0x9000);
    EXPECT_EQ(exchange(*card, terminal, kSelectPkcs15), hex("9000"));
    // A warm reset ends secure messaging.
    card->reset();
    // The terminal still has its old keys; the refusal comes from the card having lost its own.
    EXPECT_EQ(swOf(card->transmit(terminal.wrap(kSelectPkcs15))), 0x6982);
}

TEST(ContactlessCard, WrongPinCountsDownAndLocks) {
    auto card = makeCard("nfc-fineid-id-atr3");
    card->reset();
    PaceTerminal terminal;
    // 63 Cx carries one more than the tries left; 63 C1 is the locked PIN.
    EXPECT_EQ(terminal.establish(to(*card), PaceForm::B, ascii("9999")), 0x63C3);
    EXPECT_EQ(card->pins()[0].tries, 2);
    // A successful PACE puts the counter back to three, so the countdown below starts afresh.
    ASSERT_EQ(terminal.establish(to(*card), PaceForm::B, ascii("1234")), 0x9000);
    EXPECT_EQ(card->pins()[0].tries, 3);
    // Three misses take the tries from 3 to 2, 1 and 0, answered with C3, C2 and C1.
    EXPECT_EQ(terminal.establish(to(*card), PaceForm::B, ascii("0000")), 0x63C3);
    EXPECT_EQ(terminal.establish(to(*card), PaceForm::B, ascii("0000")), 0x63C2);
    EXPECT_EQ(terminal.establish(to(*card), PaceForm::B, ascii("0000")), 0x63C1);
    EXPECT_EQ(card->pins()[0].tries, 0);
    // Locked: even the right PIN ends at the first General Authenticate.
    EXPECT_EQ(terminal.establish(to(*card), PaceForm::B, ascii("1234")), 0x63C1);
}

TEST(ContactlessCard, BrokenMacEndsTheSession) {
    auto card = makeCard("nfc-org-idme");
    card->reset();
    PaceTerminal terminal;
    ASSERT_EQ(terminal.establish(to(*card), PaceForm::A, ascii("1234")), 0x9000);
    Bytes c = terminal.wrap(kSelectPkcs15);
    // The final byte is Le, which puts the end of the MAC one place before it.
    c[c.size() - 2] ^= 0x01; // last MAC byte
    // Comparing the whole response shows that the error comes back as a bare status word, without
    // secure messaging objects.
    EXPECT_EQ(card->transmit(c), hex("6988"));
    EXPECT_EQ(swOf(card->transmit(terminal.wrap(kSelectPkcs15))), 0x6982);
    // PACE again restores it.
    ASSERT_EQ(terminal.establish(to(*card), PaceForm::A, ascii("1234")), 0x9000);
    EXPECT_EQ(exchange(*card, terminal, kSelectPkcs15), hex("9000"));
}

TEST(ContactlessCard, ProfilesWithoutPaceStayInTheClear) {
    // Including the ones that only carry a contactless answer to reset.
    for (const char* name : {"org-ec", "org-idme-alt", "fineid-id-cl-atr5", "fineid-id-cl-atr3"}) {
        auto card = makeCard(name);
        card->reset();
        EXPECT_FALSE(card->contactless()) << name;
        EXPECT_EQ(swOf(card->transmit(kSelectPkcs15)), 0x9000) << name;
        // The command that reads the identifier on a contactless card gets 6E00 here, class not
        // supported.
        EXPECT_EQ(card->transmit(hex("FFCA000000")), hex("6E00")) << name;
    }
}
