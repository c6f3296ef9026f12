// The card's command interpreter, driven APDU by APDU.
#include "card.h"

#include <gtest/gtest.h>

#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/sha.h>

#include <map>
#include <random>

using namespace cardsim;

namespace {

// Keys are generated once per type and shared by the cards of all tests.
const CardKey& sharedKey(const std::string& type) {
    // References handed out earlier stay valid when further types are added, because std::map does
    // not move its elements. A type other than the three named ones gets a P-384 key, stored under
    // the name it was asked for.
    static std::map<std::string, CardKey> keys;
    auto it = keys.find(type);
    if (it == keys.end()) {
        CardKey k = type == "rsa2048"   ? CardKey::generateRsa(2048)
                    : type == "rsa3072" ? CardKey::generateRsa(3072)
                    : type == "p256"    ? CardKey::generateEc("P-256")
                                        : CardKey::generateEc("P-384");
        it = keys.emplace(type, std::move(k)).first;
    }
    return it->second;
}

// Both objects share one OpenSSL key. The reference count goes up first, so the new CardKey has a
// reference of its own to release and the cached key outlives the card.
CardKey copyKey(const CardKey& k) {
    EVP_PKEY_up_ref(k.pkey());
    return CardKey(Pkey(k.pkey()));
}

// Builds a card from a profile with the shared keys, so a test can check the card's output with
// sharedKey() of the same type. The certificates are short placeholder texts, since the tests here
// compare or measure files but do not parse X.509.
std::unique_ptr<Card> makeCard(const std::string& profileName) {
    const Profile* p = findProfile(profileName);
    EXPECT_NE(p, nullptr);
    CardMaterial m;
    for (const auto& keyDef : p->keys) {
        // The PSS profile runs on an ordinary RSA key. The card still gets the profile with its
        // rsapss2048 entry, since only this local name is changed.
        std::string type = keyDef.type == "rsapss2048" ? "rsa2048" : keyDef.type;
        m.keys.push_back({keyDef.role, copyKey(sharedKey(type)), ascii("certificate of " + keyDef.role)});
    }
    m.rootCa = ascii("root");
    m.intermediateCa = ascii("intermediate");
    m.secondRootCa = ascii("root2");
    m.secondIntermediateCa = ascii("intermediate2");
    m.serialNumber = "9990001000";
    return std::make_unique<Card>(*p, std::move(m));
}

// The status word is the last two bytes, high byte first: an answer ending in 61 80 gives 0x6180.
// The answer must have at least two bytes.
uint16_t swOf(const Bytes& r) {
    return static_cast<uint16_t>(r[r.size() - 2] << 8 | r.back());
}
// Everything before the status word; empty when the card answers with the status word alone.
Bytes dataOf(const Bytes& r) {
    return Bytes(r.begin(), r.end() - 2);
}

// Some calls group the digits with spaces, which hex() has to accept.
Bytes apdu(std::string_view hexText) {
    return hex(hexText);
}

// Puts a one-byte Lc between the four header bytes and the data, so the data may have at most 255
// bytes; longer input has to be chained by the caller. Le is left off unless given, and 0x00 there
// asks for up to 256 bytes.
Bytes withData(std::initializer_list<uint8_t> header, const Bytes& data, std::optional<uint8_t> le = {}) {
    Bytes c(header);
    c.push_back(static_cast<uint8_t>(data.size()));
    append(c, data);
    if (le)
        c.push_back(*le);
    return c;
}

// The fixed field of the identity cards: "1234" becomes 31 32 33 34 and eight zero bytes. Text
// beyond 12 characters would be cut.
Bytes padded(std::string_view pin) {
    Bytes b = ascii(pin);
    b.resize(12, 0x00);
    return b;
}

Bytes sha256(const Bytes& data) {
    Bytes d(32);
    SHA256(data.data(), data.size(), d.data());
    return d;
}

// Reads a whole EF by path with SELECT (P2 04) and READ BINARY.
Bytes readFile(Card& card, const std::string& pathHex) {
    // The select also makes the file the current EF, which some tests rely on when they go on
    // reading without a select, and others have to undo by selecting the MF again.
    Bytes r = card.transmit(withData({0x00, 0xA4, 0x08, 0x04}, hex(pathHex), 0x00));
    EXPECT_EQ(swOf(r), 0x9000) << pathHex;
    Bytes fcp = dataOf(r);
    auto items = parseTlvList(fcp);
    EXPECT_TRUE(items && items->size() == 1 && items->front().tag == 0x62);
    auto inner = parseTlvList(items->front().value);
    size_t size = 0;
    // The size is a two-byte big-endian value under tag 80: 01 2C means 300 bytes. It decides how
    // long the loop below reads.
    for (const auto& t : *inner)
        if (t.tag == 0x80)
            size = static_cast<size_t>(t.value[0] << 8 | t.value[1]);
    Bytes content;
    while (content.size() < size) {
        // Chunks of up to 200 bytes fit a one-byte Le. A file of 450 bytes is read as 200, 200 and
        // 50 at the offsets 0, 200 and 400, with the offset split over P1 and P2.
        size_t n = std::min<size_t>(size - content.size(), 200);
        Bytes rb = card.transmit({0x00, 0xB0, static_cast<uint8_t>(content.size() >> 8),
                                  static_cast<uint8_t>(content.size()), static_cast<uint8_t>(n)});
        EXPECT_EQ(swOf(rb), 0x9000);
        append(content, dataOf(rb));
    }
    return content;
}

// Checks a signature over a ready digest, which has to be 32 bytes long. Setting the digest type
// makes OpenSSL expect the SHA-256 DigestInfo inside the padding. EVP_PKEY_verify gives 0 or a
// negative value on failure, hence the comparison with 1.
bool verifyRsaPkcs1(const CardKey& key, const Bytes& digest, const Bytes& sig) {
    std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(EVP_PKEY_CTX_new(key.pkey(), nullptr),
                                                                    EVP_PKEY_CTX_free);
    return EVP_PKEY_verify_init(ctx.get()) > 0 &&
           EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) > 0 &&
           EVP_PKEY_CTX_set_signature_md(ctx.get(), EVP_sha256()) > 0 &&
           EVP_PKEY_verify(ctx.get(), sig.data(), sig.size(), digest.data(), digest.size()) == 1;
}

