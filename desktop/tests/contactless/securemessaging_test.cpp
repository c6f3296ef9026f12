// Secure messaging and the PACE building blocks against known answers.
#include "Card/pacecrypto.h"
#include "Card/pacesession.h"
#include "core/scexception.h"

#include <QCryptographicHash>

#include <gtest/gtest.h>

#include <openssl/core_names.h>
#include <openssl/evp.h>

namespace {

// Drops spaces, so that expected values can be written in groups.
QByteArray hex(const char* text) {
    return QByteArray::fromHex(QByteArray(text).replace(' ', ""));
}

// AES-256 CMAC from OpenSSL: an implementation independent of the one under test.
QByteArray opensslCmac(const QByteArray& key, const QByteArray& data) {
    EVP_MAC* mac = EVP_MAC_fetch(nullptr, "CMAC", nullptr);
    EVP_MAC_CTX* ctx = EVP_MAC_CTX_new(mac);
    char cipher[] = "AES-256-CBC";
    // Length 0 makes OpenSSL measure the string itself. The CBC cipher name selects AES-256 as the
    // block cipher for the CMAC.
    OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_CIPHER, cipher, 0),
                           OSSL_PARAM_construct_end()};
    EVP_MAC_init(ctx, reinterpret_cast<const unsigned char*>(key.constData()),
                 static_cast<size_t>(key.size()), params);
    EVP_MAC_update(ctx, reinterpret_cast<const unsigned char*>(data.constData()),
                   static_cast<size_t>(data.size()));
    QByteArray out(16, '\0');
    size_t length = 0;
    EVP_MAC_final(ctx, reinterpret_cast<unsigned char*>(out.data()), &length, 16);
    EVP_MAC_CTX_free(ctx);
    EVP_MAC_free(mac);
    return out;
}

QByteArray opensslCbc(const QByteArray& key, const QByteArray& iv, const QByteArray& data, bool encrypt) {
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    EVP_CipherInit_ex(ctx, EVP_aes_256_cbc(), nullptr,
                      reinterpret_cast<const unsigned char*>(key.constData()),
                      reinterpret_cast<const unsigned char*>(iv.constData()), encrypt ? 1 : 0);
    // With OpenSSL's own padding on, encryption would add bytes and decryption would try to remove
    // some. Data must therefore be whole blocks here, and callers pad with padBlock where the
    // protocol needs it.
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    // One spare block leaves room for what OpenSSL may write; the result is cut to the real length
    // at the end.
    QByteArray out(data.size() + 16, '\0');
    int length = 0;
    int final = 0;
    EVP_CipherUpdate(ctx, reinterpret_cast<unsigned char*>(out.data()), &length,
                     reinterpret_cast<const unsigned char*>(data.constData()), static_cast<int>(data.size()));
    EVP_CipherFinal_ex(ctx, reinterpret_cast<unsigned char*>(out.data()) + length, &final);
    EVP_CIPHER_CTX_free(ctx);
    return out.left(length + final);
}

// CBC over one block with a zero IV equals plain AES on that block. Secure messaging derives its
// IV this way from the counter.
QByteArray aesBlock(const QByteArray& key, const QByteArray& block) {
    return opensslCbc(key, QByteArray(16, '\0'), block, true);
}

const QByteArray kEncKey = hex("000102030405060708090A0B0C0D0E0F101112131415161718191A1B1C1D1E1F");
// Differs from the encryption key, so using one key in place of the other changes the result.
const QByteArray kMacKey = hex("F0E0D0C0B0A090807060504030201000FFEEDDCCBBAA99887766554433221100");

// Fills with zeros on the left to 16 bytes: counter("0100") is 14 zero bytes, then 01 00, the
// big-endian value 256.
QByteArray counter(const char* tail) {
    const QByteArray t = hex(tail);
    return QByteArray(16 - t.size(), '\0') + t;
}

TEST(PaceCrypto, CmacKnownAnswersOfAes256) {
    // NIST SP 800-38B, appendix D.3 (AES-256).
    const QByteArray key = hex("603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4");
    const QByteArray message = hex("6bc1bee22e409f96e93d7e117393172a ae2d8a571e03ac9c9eb76fac45af8e51"
                                   "30c81c46a35ce411e5fbc1191a0a52ef f69f2445df4f9b17ad2b417be66c3710");
    // The lengths 0, 16, 40 and 64 cover both ways CMAC treats its last block: 0 and 40 bytes need
    // padding and the second subkey, 16 and 64 end on a full block and use the first.
    EXPECT_EQ(PaceCrypto::cmac(key, {}), hex("028962f61b7bf89efc6b551f4667d983"));
    EXPECT_EQ(PaceCrypto::cmac(key, message.left(16)), hex("28a7023f452e8f82bd4bf28d8c37c35c"));
    EXPECT_EQ(PaceCrypto::cmac(key, message.left(40)), hex("aaf3d8f1de5640c232f5b169b9c911e6"));
    EXPECT_EQ(PaceCrypto::cmac(key, message), hex("e1992190549f6ed5696a2c056c315410"));
}

