// Transaction cryptography: AES-256-GCM under the ECDH secret, its refusals (tag, IV, AAD,
// keys), and the compact JWS made with ES256 and checked with ES256 and RS256.

#include "SCSInterface/opensslptr.h"
#include "SCSInterface/scstransactionhandler.h"
#include "core/scsexception.h"
#include "support/testenvironment.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSet>

#include <openssl/ec.h>
#include <openssl/pem.h>

#include <functional>

namespace transactioncrypto_test {

struct KeyPair {
    QByteArray privatePem;
    QByteArray publicPem;
    QByteArray privateDer;
    QByteArray publicDer;
};

KeyPair makeKeyPair() {
    KeyPair pair;
    generateEcKeyPair(pair.privatePem, pair.publicPem);
    pair.privateDer = privatePemToDer(pair.privatePem);
    pair.publicDer = publicPemToDer(pair.publicPem);
    return pair;
}

// The failure text of a call, "" when it did not throw.
QString failureOf(const std::function<void()>& call) {
    try {
        call();
    } catch (const SCSException& e) {
        EXPECT_EQ(e.status(), 500);
        return e.message();
    }
    return {};
}

QString internal(const char* text) {
    return QStringLiteral("Internal Server Error: ") + QLatin1String(text);
}

QByteArray b64url(const QByteArray& bytes) {
    return bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
}

TEST(TransactionCrypto, KeyPairsArePrimeCurveKeysInTheirPemForms) {
    const KeyPair pair = makeKeyPair();
    EXPECT_TRUE(pair.privatePem.startsWith("-----BEGIN EC PRIVATE KEY-----"))
        << pair.privatePem.toStdString();
    EXPECT_TRUE(pair.publicPem.startsWith("-----BEGIN PUBLIC KEY-----"));
    const QString folder = testenv::freshFolder("keys");
    testenv::writeFile(folder + "/key.pem", pair.privatePem);
    QProcess openssl;
    openssl.start("openssl", {"ec", "-in", folder + "/key.pem", "-noout", "-text"});
    ASSERT_TRUE(openssl.waitForFinished(30000));
    EXPECT_TRUE(openssl.readAllStandardOutput().contains("prime256v1"));
}

TEST(TransactionCrypto, BothSidesAgreeOnTheKeyWithAndWithoutAad) {
    const KeyPair engine = makeKeyPair();
    const KeyPair client = makeKeyPair();
    for (const QByteArray& aad : {QByteArray(), QByteArray("eyJhbGciOiJkaXIifQ")}) {
        for (const QByteArray& plaintext : {QByteArray(), QByteArray("{\"content\":\"ZG9j\"}")}) {
            QByteArray ciphertext;
            QByteArray iv;
            QByteArray tag;
            aesGcmEncrypt(plaintext, aad, engine.privateDer, client.publicDer, ciphertext, iv, tag);
            EXPECT_EQ(ciphertext.size(), plaintext.size());
            EXPECT_EQ(iv.size(), 12);
            EXPECT_EQ(tag.size(), 16);
            EXPECT_EQ(aesGcmDecrypt(aad, ciphertext, iv, tag, client.privateDer, engine.publicDer),
                      plaintext);
        }
    }
}

// GCM under one key must never meet the same IV twice: each answer encrypted under one
// transaction's keys, even of the same text, gets an IV of its own, and each decrypts only with it.
TEST(TransactionCrypto, EveryEncryptionUnderOneKeyHasAFreshIv) {
    const KeyPair engine = makeKeyPair();
    const KeyPair client = makeKeyPair();
    const QByteArray aad = "eyJhbGciOiJkaXIifQ";
    const QByteArray plaintext = "{\"status\":\"ok\"}";
    QSet<QByteArray> ivs;
    QSet<QByteArray> ciphertexts;
    QByteArray firstIv;
    for (int i = 0; i < 32; ++i) {
        QByteArray ciphertext;
        QByteArray iv;
        QByteArray tag;
        aesGcmEncrypt(plaintext, aad, engine.privateDer, client.publicDer, ciphertext, iv, tag);
        ASSERT_EQ(iv.size(), 12);
        EXPECT_EQ(aesGcmDecrypt(aad, ciphertext, iv, tag, client.privateDer, engine.publicDer), plaintext);
        if (i == 0) {
            firstIv = iv;
        } else {
            EXPECT_EQ(failureOf([&] {
                          aesGcmDecrypt(aad, ciphertext, firstIv, tag, client.privateDer, engine.publicDer);
                      }),
                      internal("Decryption failed during finalization"))
                << "an answer that decrypts with another answer's IV";
        }
        ivs.insert(iv);
        ciphertexts.insert(ciphertext);
    }
    EXPECT_EQ(ivs.size(), 32);
    EXPECT_EQ(ciphertexts.size(), 32);
}

TEST(TransactionCrypto, DecryptionRefusesWhatDoesNotFit) {
    const KeyPair engine = makeKeyPair();
    const KeyPair client = makeKeyPair();
    const QByteArray aad = "header";
    QByteArray ciphertext;
    QByteArray iv;
    QByteArray tag;
    aesGcmEncrypt("sign request", aad, client.privateDer, engine.publicDer, ciphertext, iv, tag);
    QByteArray flippedTag = tag;
    flippedTag[0] = char(flippedTag[0] ^ 0x01);

    scs::EvpPkeyPtr p384(EVP_EC_gen("secp384r1"));
    unsigned char* der = nullptr;
    const int length = i2d_PUBKEY(p384.get(), &der);
    const QByteArray otherCurve(reinterpret_cast<const char*>(der), length);
    OPENSSL_free(der);

    struct Case {
        const char* name;
        QByteArray aad, iv, tag, ownKey, peerKey;
        const char* failure;
    };
    const QList<Case> cases = {
        {"tag bit", aad, iv, flippedTag, engine.privateDer, client.publicDer,
         "Decryption failed during finalization"},
        {"other AAD", "other", iv, tag, engine.privateDer, client.publicDer,
         "Decryption failed during finalization"},
        {"short tag", aad, iv, tag.left(12), engine.privateDer, client.publicDer, "Failed to set GCM tag"},
        {"long tag", aad, iv, tag + "x", engine.privateDer, client.publicDer, "Failed to set GCM tag"},
        {"empty tag", aad, iv, {}, engine.privateDer, client.publicDer, "Failed to set GCM tag"},
        {"long IV", aad, iv + QByteArray(4, 'i'), tag, engine.privateDer, client.publicDer,
         "Failed to set IV length"},
        {"empty IV", aad, {}, tag, engine.privateDer, client.publicDer, "Failed to set IV length"},
        {"no keys", aad, iv, tag, {}, {}, "Failed to initialize key structures for decryption"},
        {"other curve", aad, iv, tag, engine.privateDer, otherCurve,
         "Failed to set public key for key derivation"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(failureOf([&] { aesGcmDecrypt(c.aad, ciphertext, c.iv, c.tag, c.ownKey, c.peerKey); }),
                  internal(c.failure))
            << c.name;
    }
    EXPECT_EQ(aesGcmDecrypt(aad, ciphertext, iv, tag, engine.privateDer, client.publicDer), "sign request");
}

TEST(TransactionCrypto, JwsCarriesNumbersAsTextAndVerifiesWithItsKey) {
    const KeyPair pair = makeKeyPair();
    const QJsonObject payload{
        {"status", "ok"}, {"reasonCode", 200}, {"fraction", 2.5}, {"chain", QJsonArray{"a", 1, true}}};
    const QByteArray token = createJws(payload, pair.privatePem, pair.publicPem);
    const QList<QByteArray> parts = token.split('.');
    ASSERT_EQ(parts.size(), 3);
    EXPECT_EQ(QByteArray::fromBase64(parts.at(0), QByteArray::Base64UrlEncoding),
              R"({"alg":"ES256","typ":"JWT"})");
    EXPECT_EQ(QByteArray::fromBase64(parts.at(1), QByteArray::Base64UrlEncoding),
              R"({"chain":["a",1,true],"fraction":"0","reasonCode":"200","status":"ok"})");
    EXPECT_EQ(QByteArray::fromBase64(parts.at(2), QByteArray::Base64UrlEncoding).size(), 64);
    EXPECT_FALSE(token.contains('='));
    EXPECT_EQ(failureOf([&] { validateJws(token, pair.publicPem, "ES256"); }), QString());

    const KeyPair other = makeKeyPair();
    EXPECT_EQ(failureOf([&] { validateJws(token, other.publicPem, "ES256"); }),
              internal("Failed to validate JWS"));
    for (const char* algorithm : {"es256", "HS256", "RS256", ""}) {
        EXPECT_EQ(failureOf([&] { validateJws(token, pair.publicPem, algorithm); }),
                  internal("Failed to validate JWS"))
            << algorithm;
    }
    for (const QJsonValue& refused : {QJsonValue(true), QJsonValue(QJsonObject{{"a", "b"}}), QJsonValue()}) {
        EXPECT_EQ(failureOf([&] {
                      createJws({{"x", refused}}, pair.privatePem, pair.publicPem);
                  }),
                  internal("Failed to add unknown type to JWS payload"));
    }
    EXPECT_EQ(failureOf([&] { createJws(payload, "not a key", pair.publicPem); }),
              internal("Failed to create and sign JWS"));
}

// A token over any header and payload, signed with the key by the given digest-sign setup.
QByteArray signedToken(const QByteArray& header, const QByteArray& payload, EVP_PKEY* key, bool ecdsa) {
    const QByteArray input = b64url(header) + '.' + b64url(payload);
    scs::OpenSslPtr<EVP_MD_CTX, EVP_MD_CTX_free> context(EVP_MD_CTX_new());
    std::size_t length = 0;
    EVP_DigestSignInit(context.get(), nullptr, EVP_sha256(), nullptr, key);
    EVP_DigestSign(context.get(), nullptr, &length, reinterpret_cast<const unsigned char*>(input.constData()),
                   std::size_t(input.size()));
    QByteArray signature(qsizetype(length), '\0');
    EVP_DigestSign(context.get(), reinterpret_cast<unsigned char*>(signature.data()), &length,
                   reinterpret_cast<const unsigned char*>(input.constData()), std::size_t(input.size()));
    signature.truncate(qsizetype(length));
    if (ecdsa) {
        const unsigned char* cursor = reinterpret_cast<const unsigned char*>(signature.constData());
        scs::OpenSslPtr<ECDSA_SIG, ECDSA_SIG_free> parsed(d2i_ECDSA_SIG(nullptr, &cursor, long(length)));
        QByteArray plain(64, '\0');
        BN_bn2binpad(ECDSA_SIG_get0_r(parsed.get()), reinterpret_cast<unsigned char*>(plain.data()), 32);
        BN_bn2binpad(ECDSA_SIG_get0_s(parsed.get()), reinterpret_cast<unsigned char*>(plain.data()) + 32, 32);
        signature = plain;
    }
    return input + '.' + b64url(signature);
}

QByteArray publicPem(EVP_PKEY* key) {
    scs::BioPtr bio(BIO_new(BIO_s_mem()));
    PEM_write_bio_PUBKEY(bio.get(), key);
    BUF_MEM* memory = nullptr;
    BIO_get_mem_ptr(bio.get(), &memory);
    return QByteArray(memory->data, qsizetype(memory->length));
}

TEST(TransactionCrypto, JwsTimeClaimsAndRs256) {
    scs::EvpPkeyPtr ec(EVP_EC_gen("prime256v1"));
    const QByteArray ecPem = publicPem(ec.get());
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    const QByteArray es256 = R"({"alg":"ES256"})";
    struct Case {
        QByteArray payload;
        bool valid;
    };
    const QList<Case> cases = {
        {R"({"version":"1.2"})", true},
        {"{\"exp\":" + QByteArray::number(now + 600) + "}", true},
        {"{\"exp\":" + QByteArray::number(now - 600) + "}", false},
        {"{\"nbf\":" + QByteArray::number(now + 600) + "}", false},
        {"{\"iat\":" + QByteArray::number(now + 600) + "}", false},
        {"{\"iat\":" + QByteArray::number(now - 600) + "}", true},
        {R"({"exp":"soon"})", false},
    };
    for (const Case& c : cases) {
        const QByteArray token = signedToken(es256, c.payload, ec.get(), true);
        EXPECT_EQ(failureOf([&] { validateJws(token, ecPem, "ES256"); }).isEmpty(), c.valid)
            << c.payload.toStdString();
    }
    // The header must name the algorithm that is checked.
    EXPECT_FALSE(failureOf([&] {
                     validateJws(signedToken(R"({"alg":"none"})", "{}", ec.get(), true), ecPem, "ES256");
                 }).isEmpty());

    scs::EvpPkeyPtr rsa(EVP_RSA_gen(2048));
    const QByteArray rs256 = signedToken(R"({"alg":"RS256","typ":"JWT"})", R"({"a":"b"})", rsa.get(), false);
    EXPECT_EQ(failureOf([&] { validateJws(rs256, publicPem(rsa.get()), "RS256"); }), QString());
    EXPECT_FALSE(failureOf([&] { validateJws(rs256, publicPem(rsa.get()), "ES256"); }).isEmpty());
    EXPECT_FALSE(failureOf([&] { validateJws(rs256, ecPem, "RS256"); }).isEmpty());
}

TEST(TransactionCrypto, Base64UrlWithoutPadding) {
    EXPECT_EQ(base64UrlNoPadding(QByteArray("\xfb\xff", 2)), "-_8");
    EXPECT_EQ(base64UrlNoPadding("a"), "YQ");
}

} // namespace transactioncrypto_test