// The card answers with r and s side by side at equal length, while OpenSSL verifies a DER
// structure, so the two halves are converted first. For P-256 the 64 bytes split into 32 and 32.
bool verifyEcdsa(const CardKey& key, const Bytes& digest, const Bytes& rs) {
    size_t n = rs.size() / 2;
    ECDSA_SIG* s = ECDSA_SIG_new();
    // set0 hands both numbers over to the signature object, so freeing that object frees them too.
    ECDSA_SIG_set0(s, BN_bin2bn(rs.data(), static_cast<int>(n), nullptr),
                   BN_bin2bn(rs.data() + n, static_cast<int>(n), nullptr));
    unsigned char* der = nullptr;
    // With a null output pointer OpenSSL allocates the buffer itself, and it has to be released
    // with OPENSSL_free after the check.
    int len = i2d_ECDSA_SIG(s, &der);
    ECDSA_SIG_free(s);
    std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(EVP_PKEY_CTX_new(key.pkey(), nullptr),
                                                                    EVP_PKEY_CTX_free);
    bool ok = EVP_PKEY_verify_init(ctx.get()) > 0 &&
              EVP_PKEY_verify(ctx.get(), der, static_cast<size_t>(len), digest.data(), digest.size()) == 1;
    OPENSSL_free(der);
    return ok;
}

const Bytes kAid = hex("A000000063504B43532D3135");

} // namespace

TEST(CardStatusWords, UnknownAndMalformedCommandsGetTheStatusWordACardGives) {
    // One card serves all rows without a reset. Each row expects an error, so none should select a
    // file or set up an environment that the later rows need to be absent.
    auto card = makeCard("fineid-id-rsa");
    struct Case {
        const char* apdu;
        uint16_t sw;
    } cases[] = {
        {"00EE0000", 0x6D00},         // unknown instruction
        {"80A40000023F00", 0x6E00},   // proprietary class
        {"0CA40000023F00", 0x6882},   // secure messaging is not offered on contact cards
        {"10A40000023F00", 0x6884},   // chaining of anything but DECIPHER
        {"00A4", 0x6700},             // too short
        {"00A40000053F00", 0x6700},   // Lc longer than the data
        {"00A4000000000102", 0x6700}, // extended length
        {"00A4FF0C023F00", 0x6A86},   // unknown P1
        {"00A400FF023F00", 0x6A86},   // unknown P2
        {"00A40000033F0000", 0x6A87}, // odd file identifier
        {"00A40000024444", 0x6A82},   // no such file
        {"00B0000010", 0x6986},       // no current EF
        {"0020000005", 0x6A88},       // no such PIN (empty VERIFY as query)
        {"00C0000010", 0x6985},       // nothing to fetch
        {"FFCA000000", 0x6E00},       // UID query: a contact card does not know the class
        {"002A9E9A00", 0x6985},       // signature without security environment
        {"00CB3FFF0B4D0970075C0181037F4180", 0x6A80},
    };
    for (const auto& c : cases)
        EXPECT_EQ(swOf(card->transmit(apdu(c.apdu))), c.sw) << c.apdu;
}

TEST(CardStatusWords, RandomCommandsNeverBreakTheCard) {
    auto card = makeCard("org-ec");
    // The fixed seed gives the same commands on each run, so a failure can be repeated.
    std::mt19937 rng(4711);
    for (int i = 0; i < 20000; ++i) {
        // Lengths run from 0 to 39, so empty commands and headers cut short are covered too.
        Bytes c(rng() % 40);
        for (auto& b : c)
            b = static_cast<uint8_t>(rng());
        // Purely random bytes would mostly stop at the class or instruction check. About half the
        // commands get class 00 or 10 here, and about half a known instruction below, so that more
        // of them reach the code behind those checks.
        if (c.size() > 1 && rng() % 2)
            c[0] = static_cast<uint8_t>(rng() % 2 ? 0x00 : 0x10);
        if (c.size() > 2 && rng() % 2) {
            static const uint8_t ins[] = {0xA4, 0xB0, 0x20, 0x24, 0x2C, 0x22, 0x2A, 0x86, 0x47, 0xCB, 0xC0};
            c[1] = ins[rng() % sizeof ins];
        }
        Bytes r = card->transmit(c);
        // Even a nonsense command has to be answered with a status word.
        ASSERT_GE(r.size(), 2u);
    }
    // The card still works afterwards.
    card->reset();
    // This SELECT needs no PIN, so the check holds even if the random commands used up tries.
    EXPECT_EQ(swOf(card->transmit(withData({0x00, 0xA4, 0x04, 0x0C}, kAid))), 0x9000);
}