TEST(PaceCrypto, CbcWithoutPaddingRefusesPartialBlocks) {
    const QByteArray data = hex("00112233445566778899AABBCCDDEEFF00112233445566778899AABBCCDDEEFF");
    const QByteArray iv = hex("0F0E0D0C0B0A09080706050403020100");
    EXPECT_EQ(PaceCrypto::cbcEncrypt(kEncKey, iv, data), opensslCbc(kEncKey, iv, data, true));
    EXPECT_EQ(PaceCrypto::cbcDecrypt(kEncKey, iv, PaceCrypto::cbcEncrypt(kEncKey, iv, data)), data);
    // 17 bytes are one block and one byte over. The result is empty rather than an exception, so
    // callers have to check for it.
    EXPECT_TRUE(PaceCrypto::cbcDecrypt(kEncKey, iv, data.left(17)).isEmpty());
}

// Adds 80 and then zeros up to a multiple of 16, even when the input already fits: 15 bytes become
// 16, but 16 become 32. That way the padding can always be removed without doubt.
TEST(PacePadding, PadsToWholeBlocks) {
    EXPECT_EQ(PaceSession::padBlock({}), hex("80000000000000000000000000000000"));
    EXPECT_EQ(PaceSession::padBlock(QByteArray(15, 'a')), QByteArray(15, 'a') + hex("80"));
    EXPECT_EQ(PaceSession::padBlock(QByteArray(16, 'a')),
              QByteArray(16, 'a') + hex("80000000000000000000000000000000"));
    EXPECT_EQ(PaceSession::padBlock(hex("0CB00000")), hex("0CB00000800000000000000000000000"));
}

// The key is SHA-256 over the secret and a four-byte big-endian counter, which gives the 32 bytes
// AES-256 needs. The counter is what makes keys from one secret differ.
TEST(PaceKeys, DerivationHashesSecretAndCounter) {
    const QByteArray secret(32, '\x5A');
    EXPECT_EQ(PaceSession::deriveKey(secret, 1),
              QCryptographicHash::hash(secret + hex("00000001"), QCryptographicHash::Sha256));
    EXPECT_EQ(PaceSession::deriveKey(secret, 3),
              QCryptographicHash::hash(secret + hex("00000003"), QCryptographicHash::Sha256));
}

// The plain form is the UTF-8 text as it is. The padded form is exactly 12 bytes: 4 digits get 8
// zero bytes, and 14 digits lose the last two.
TEST(PaceKeys, PasswordBytesOfBothForms) {
    EXPECT_EQ(PaceSession::passwordBytes(u"1234", false), QByteArray("1234"));
    EXPECT_EQ(PaceSession::passwordBytes(u"1234", true), QByteArray("1234") + QByteArray(8, '\0'));
    EXPECT_EQ(PaceSession::passwordBytes(u"12345678901234", true), QByteArray("123456789012"));
    // The literal is split because "\xA44" would be read as one hex escape. The four characters
    // give five bytes, as the umlaut takes two in UTF-8.
    EXPECT_EQ(PaceSession::passwordBytes(QString::fromUtf8("12ä4"), false), QByteArray("12\xC3\xA4"
                                                                                       "4"));
}

// Pads on the left or removes leading zeros to reach the length, and throws when significant bytes
// would be lost. A coordinate with a leading zero byte must keep it, or both sides would hash
// different secrets.
TEST(PaceKeys, FixedLengthKeepsLeadingZeros) {
    EXPECT_EQ(PaceSession::toFixedBytes(hex("0102"), 4), hex("00000102"));
    EXPECT_EQ(PaceSession::toFixedBytes(hex("000102"), 2), hex("0102"));
    EXPECT_THROW(PaceSession::toFixedBytes(hex("010203"), 2), SCException);
}

TEST(PaceKeys, NonceOfPartialBlocksIsRefused) {
    const QByteArray key(32, '\x11');
    const QByteArray nonce = hex("00112233445566778899AABBCCDDEEFF");
    // The nonce is encrypted with a zero IV, so the test can produce the card's cryptogram with
    // opensslCbc.
    EXPECT_EQ(PaceSession::decryptNonce(opensslCbc(key, QByteArray(16, '\0'), nonce, true), key), nonce);
    EXPECT_THROW(PaceSession::decryptNonce(nonce.left(15), key), SCException);
    // Empty input counts as whole blocks by length alone, so it needs its own refusal.
    EXPECT_THROW(PaceSession::decryptNonce({}, key), SCException);
}

TEST(PaceKeys, AuthenticationTokenCoversOidAndPoint) {
    const QByteArray point = hex("04") + QByteArray(64, '\x42');
    // The template 7F49 has length 4F (79): 12 bytes for the object identifier, 2 for the tag and
    // length 86 41, and 65 for the point. With its own three bytes that makes 82.
    const QByteArray object = hex("7F494F060A04007F0007020204020486 41") + point;
    EXPECT_EQ(object.size(), 82);
    EXPECT_EQ(PaceSession::authenticationToken(kMacKey, point), opensslCmac(kMacKey, object).left(8));
}

TEST(SendSequenceCounter, CarriesThroughAllBytes) {
    PaceSession session(u"1234");
    EXPECT_EQ(session.ssc(), QByteArray(16, '\0'));
    EXPECT_EQ(session.incrementSsc(), counter("01"));
    // Starts at 1 because one increment is already done; 254 more lead to FF. The next step
    // carries into one byte, and the one after FFFF carries through two.
    for (int i = 1; i < 0xFF; ++i) {
        session.incrementSsc();
    }
    EXPECT_EQ(session.ssc(), counter("FF"));
    EXPECT_EQ(session.incrementSsc(), counter("0100"));
    for (int i = 0x100; i < 0xFFFF; ++i) {
        session.incrementSsc();
    }
    EXPECT_EQ(session.ssc(), counter("FFFF"));
    EXPECT_EQ(session.incrementSsc(), counter("010000"));
    session.reset();
    EXPECT_EQ(session.ssc(), QByteArray(16, '\0'));
}

TEST(SecureMessagingWrap, FourByteCommand) {
    PaceSession session(u"1234");
    // Sets the keys without a PACE run. The counter is still zero, so the first wrapped command
    // uses 1.
    session.setKeysForTest(kEncKey, kMacKey);
    const QByteArray wrapped = session.wrap(hex("00B00000"), false);
    // MAC over: counter 1, the padded protected header, 97 01 00, padded once more.
    const QByteArray macInput =
        counter("01") + hex("0CB00000800000000000000000000000") + hex("970100 80000000000000000000000000");
    // The class byte becomes 0C and Lc is 0D (13): 3 bytes for 97 01 00 and 10 for 8E 08 with the
    // MAC. Five header bytes, these 13 and the final Le of 00 make 19.
    EXPECT_EQ(wrapped, hex("0CB000000D970100 8E08") + opensslCmac(kMacKey, macInput).left(8) + hex("00"));
    EXPECT_EQ(wrapped.size(), 19);
    // The next command uses counter 2 (after no response), keepCounter the same one again.
    EXPECT_EQ(session.wrap(hex("00B00000"), true), session.wrap(hex("00B00000"), true));
}

TEST(SecureMessagingWrap, LeAndDataObjects) {
    PaceSession session(u"1234");
    session.setKeysForTest(kEncKey, kMacKey);
    const QByteArray le = session.wrap(hex("80CA0000E7"), false);
    // The secure messaging bits are added to the class byte, 80 | 0C = 8C, and the original Le E7
    // moves into the 97 object.
    EXPECT_EQ(le.left(5), hex("8CCA00000D"));
    EXPECT_EQ(le.mid(5, 3), hex("9701E7"));

    const QByteArray data = hex("00112233445566778899AABBCCDDEEFF");
    const QByteArray sixteen = session.wrap(hex("00A4040C10") + data, false); // counter 2
    // 16 data bytes are padded to 32, and the padding indicator 01 makes 33, hence length 21 in
    // hex.
    EXPECT_EQ(sixteen.mid(5, 3), hex("872101"));
    // The IV is the encrypted counter of this very command, so equal data gives a different
    // cryptogram next time.
    const QByteArray iv = aesBlock(kEncKey, counter("02"));
    EXPECT_EQ(sixteen.mid(8, 32), opensslCbc(kEncKey, iv, PaceSession::padBlock(data), true));
    EXPECT_EQ(sixteen.mid(40, 3), hex("970100"));
    // The header is padded on its own before the objects follow. The 35 bytes from offset 5 are 87
    // 21 01 and the 32-byte cryptogram; the whole input is then padded again.
    const QByteArray macInput = PaceSession::padBlock(counter("02") + PaceSession::padBlock(hex("0CA4040C")) +
                                                      sixteen.mid(5, 35) + hex("970100"));
    EXPECT_EQ(sixteen.mid(43, 10), hex("8E08") + opensslCmac(kMacKey, macInput).left(8));

    const QByteArray fifteen = session.wrap(hex("00A4040C0F") + data.left(15), false);
    // 15 bytes still fit one block with the 80 byte, so the length is 16 + 1 = 17, or 11 in hex.
    EXPECT_EQ(fifteen.mid(5, 3), hex("871101"));
}