TEST(CardSelect, EveryFormTheClientsSendReachesTheFile) {
    auto card = makeCard("fineid-id-rsa");
    struct Case {
        std::vector<const char*> apdus; // the last one is checked
        uint16_t sw;
    } cases[] = {
        {{"00A4040C0CA000000063504B43532D3135"}, 0x9000},
        {{"00A4040C0CA000000063504B43532D313500"}, 0x9000},
        {{"00A4040C0CA000000063504B43532D3136"}, 0x6A82},
        {{"00A4000C023F0000"}, 0x9000},
        {{"00A40000"}, 0x9000},
        {{"00A4000C023F00", "00A4010C025016"}, 0x9000},
        {{"00A4000C023F00", "00A4010C023F00", "00A4020C024403"}, 0x9000},
        {{"00A4000C023F00", "00A4020C025016"}, 0x6A82}, // a DF is not an EF
        {{"00A4090C043F005016"}, 0x9000},
        {{"00A4080C0450164332"}, 0x9000},
        {{"00A4000C023F00", "00A4090C0450164332"}, 0x9000},
        {{"00A4000C023F00", "00A4010C025016", "00A4030C"}, 0x9000},
        {{"00A4000C023F00", "00A4010C025016", "00A4000C024332"}, 0x9000},
    };
    for (const auto& c : cases) {
        // Each row starts from a freshly reset card, so a selection left by the previous row
        // cannot help it. Within a row the commands build on one another, for example MF, then DF
        // 5016, then a file inside it.
        card->reset();
        Bytes r;
        for (const char* a : c.apdus)
            r = card->transmit(apdu(a));
        EXPECT_EQ(swOf(r), c.sw) << c.apdus.back();
    }
}

TEST(CardSelect, FcpGivesTheFileSizeAndQuirkRefusesRelativeSelects) {
    auto card = makeCard("org-rsa");
    // No select comes before this one: the file is found relative to the directory that is current
    // on a new card.
    Bytes r = card->transmit(apdu("00A4020402503200"));
    ASSERT_EQ(swOf(r), 0x9000);
    Bytes fcp = dataOf(r);
    ASSERT_GE(fcp.size(), 6u);
    EXPECT_EQ(fcp[0], 0x62);
    EXPECT_EQ(fcp[2], 0x80);
    // In the layout checked above, the size follows the tags 62 and 80 with their length bytes,
    // which puts it at index 4 and 5.
    size_t size = static_cast<size_t>(fcp[4] << 8 | fcp[5]);
    // readFile selects by path, so this also shows that both kinds of select report the same size.
    EXPECT_EQ(readFile(*card, "3F005032").size(), size);
    // The FCI form (P2 00) wraps the same items in 6F; P2 0C answers no data.
    EXPECT_EQ(dataOf(card->transmit(apdu("00A4020002503200")))[0], 0x6F);
    EXPECT_TRUE(dataOf(card->transmit(apdu("00A4020C025032"))).empty());

    // With the quirk on, selects with P1 01 and 02 are refused, while P1 00 and the path form 09
    // go on working. A host has to fall back to those.
    card->quirks.select6a86 = true;
    EXPECT_EQ(swOf(card->transmit(apdu("00A4010C025016"))), 0x6A86);
    EXPECT_EQ(swOf(card->transmit(apdu("00A4020402503200"))), 0x6A86);
    EXPECT_EQ(swOf(card->transmit(apdu("00A40004025016"))), 0x9000);
    EXPECT_EQ(swOf(card->transmit(apdu("00A40904043F00503200"))), 0x9000);
}

TEST(CardReadBinary, OffsetsChunksAndEnd) {
    auto card = makeCard("org-rsa");
    // readFile leaves the EF selected, so the READ BINARY commands below need no select of their
    // own.
    Bytes whole = readFile(*card, "3F004403");
    ASSERT_GT(whole.size(), 130u);
    // Offset 127 with length 3 reads across the 128 boundary, where a slip in the offset
    // arithmetic would show.
    Bytes r = card->transmit({0x00, 0xB0, 0x00, 0x7F, 0x03});
    EXPECT_EQ(dataOf(r), Bytes(whole.begin() + 127, whole.begin() + 130));
    // An offset equal to the file size is at the end and gives the warning 6282. One byte further
    // is outside the file and gives the error 6B00.
    uint8_t hi = static_cast<uint8_t>(whole.size() >> 8), lo = static_cast<uint8_t>(whole.size());
    EXPECT_EQ(swOf(card->transmit({0x00, 0xB0, hi, lo, 0x01})), 0x6282);
    uint16_t past = static_cast<uint16_t>(whole.size() + 1);
    EXPECT_EQ(
        swOf(card->transmit({0x00, 0xB0, static_cast<uint8_t>(past >> 8), static_cast<uint8_t>(past), 0x01})),
        0x6B00);
    // Key files are not readable.
    EXPECT_EQ(swOf(card->transmit(apdu("00A4080C024B01"))), 0x9000);
    // Selecting the key file succeeded; access is refused at the read.
    EXPECT_EQ(swOf(card->transmit(apdu("00B0000010"))), 0x6982);
}

TEST(CardPins, TriesCountDownBlockAndUnblockWithThePuk) {
    // Covers the three PIN schemes. The references of 0x80 and above have the local bit set: 0x91
    // is 0x80 plus 11 hex, and 0x83 is 0x80 plus 03.
    struct Case {
        const char* profile;
        uint8_t pin1;
        bool padded;
        uint8_t puk;
    } cases[] = {{"fineid-id-rsa", 0x11, true, 0x83},
                 {"org-rsa", 0x91, false, 0x12},
                 {"personnel-ias", 0x81, false, 0x02}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.profile);
        auto card = makeCard(c.profile);
        card->transmit(apdu("00A4000C023F00"));
        auto field = [&c](std::string_view pin) { return c.padded ? padded(pin) : ascii(pin); };
        auto verify = [&](std::string_view pin, uint8_t ref) {
            return swOf(card->transmit(withData({0x00, 0x20, 0x00, ref}, field(pin))));
        };
        // A VERIFY without data spends no try and reports the number left in the last digit: 63C3
        // means three.
        EXPECT_EQ(swOf(card->transmit({0x00, 0x20, 0x00, c.pin1})), 0x63C3);
        EXPECT_EQ(verify("12", c.pin1), 0x6700); // too short: no try is spent
        EXPECT_EQ(verify("0000", c.pin1), 0x63C2);
        // The right PIN restores the counter, as the next wrong one shows: it leaves 2 again, not
        // 1.
        EXPECT_EQ(verify(kPin1, c.pin1), 0x9000);
        EXPECT_EQ(swOf(card->transmit({0x00, 0x20, 0x00, c.pin1, 0x00})), 0x9000); // query: verified
        EXPECT_EQ(verify("0000", c.pin1), 0x63C2);
        EXPECT_EQ(verify("0000", c.pin1), 0x63C1);
        // The third wrong PIN in a row is answered with 6983 at once, not with 63C0. From then on
        // even the right PIN is refused.
        EXPECT_EQ(verify("0000", c.pin1), 0x6983);
        EXPECT_EQ(verify(kPin1, c.pin1), 0x6983);
        EXPECT_EQ(swOf(card->transmit({0x00, 0x20, 0x00, c.pin1})), 0x6983);
        // The PUK, wrong once, then right.
        EXPECT_EQ(verify("87654321", c.puk), 0x63C4);
        // Identity cards take the PUK and the new PIN in one command, 24 bytes with P1 00. The
        // others want the PUK verified first and then just the new PIN with P1 02; the attempt
        // before that verification must give 6982.
        if (c.padded) {
            Bytes data = concat({padded(kPuk), padded("5555")});
            EXPECT_EQ(swOf(card->transmit(withData({0x00, 0x2C, 0x00, c.pin1}, data))), 0x9000);
        } else {
            EXPECT_EQ(swOf(card->transmit(withData({0x00, 0x2C, 0x02, c.pin1}, ascii("5555")))), 0x6982);
            EXPECT_EQ(verify(kPuk, c.puk), 0x9000);
            EXPECT_EQ(swOf(card->transmit(withData({0x00, 0x2C, 0x02, c.pin1}, ascii("5555")))), 0x9000);
        }
        EXPECT_EQ(verify("5555", c.pin1), 0x9000);
        // CHANGE REFERENCE DATA in both forms the clients send: padded halves and plain old || new.
        Bytes change = c.padded ? concat({padded("5555"), padded("6666")}) : ascii("55556666");
        EXPECT_EQ(swOf(card->transmit(withData({0x00, 0x24, 0x00, c.pin1}, change))), 0x9000);
        // Unpadded digits have to work on the identity card as well, where the command before used
        // two 12-byte halves.
        EXPECT_EQ(swOf(card->transmit(withData({0x00, 0x24, 0x00, c.pin1}, ascii("66667777")))), 0x9000);
        EXPECT_EQ(verify("7777", c.pin1), 0x9000);
        // The old PIN is right but the new one would have two digits, so the length is refused.
        EXPECT_EQ(swOf(card->transmit(withData({0x00, 0x24, 0x00, c.pin1}, ascii("777712")))), 0x6700);
    }
}

TEST(CardPins, IdentityCardsAcceptPaddedAndPlainPins) {
    auto card = makeCard("fineid-id-ec");
    card->transmit(apdu("00A4000C023F00"));
    EXPECT_EQ(swOf(card->transmit(withData({0x00, 0x20, 0x00, 0x11}, padded(kPin1)))), 0x9000);
    // The second form is tried in a new session, not after a PIN that is already verified.
    card->reset();
    EXPECT_EQ(swOf(card->transmit(withData({0x00, 0x20, 0x00, 0x11}, ascii(kPin1)))), 0x9000);
    // PIN2 lives in the signing DF: 02 from the desktop, 82 (local) from the others.
    card->transmit(apdu("00A4080C025016"));
    // PIN2 is reachable because DF 5016 was selected just before. Both references have to lead to
    // the same PIN.
    EXPECT_EQ(swOf(card->transmit(withData({0x00, 0x20, 0x00, 0x02}, padded(kPin2)))), 0x9000);
    EXPECT_EQ(swOf(card->transmit(withData({0x00, 0x20, 0x00, 0x82}, padded(kPin2)))), 0x9000);
}