// A protected response as a card builds it, with OpenSSL.
QByteArray cardResponse(const QByteArray& ssc, const QByteArray& data, const QByteArray& status) {
    QByteArray objects;
    if (!data.isEmpty()) {
        const QByteArray cryptogram =
            hex("01") + opensslCbc(kEncKey, aesBlock(kEncKey, ssc), PaceSession::padBlock(data), true);
        // The length is written as a single byte, so the cryptogram must stay below 128 bytes.
        objects += hex("87") + QByteArray(1, static_cast<char>(cryptogram.size())) + cryptogram;
    }
    objects += hex("9902") + status;
    // A response MAC covers the counter and the objects but no header, unlike a command MAC.
    // Passing the counter in lets a test build an answer for the wrong one.
    return objects + hex("8E08") + opensslCmac(kMacKey, PaceSession::padBlock(ssc + objects)).left(8);
}

TEST(SecureMessagingUnwrap, DataAndStatusOfTheResponse) {
    PaceSession session(u"1234");
    session.setKeysForTest(kEncKey, kMacKey);
    // Only the counter matters here, the wrapped command is not sent. The response then has to be
    // authenticated with counter 2.
    session.wrap(hex("00B0000004"), false); // counter 1
    std::uint8_t sw1 = 0x90;
    std::uint8_t sw2 = 0x00;
    EXPECT_EQ(session.unwrap(cardResponse(counter("02"), hex("CAFE80BE"), hex("6282")), sw1, sw2, false),
              hex("CAFE80BE"));
    // The inner status 62 82 has replaced the outer 90 00 that was passed in.
    EXPECT_EQ(sw1, 0x62);
    EXPECT_EQ(sw2, 0x82);

    session.wrap(hex("00A4000C023F00"), false); // counter 3
    // Without an 87 object the result is empty, which is a valid answer and not an error.
    EXPECT_TRUE(session.unwrap(cardResponse(counter("04"), {}, hex("9000")), sw1, sw2, false).isEmpty());
    EXPECT_EQ(sw1, 0x90);
    EXPECT_EQ(sw2, 0x00);
}

TEST(SecureMessagingUnwrap, UnauthenticatedResponsesAreRefused) {
    struct Case {
        const char* name;
        QByteArray response;
    };
    const QByteArray good = cardResponse(counter("02"), hex("0102"), hex("9000"));
    QByteArray flipped = good;
    // The last byte belongs to the MAC, so the data and status objects stay intact.
    flipped[flipped.size() - 1] = static_cast<char>(flipped[flipped.size() - 1] ^ 0x01);
    // The MAC object takes 10 bytes: 8E, 08 and the 8-byte value.
    const QByteArray withoutMac = good.left(good.size() - 10);
    // A correct MAC over the data object alone: no status object to authenticate.
    const QByteArray dataOnly = good.left(good.indexOf(hex("9902")));
    const QByteArray withoutStatus =
        dataOnly + hex("8E08") +
        opensslCmac(kMacKey, PaceSession::padBlock(counter("02") + dataOnly)).left(8);
    // The wrong-counter answer carries a correct MAC, only for 3 instead of 2. The truncated
    // object announces 8 bytes but has 3.
    const Case cases[] = {
        {"bare status word (empty data)", {}},
        {"MAC differs in one bit", flipped},
        {"no MAC object", withoutMac},
        {"wrong counter", cardResponse(counter("03"), hex("0102"), hex("9000"))},
        {"status object without MAC", hex("99029000")},
        {"MAC without status object", withoutStatus},
        {"truncated object", hex("8708010203")},
    };
    for (const Case& c : cases) {
        PaceSession session(u"1234");
        session.setKeysForTest(kEncKey, kMacKey);
        // Moves the counter to 1, so the unchanged good response would fit and each case fails
        // only for its own defect.
        session.wrap(hex("00B0000002"), false);
        std::uint8_t sw1 = 0x6A;
        std::uint8_t sw2 = 0x88;
        try {
            session.unwrap(c.response, sw1, sw2, false);
            ADD_FAILURE() << c.name << ": accepted";
        } catch (const SCException& e) {
            EXPECT_EQ(e.code(), SCException::PaceFailed) << c.name;
        }
        // The status passed in must survive a refusal, so no value from an unauthenticated answer
        // reaches the caller.
        EXPECT_EQ(sw1, 0x6A) << c.name;
        EXPECT_EQ(sw2, 0x88) << c.name;
    }
}

} // namespace