TEST(CardSignature, EveryCommandFormSignsWithTheSelectedKey) {
    struct Case {
        const char* name;
        const char* profile;
        const char* keyType;
        uint8_t pinRef, keyRef, alg;
        bool esign, psoHash, hashInCdsToo, keyFirst;
    } cases[] = {
        // Identity card as the desktop signs: 80/84 order, PSO HASH, then PSO CDS without data.
        {"identity RSA, hash then CDS", "fineid-id-rsa", "rsa2048", 0x11, 0x01, 0x42, false, true, false,
         false},
        // As the minidriver signs on MultiApp cards: the digest in PSO HASH and again in PSO CDS.
        {"identity EC, digest twice", "fineid-id-ec", "p384", 0x11, 0x01, 0x44, false, true, true, true},
        // Another card: key reference first, digest in PSO CDS.
        {"organisation RSA, 84/80", "org-rsa", "rsa2048", 0x91, 0x81, 0x42, false, false, false, true},
        {"organisation EC signing key", "org-ec", "p256", 0x95, 0x93, 0x44, true, false, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto card = makeCard(c.profile);
        Bytes digest = sha256(ascii(c.name));
        // Signing keys need their own directory, the authentication key works from the MF. The
        // select comes first because the local references depend on it.
        card->transmit(apdu(c.esign ? "00A4080C025016" : "00A4000C023F00"));
        Bytes pin = ascii(c.esign ? kPin2 : kPin1);
        // A prefix test: rfind with position 0 matches only at the start, so fineid-id-rsa gets
        // the 12-byte field and org-ec the plain digits.
        if (std::string(c.profile).rfind("fineid-id", 0) == 0)
            pin.resize(12, 0);
        // Tag 84 names the key and 80 the algorithm. The card has to accept them in either order.
        Bytes mse = c.keyFirst ? Bytes{0x84, 0x01, c.keyRef, 0x80, 0x01, c.alg}
                               : Bytes{0x80, 0x01, c.alg, 0x84, 0x01, c.keyRef};
        // The environment is set before the PIN and not repeated, so it must survive both the
        // refused signature and the VERIFY that follow.
        ASSERT_EQ(swOf(card->transmit(withData({0x00, 0x22, 0x41, 0xB6}, mse))), 0x9000);
        Bytes cds = withData({0x00, 0x2A, 0x9E, 0x9A}, digest, 0x00);
        EXPECT_EQ(swOf(card->transmit(cds)), 0x6982); // PIN not verified
        ASSERT_EQ(swOf(card->transmit(withData({0x00, 0x20, 0x00, c.pinRef}, pin))), 0x9000);
        Bytes r;
        if (c.psoHash) {
            // The digest is wrapped as 90 20 and its 32 bytes, which the card keeps for the
            // signature command.
            ASSERT_EQ(
                swOf(card->transmit(withData({0x00, 0x2A, 0x90, 0xA0}, concat({Bytes{0x90, 0x20}, digest})))),
                0x9000);
            // The form without data signs the digest sent before. Its last byte asks for 0x60
            // bytes, yet the whole 256-byte RSA signature is expected in this one answer; a
            // shorter one would fail the verification below.
            r = card->transmit(c.hashInCdsToo ? cds : apdu("002A9E9A60"));
        } else {
            r = card->transmit(cds);
        }
        ASSERT_EQ(swOf(r), 0x9000);
        const CardKey& key = sharedKey(c.keyType);
        if (key.kind() == KeyKind::Ec) {
            // The length is fixed by the curve, 96 bytes for P-384 and 64 for P-256, so short
            // values of r or s have to keep their leading zeros.
            EXPECT_EQ(dataOf(r).size(), 2 * key.fieldBytes());
            EXPECT_TRUE(verifyEcdsa(key, digest, dataOf(r)));
        } else {
            EXPECT_TRUE(verifyRsaPkcs1(key, digest, dataOf(r)));
        }
        // Only the signing PIN is used up by the signature.
        EXPECT_EQ(swOf(card->transmit(cds)), c.esign ? 0x6982 : 0x9000);
    }
}

TEST(CardSignature, LongSignaturesComeThrough61xxAndFaultsAreInjected) {
    // An RSA 3072 signature has 384 bytes, more than the 256 that one short answer can carry.
    auto card = makeCard("pro-rsa3072");
    card->transmit(apdu("00A4000C023F00"));
    ASSERT_EQ(swOf(card->transmit(withData({0x00, 0x20, 0x00, 0x91}, ascii(kPin1)))), 0x9000);
    ASSERT_EQ(swOf(card->transmit(apdu("002241B606840181800142"))), 0x9000);
    Bytes digest = sha256(ascii("long"));
    Bytes r = card->transmit(withData({0x00, 0x2A, 0x9E, 0x9A}, digest, 0x00));
    ASSERT_EQ(swOf(r), 0x6180); // 384 bytes: 256 now, 128 to fetch
    Bytes sig = dataOf(r);
    // GET RESPONSE asks for exactly the 0x80 bytes announced. The signature verifies only when
    // both parts are joined in order.
    r = card->transmit(apdu("00C0000080"));
    ASSERT_EQ(swOf(r), 0x9000);
    append(sig, dataOf(r));
    EXPECT_TRUE(verifyRsaPkcs1(sharedKey("rsa3072"), digest, sig));

    card->faults.failNextSignature = true;
    EXPECT_EQ(swOf(card->transmit(withData({0x00, 0x2A, 0x9E, 0x9A}, digest, 0x00))), 0x6F00);
    card->faults.shortNextAnswer = true;
    r = card->transmit(apdu("00A4020402503200"));
    Bytes fcp = dataOf(r);
    // A complete answer has the length in its second byte plus two bytes for tag and length. One
    // byte is missing here, so the size plus one must match.
    EXPECT_EQ(fcp.size() + 1, static_cast<size_t>(fcp[1]) + 2);

    // With this quirk even a small answer is announced first: the select returns a bare status
    // word, and its second byte serves as Le for fetching the data.
    card->quirks.dataVia61xx = true;
    r = card->transmit(apdu("00A4020402503200"));
    EXPECT_EQ(r.size(), 2u);
    EXPECT_EQ(r[0], 0x61);
    r = card->transmit({0x00, 0xC0, 0x00, 0x00, r[1]});
    EXPECT_EQ(swOf(r), 0x9000);
    EXPECT_EQ(dataOf(r)[0], 0x62);
}

TEST(CardDecipher, ChainedCryptogramGivesThePlainText) {
    auto card = makeCard("fineid-id-rsa");
    // The card's authentication key is this same shared key, so a text encrypted here can be
    // decrypted by the card.
    const CardKey& key = sharedKey("rsa2048");
    Bytes plain = ascii("the plain text");
    std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(EVP_PKEY_CTX_new(key.pkey(), nullptr),
                                                                    EVP_PKEY_CTX_free);
    // A 2048-bit modulus gives a cryptogram of 256 bytes. On input the variable tells OpenSSL how
    // much room the buffer has.
    size_t len = 256;
    Bytes crypt(len);
    ASSERT_GT(EVP_PKEY_encrypt_init(ctx.get()), 0);
    EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING);
    ASSERT_GT(EVP_PKEY_encrypt(ctx.get(), crypt.data(), &len, plain.data(), plain.size()), 0);
    card->transmit(apdu("00A4000C023F00"));
    // The minidriver's key selector form (81) reaches the authentication key 01.
    ASSERT_EQ(swOf(card->transmit(apdu("002241B8068001"
                                       "1A"
                                       "840181"))),
              0x9000);
    // The leading byte makes 257 bytes, too many for a one-byte Lc, so the data goes out as 255
    // and 2 bytes.
    Bytes data = concat({Bytes{0x81}, crypt});
    Bytes first(data.begin(), data.begin() + 255), last(data.begin() + 255, data.end());
    // Class 10 announces a further part. The card accepts this without a PIN and checks the PIN
    // once the last part arrives, so the next command gives 6982.
    EXPECT_EQ(swOf(card->transmit(withData({0x10, 0x2A, 0x80, 0x86}, first))), 0x9000);
    EXPECT_EQ(swOf(card->transmit(withData({0x00, 0x2A, 0x80, 0x86}, last, 0x00))), 0x6982);
    ASSERT_EQ(swOf(card->transmit(withData({0x00, 0x20, 0x00, 0x11}, padded(kPin1)))), 0x9000);
    // The refused chain is not continued; it is sent again from its first part.
    EXPECT_EQ(swOf(card->transmit(withData({0x10, 0x2A, 0x80, 0x86}, first))), 0x9000);
    Bytes r = card->transmit(withData({0x00, 0x2A, 0x80, 0x86}, last, 0x00));
    ASSERT_EQ(swOf(r), 0x9000);
    EXPECT_EQ(dataOf(r), plain);
    // A broken cryptogram is refused.
    crypt[10] ^= 0xFF;
    Bytes bad = concat({Bytes{0x81}, crypt});
    // No new VERIFY is sent. The error expected below is 6A80 and not 6982, so PIN1 must still
    // count as verified after a decryption.
    card->transmit(withData({0x10, 0x2A, 0x80, 0x86}, Bytes(bad.begin(), bad.begin() + 255)));
    EXPECT_EQ(swOf(card->transmit(withData({0x00, 0x2A, 0x80, 0x86}, Bytes(bad.begin() + 255, bad.end())))),
              0x6A80);
}

TEST(CardGetData, PinInformationAndGeneratedPublicKey) {
    auto card = makeCard("org-rsa");
    card->transmit(apdu("00A4000C023F00"));
    // DOCP of PIN 11: 3 tries of 3.
    Bytes r = card->transmit(apdu("00CB3FFF0A4D08700"
                                  "6BF811102A080"));
    ASSERT_EQ(swOf(r), 0x9000);
    EXPECT_EQ(dataOf(r), hex("700CBF811108A0069A01039B0103"));
    // DOUP: the minidriver reads the longest length at index 11 and the shortest at 14.
    r = card->transmit(apdu("00CB3FFF0B4D0970 07BF8111037F418000"));
    ASSERT_EQ(swOf(r), 0x9000);
    Bytes doup = dataOf(r);
    // The reader uses fixed positions, so the exact length is pinned down: an element added or
    // moved would shift the two values checked below.
    ASSERT_EQ(doup.size(), 15u);
    EXPECT_EQ(doup[11], 12);
    EXPECT_EQ(doup[14], 4);
    // The existence query of the MultiApp cards.
    EXPECT_EQ(swOf(card->transmit(apdu("00CB00FF05A003830111"))), 0x9000);
    // There is no PIN 77, which has to be told apart from an existing PIN by the status word.
    EXPECT_EQ(swOf(card->transmit(apdu("00CB00FF05A003830177"))), 0x6A88);
    // Key generation, then the public key read back.
    ASSERT_EQ(swOf(card->transmit(apdu("0047000005 7003BF9001"))), 0x9000);
    r = card->transmit(apdu("00CB3FFF0B4D097007BFA001037F4980"));
    // The encoded 3072-bit key does not fit one answer, so the first part comes with 61 xx.
    ASSERT_EQ(swOf(r) >> 8, 0x61);
    Bytes key = dataOf(r);
    while (swOf(r) >> 8 == 0x61) {
        // The cast keeps the low byte of the status word, the announced length, as the next Le.
        // The loop ends at the first status that is not 61 xx.
        r = card->transmit({0x00, 0xC0, 0x00, 0x00, static_cast<uint8_t>(swOf(r))});
        append(key, dataOf(r));
    }
    // The answer is nested: 70 holds BFA001, that holds 7F49, and that the modulus and the
    // exponent. Each level is asserted before its content is used, so a wrong answer stops the
    // test without reading an empty result.
    auto outer = parseTlvList(key);
    ASSERT_TRUE(outer && outer->front().tag == 0x70);
    auto obj = parseTlvList(outer->front().value);
    ASSERT_TRUE(obj && obj->front().tag == 0xBFA001);
    auto pub = parseTlvList(obj->front().value);
    ASSERT_TRUE(pub && pub->front().tag == 0x7F49);
    auto parts = parseTlvList(pub->front().value);
    ASSERT_TRUE(parts && parts->size() == 2);
    EXPECT_EQ((*parts)[0].value.size(), 384u); // RSA 3072 modulus
    // The public exponent 65537 in three bytes.
    EXPECT_EQ((*parts)[1].value, hex("010001"));
}

TEST(CardLayout, StructuresStayWithinTheShortLengthForm) {
    // New profiles are covered as soon as they are added to the list, except those left out by the
    // condition below.
    for (const auto& p : allProfiles()) {
        // Contactless profiles answer only after PACE (contactless_test.cpp); their layout is the
        // one of the contact cards of the same type.
        if (p.withoutOd || p.withoutTokenInfo || p.pace != PaceForm::None)
            continue;
        SCOPED_TRACE(p.name);
        auto card = makeCard(p.name);
        Bytes dir = readFile(*card, "3F002F00");
        auto apps = parseTlvList(dir);
        ASSERT_TRUE(apps && apps->front().tag == 0x61);
        auto app = parseTlvList(apps->front().value);
        bool oid = false;
        // The object identifier under tag 73 must be the DER form of the profile's card OID, byte
        // for byte.
        for (const auto& t : *app)
            if (t.tag == 0x73)
                oid = t.value == derOid(p.cardOid);
        EXPECT_TRUE(oid);
        // Token information, AOD and CDF entries: short lengths only (the desktop walks them so).
        Bytes tokenInfo = readFile(*card, "3F005032");
        // The second byte is the length of the outer element. From 0x80 on it would be the start
        // of a long form, so the content may have at most 127 bytes.
        EXPECT_LT(tokenInfo[1], 0x80);
        for (const char* path : {"3F004401", "3F004403"}) {
            auto entries = parseTlvList(readFile(*card, path));
            ASSERT_TRUE(entries);
            for (const auto& e : *entries)
                EXPECT_LT(e.value.size(), 0x80u) << path;
        }
    }
}

TEST(CardLayout, UnactivatedCardGetsItsPinLengthsWithThePuk) {
    auto card = makeCard("unactivated");
    // Reads the file again on each call, so a change made by the card between two calls becomes
    // visible.
    auto pinMinLengths = [&card]() {
        std::vector<unsigned> out;
        auto entries = parseTlvList(readFile(*card, "3F004401"));
        for (const auto& e : *entries) {
            auto parts = parseTlvList(e.value);
            // The minimum length lies three levels down: the third element of the entry, its first
            // child, and the third element inside that.
            auto attrs = parseTlvList(parseTlvList((*parts)[2].value)->front().value);
            out.push_back((*attrs)[2].value[0]);
        }
        return out;
    };
    // Zero stands for a PIN that is not set. The PUK in the last entry already has its minimum of
    // 8.
    EXPECT_EQ(pinMinLengths(), (std::vector<unsigned>{0, 0, 8}));
    // The lambda has left another file selected, so the MF is selected again before the VERIFY.
    card->transmit(apdu("00A4000C023F00"));
    // An unset PIN gives 6984, not a wrong-PIN answer with a count.
    EXPECT_EQ(swOf(card->transmit(withData({0x00, 0x20, 0x00, 0x11}, padded(kPin1)))), 0x6984);
    Bytes data = concat({padded(kPuk), padded("2468")});
    EXPECT_EQ(swOf(card->transmit(withData({0x00, 0x2C, 0x00, 0x11}, data))), 0x9000);
    // Only PIN1 was set, so the first entry alone changes and PIN2 stays at 0.
    EXPECT_EQ(pinMinLengths(), (std::vector<unsigned>{4, 0, 8}));
    card->transmit(apdu("00A4000C023F00"));
    EXPECT_EQ(swOf(card->transmit(withData({0x00, 0x20, 0x00, 0x11}, padded("2468")))), 0x9000);
}

TEST(CardLog, CountsCommandsAndHidesPins) {
    auto card = makeCard("org-rsa");
    card->transmit(apdu("00A4000C023F00"));
    card->transmit(withData({0x00, 0x20, 0x00, 0x91}, ascii(kPin1)));
    card->transmit(apdu("00A4000C023F00"));
    EXPECT_EQ(card->counts().at("SELECT"), 2u);
    EXPECT_EQ(card->counts().at("VERIFY"), 1u);
    // The PIN would appear in a command as 31323334. Those are digits only, so the search does not
    // depend on upper or lower case.
    for (const auto& e : card->log())
        EXPECT_EQ(e.command.find(toHex(ascii(kPin1))), std::string::npos);
    card->resetLog();
    EXPECT_TRUE(card->log().empty());
}

TEST(CardLayout, MalformedProfilesCarryExactlyTheirDefect) {
    auto contains = [](const Bytes& hay, const Bytes& needle) {
        return std::search(hay.begin(), hay.end(), needle.begin(), needle.end()) != hay.end();
    };
    // The reference card has the same profile data as the malformed ones, so a marker missing here
    // comes from the defect.
    auto good = makeCard("org-rsa");
    Bytes goodPrkdf = readFile(*good, "3F004402");
    Bytes goodTokenInfo = readFile(*good, "3F005032");
    struct Case {
        const char* profile;
        const char* path;
        Bytes marker; // present in the defective file only
    } cases[] = {
        {"malformed-enddate", "3F004402", concat({Bytes{0x80, 0x0F}, ascii("20351231235959Z")})},
        {"malformed-path-index", "3F004402", hex("04043F004B01020100800200 10")},
        {"malformed-recordinfo", "3F005032", hex("A1068001 00810100")},
    };
    // Both directions are needed: a marker that also occurs in the regular file would prove
    // nothing about the defect.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.profile);
        auto card = makeCard(c.profile);
        Bytes file = readFile(*card, c.path);
        EXPECT_TRUE(contains(file, c.marker));
        EXPECT_FALSE(contains(std::string(c.path) == "3F004402" ? goodPrkdf : goodTokenInfo, c.marker));
    }
    auto noManufacturer = makeCard("malformed-no-manufacturer");
    // This defect takes something away, so the check runs the other way round. The marker is tag
    // 0C, length 12 and the 12 characters of the name, first shown to be present in the regular
    // card.
    EXPECT_TRUE(contains(goodTokenInfo, concat({Bytes{0x0C, 0x0C}, ascii("Velmora Test")})));
    EXPECT_FALSE(contains(readFile(*noManufacturer, "3F005032"), ascii("Velmora Test")));
}

TEST(CardSignature, A61xxNeverEqualsTheCommandsLastByte) {
    // A host that takes "61 xx = last command byte" as complete must still see the whole answer.
    auto card = makeCard("pro-rsa3072");
    card->transmit(apdu("00A4000C023F00"));
    // A signature of 384 bytes leaves 384 - 256 = 128 = 0x80 after a full first answer, so the
    // first value collides with the natural status word and forces the card to announce another
    // length.
    for (uint8_t last : {uint8_t{0x80}, uint8_t{0x20}}) {
        ASSERT_EQ(swOf(card->transmit(withData({0x00, 0x20, 0x00, 0x91}, ascii(kPin1)))), 0x9000);
        ASSERT_EQ(swOf(card->transmit(apdu("002241B606840181800142"))), 0x9000);
        // The card signs any 32 bytes as a digest, so no real hash is needed and the last byte can
        // be chosen freely.
        Bytes digest(32, 0x11);
        digest.back() = last; // the command ends with the digest, no Le
        Bytes r = card->transmit(withData({0x00, 0x2A, 0x9E, 0x9A}, digest));
        ASSERT_EQ(r[r.size() - 2], 0x61);
        EXPECT_NE(r.back(), last);
        Bytes sig = dataOf(r);
        // Whatever length was announced, one GET RESPONSE with it has to complete the answer, and
        // the joined parts must verify.
        r = card->transmit({0x00, 0xC0, 0x00, 0x00, r.back()});
        append(sig, dataOf(r));
        EXPECT_EQ(swOf(r), 0x9000);
        EXPECT_TRUE(verifyRsaPkcs1(sharedKey("rsa3072"), digest, sig));
    }
}

TEST(CardProfiles, OverridesSetCardOidAndLabel) {
    struct Case {
        const char* text;
        bool valid;
        const char* oid;
        const char* label;
    } cases[] = {
        {"org-rsa", true, "1.2.246.517.4.2.6.1", "ORGANISAATIOKORTTI"},
        {"org-rsa,oid=1.2.246.517.4.2.7.4", true, "1.2.246.517.4.2.7.4", "ORGANISAATIOKORTTI"},
        {"org-rsa,label=NOT SUPPORTED,oid=1.2.246.517.4.2.5.4", true, "1.2.246.517.4.2.5.4", "NOT SUPPORTED"},
        {"org-rsa,oid=1.x", false, "", ""},
        {"org-rsa,colour=red", false, "", ""},
        {"org-rsa,oid", false, "", ""},
        {"no-such-profile", false, "", ""},
    };
    for (const auto& c : cases) {
        auto p = resolveProfile(c.text);
        // Stops at a mismatch, so the fields below are read only from a profile that exists. The
        // expected texts of invalid rows are not used.
        ASSERT_EQ(p.has_value(), c.valid) << c.text;
        if (c.valid) {
            EXPECT_EQ(p->cardOid, c.oid);
            EXPECT_EQ(p->label, c.label);
        }
    }
}

TEST(CardKeyAgreement, PeerPointInEveryFormAndOffCurvePointsRefused) {
    auto card = makeCard("fineid-id-ec");
    // This is the key the card uses for authentication. Agreement gives the same secret from
    // either side, so the test computes it from its own private key and the card's public point.
    const CardKey& cardKey = sharedKey("p384");
    CardKey peer = CardKey::generateEc("P-384");
    // An uncompressed P-384 point: one leading byte and two coordinates of 48 bytes, 97 in all.
    Bytes point = peer.ecPoint();
    auto expected = peer.ecdh(cardKey.ecPoint());
    ASSERT_TRUE(expected);
    card->transmit(apdu("00A4000C023F00"));
    ASSERT_EQ(swOf(card->transmit(withData({0x00, 0x20, 0x00, 0x11}, padded(kPin1)))), 0x9000);
    // The minidriver's key agreement environment, with the identity card's key reference 01.
    ASSERT_EQ(swOf(card->transmit(apdu("002241B80980 04FF300400840101"))), 0x9000);
    struct Case {
        const char* name;
        Bytes data;
        uint16_t sw;
    } cases[] = {
        {"plain point", point, 0x9000},
        {"leading 00 (identity cards)", concat({Bytes{0x00}, point}), 0x9000},
        {"point off the curve",
         [&point] {
             // Flipping the lowest bit changes y by one while x stays. A curve has at most two y
             // values for an x, so the point no longer fits the equation.
             Bytes p = point;
             p.back() ^= 0x01;
             return p;
         }(),
         0x6A80},
        {"compressed form", Bytes(point.begin(), point.begin() + 49), 0x6A80},
    };
    // PIN and environment were set once before the loop and have to last for all rows, including
    // those after a refusal. Success must give the same secret with or without the leading 00.
    for (const auto& c : cases) {
        Bytes r = card->transmit(withData({0x00, 0x2A, 0x80, 0x86}, c.data, 0x00));
        EXPECT_EQ(swOf(r), c.sw) << c.name;
        if (c.sw == 0x9000) {
            EXPECT_EQ(dataOf(r), *expected) << c.name;
        }
    }
    // GENERAL AUTHENTICATE is the second way to the same result. The point goes in as 85 inside 7C
    // and the secret comes back as 82 inside 7C, computed with the key chosen for the commands
    // above.
    Bytes ga = tlv(0x7C, tlv(0x85, point));
    Bytes r = card->transmit(withData({0x00, 0x86, 0x00, 0x00}, ga, 0x00));
    ASSERT_EQ(swOf(r), 0x9000);
    EXPECT_EQ(dataOf(r), tlv(0x7C, tlv(0x82, *expected)));
}
