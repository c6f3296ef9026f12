/*
 * Checks how signatures are made: the algorithm and key references, the exact commands for both
 * kinds of card, and the errors and log lines on failure. An identity card gets three commands
 * (set the environment, hand over the hash, compute), and its OID decides the generation and with
 * it the algorithm. The other card gets two, with the hash inside the compute command, and its
 * algorithm follows the key type of the stored certificate, which therefore has to be set before
 * signing.
 */
#include "cardfixture.h"

#include "Card/algorithmreferences.h"
#include "core/scexception.h"
#include "support/testcertificates.h"

#include <gtest/gtest.h>

#include <optional>

namespace {

using Signing = CardFixture;
using Hash = QCryptographicHash;

// The first five fields are the arguments of citizenMseData() in order; `data` is the expected
// result in hex.
struct MseCase {
    int kind;
    Hash::Algorithm hash;
    int generation;
    int index;
    bool pss;
    const char* data;
};

TEST(CitizenMseData, AlgorithmAndKeyReference) {
    // The result is 80 01 with the algorithm, then 84 01 with the key: 01 for kind 0, 02 for kind
    // 1 index 0, 03 for index 1. In generation 2 index 0 signs with ECDSA and index 1 with RSA; in
    // generation 1 it is the other way round. PSS matters only for RSA: the fourth row asks for it
    // and still gets 44.
    const QList<MseCase> cases = {
        {1, Hash::Sha256, 2, 0, false, "800144840102"}, {1, Hash::Sha256, 0, 0, true, "800145840102"},
        {0, Hash::Sha384, 1, 0, false, "800152840101"}, {0, Hash::Sha256, 2, 0, true, "800144840101"},
        {0, Hash::Sha512, 0, 0, true, "800165840101"},  {1, Hash::Sha384, 2, 1, false, "800152840103"},
        {1, Hash::Sha384, 2, 1, true, "800155840103"},  {1, Hash::Sha256, 1, 1, false, "800144840103"},
        {1, Hash::Sha1, 1, 0, false, "800112840102"},   {1, Hash::Sha224, 1, 1, false, "800134840103"},
    };
    for (const MseCase& c : cases) {
        EXPECT_EQ(citizenMseData(c.kind, c.hash, c.generation, c.index, c.pss), QByteArray::fromHex(c.data))
            << c.kind << " " << c.hash << " " << c.generation << " " << c.index << " " << c.pss;
    }
}

TEST(AlgorithmReferences, UnknownHashIsRefused) {
    // An exception instead of a default value keeps an unsupported hash from being signed under a
    // wrong algorithm.
    for (auto reference : {&rsaAlgorithmReference, &ecdsaAlgorithmReference, &rsaPssAlgorithmReference}) {
        EXPECT_THROW(reference(Hash::Md5), SCException);
        EXPECT_THROW(reference(Hash::Sha3_256), SCException);
    }
    // The high digit stands for the hash and the low one for the scheme: 2 is RSA, 4 ECDSA, 5
    // RSA-PSS. SHA-512 with RSA is therefore 62.
    EXPECT_EQ(rsaAlgorithmReference(Hash::Sha512), 0x62);
    EXPECT_EQ(ecdsaAlgorithmReference(Hash::Sha224), 0x34);
    EXPECT_EQ(rsaPssAlgorithmReference(Hash::Sha1), 0x15);
}

TEST_F(Signing, IdentityCardGenerationTwo) {
    makeIdentityCard("1.2.246.517.4.1.7");
    const QByteArray hash(32, '\x01');
    // One answer per command; only the last has data, and the signature is what remains without
    // the closing 9000.
    script({"9000", "9000", "abcd9000"});
    QByteArray signature;
    card.computeSignature(hash, signature, 1, Hash::Sha256, true, 0, false);
    EXPECT_EQ(signature, QByteArray::fromHex("abcd"));
    // In the second command 22 is hex for 34 bytes: the tag 90, the length 20 and the 32 bytes of
    // the hash. The last command has no data, so its final byte is the expected length, 60 here
    // and 40 for generation 0 below.
    EXPECT_EQ(sent(), (QStringList{"002241b606800144840102", "002a90a0229020" + QString(hash.toHex()),
                                   "002a9e9a60"}));
}

TEST_F(Signing, IdentityCardGenerationZeroWithPss) {
    // An OID ending in 4 means generation 0, whose key at index 0 is RSA, so asking for PSS
    // changes the algorithm to 45.
    makeIdentityCard("1.2.246.517.4.1.4");
    script({"9000", "6a80", "abcd9000"});
    QByteArray signature;
    card.computeSignature(QByteArray(32, '\x02'), signature, 1, Hash::Sha256, true, 0, true);
    EXPECT_EQ(sent().value(0), QStringLiteral("002241b606800145840102"));
    EXPECT_EQ(sent().value(2), QStringLiteral("002a9e9a40")) << "a PSO HASH answered 6A 80 is no failure";
    EXPECT_EQ(signature, QByteArray::fromHex("abcd"));
}

struct GenerationCase {
    const char* oid;
    int generation;
    const char* warning;
};

TEST_F(Signing, GenerationFromTheCardOid) {
    // The last number of the OID decides: 4 is generation 0, 5 and 6 are 1, 7 is 2. An unknown one
    // such as 8 is logged and treated as generation 2 instead of being refused.
    const QList<GenerationCase> cases = {
        {"1.2.246.517.4.1.4", 0, nullptr},
        {"1.2.246.517.4.1.5", 1, nullptr},
        {"1.2.246.517.4.1.6", 1, nullptr},
        {"1.2.246.517.4.1.7", 2, nullptr},
        {"", 2, "Citizen certificate: OID is empty!"},
        {"1.2.246.517.4.1.8", 2, "Citizen certificate: Unknown OID!"},
    };
    for (const GenerationCase& c : cases) {
        card.setCardOid(QString::fromLatin1(c.oid));
        // A fresh watch for each case, so that a warning from an earlier one cannot satisfy the
        // check.
        LogWatch log;
        EXPECT_EQ(card.citizenGeneration(), c.generation) << c.oid;
        if (c.warning != nullptr) {
            EXPECT_TRUE(log.added().contains(QString::fromLatin1(c.warning))) << c.oid;
        }
    }
}

TEST_F(Signing, UnknownHashFailsBeforeAnyCommand) {
    makeIdentityCard();
    LogWatch log;
    QByteArray signature = "old";
    try {
        card.computeSignature(QByteArray(16, '\x01'), signature, 1, Hash::Md5, true, 1, false);
        FAIL() << "no exception";
    } catch (const SCException& e) {
        EXPECT_EQ(e.code(), SCException::CannotSignHash);
        EXPECT_TRUE(e.detail().isEmpty());
    }
    // The hash is checked before the first command goes out, so the card's security environment
    // stays as it was.
    EXPECT_TRUE(simulator.commands.isEmpty());
    EXPECT_TRUE(
        log.added().contains("Citizen certificate: Hash algorithm for signing with RSA is not valid"));
}

TEST_F(Signing, IdentityCardFailureCarriesTheLastStatus) {
    makeIdentityCard("1.2.246.517.4.1.5");
    // The first two steps succeed and the compute command fails, so the exception must carry 6f
    // 00, written "6f0" because the bytes get no leading zeros.
    script({"9000", "9000", "6f00"});
    LogWatch log;
    QByteArray signature;
    try {
        card.computeSignature(QByteArray(32, '\x01'), signature, 0, Hash::Sha256, true, 0, true);
        FAIL() << "no exception";
    } catch (const SCException& e) {
        EXPECT_EQ(e.code(), SCException::CannotSignHash);
        EXPECT_EQ(e.detail(), QStringLiteral("6f0(0)"));
    }
    EXPECT_TRUE(signature.isEmpty());
    const QString lines = log.added();
    EXPECT_TRUE(lines.contains("Citizen certificate: PSO COMPUTE DIGITAL SIGATURE failed"));
    EXPECT_TRUE(lines.contains("Citizen certificate: RSASSA-PSS algorithm not supported"));
}

struct OtherCase {
    testenv::KeyType key;
    int kind;
    Hash::Algorithm hash;
    bool pss;
    const char* mse;
};

TEST_F(Signing, OtherCardKeyAndAlgorithmReferences) {
    makeOtherCard();
    // Here the key reference (84) comes before the algorithm (80). RSA keys are 81 and 82 for
    // kinds 0 and 1, EC keys 91 and 93. SHA-224 shares the reference of SHA-1, 15 with PSS and 14
    // with ECDSA, unlike the 34 of the identity card.
    const QList<OtherCase> cases = {
        {testenv::KeyType::Rsa2048, 1, Hash::Sha256, false, "002241b606840182800142"},
        {testenv::KeyType::Rsa2048, 0, Hash::Sha512, false, "002241b606840181800162"},
        {testenv::KeyType::Rsa2048, 0, Hash::Sha1, false, "002241b606840181800112"},
        {testenv::KeyType::Rsa2048, 1, Hash::Sha384, true, "002241b606840182800155"},
        {testenv::KeyType::Rsa2048, 1, Hash::Sha224, true, "002241b606840182800115"},
        {testenv::KeyType::EcP256, 0, Hash::Sha1, false, "002241b606840191800114"},
        {testenv::KeyType::EcP256, 0, Hash::Sha224, false, "002241b606840191800114"},
        {testenv::KeyType::EcP256, 1, Hash::Sha384, false, "002241b606840193800154"},
    };
    for (const OtherCase& c : cases) {
        testenv::CertificateRequest request;
        request.subject = {{"CN", "Holder"}};
        request.issuer = {{"CN", "Issuer"}};
        request.key = c.key;
        ASSERT_TRUE(card.certificate(c.kind, 0).setCertificateDer(testenv::makeCertificateDer(request)));
        // The simulator keeps adding to its list, so commands of the previous case would otherwise
        // show up in sent().
        simulator.commands.clear();
        const QByteArray hash(Hash::hashLength(c.hash), '\x07');
        script({"9000", "01029000"});
        QByteArray signature;
        card.computeSignature(hash, signature, c.kind, c.hash, false, 0, c.pss);
        // The byte after 9a is the hash length in hex, for example 20 for the 32 bytes of SHA-256
        // and 14 for the 20 bytes of SHA-1.
        EXPECT_EQ(sent(), (QStringList{QString::fromLatin1(c.mse),
                                       "002a9e9a" + QString::number(hash.size(), 16).rightJustified(2, '0') +
                                           QString(hash.toHex())}))
            << c.mse;
        EXPECT_EQ(signature, QByteArray::fromHex("0102"));
    }
}

TEST_F(Signing, OtherCardFailures) {
    makeOtherCard();
    testenv::CertificateRequest request;
    request.subject = {{"CN", "Holder"}};
    request.issuer = {{"CN", "Issuer"}};
    request.key = testenv::KeyType::Rsa2048;
    ASSERT_TRUE(card.certificate(1, 0).setCertificateDer(testenv::makeCertificateDer(request)));
    QByteArray signature;
    // Folds the result into one string, "code:detail", or nothing on success. `signature` is
    // shared by all calls, so the check at the end covers each of them.
    const auto code = [&](Hash::Algorithm hash, bool pss) -> std::optional<QString> {
        try {
            card.computeSignature(QByteArray(32, '\x01'), signature, 1, hash, false, 0, pss);
        } catch (const SCException& e) {
            return QString::number(e.code()) + ":" + e.detail();
        }
        return std::nullopt;
    };
    QtMessages messages;
    // A single answer is enough: once the environment is refused, no compute command may follow.
    script({"6a80"});
    EXPECT_EQ(code(Hash::Sha256, false), QStringLiteral("1104:6a80(0)"));
    EXPECT_TRUE(messages.contains("Signature algorithm set failed 0"));
    script({"9000", "6982"});
    LogWatch log;
    EXPECT_EQ(code(Hash::Sha256, true), QStringLiteral("1104:6982(0)"));
    EXPECT_TRUE(messages.contains("Hash signature failed 0 69 82"));
    EXPECT_TRUE(log.added().contains("Hash signature with RSASSA-PSS failed"));
    simulator.commands.clear();
    // The detail after the colon is empty because the card was never asked and there is no status
    // to report.
    EXPECT_EQ(code(Hash::Md5, false), QStringLiteral("1104:"));
    EXPECT_TRUE(simulator.commands.isEmpty());
    EXPECT_TRUE(signature.isEmpty());
}

TEST_F(Signing, SelectKeyWithoutPathsOrWithAMissingFile) {
    // Nothing known and the object directory cannot be read.
    script({"9000", "6a82"});
    try {
        card.selectKey(0, 0);
        FAIL() << "no exception";
    } catch (const SCException& e) {
        // The 6a82 from reading the directory does not reach the detail: the error tells of an
        // unknown path, not of a card status.
        EXPECT_EQ(e.code(), SCException::KeyPathNotFound);
        EXPECT_TRUE(e.detail().isEmpty());
    }
    // Gives the card its key paths, so that the next selectKey() gets as far as selecting files.
    makeOtherCard();
    simulator.commands.clear();
    // Replaces the script, because here every command has to fail, however many are sent.
    simulator.card = [](const QByteArray&) { return QByteArray::fromHex("6a82"); };
    try {
        card.selectKey(1, 0);
        FAIL() << "no exception";
    } catch (const SCException& e) {
        EXPECT_EQ(e.code(), SCException::KeySelectFailed);
        EXPECT_EQ(e.detail(), QStringLiteral("6a82(0)"));
    }
    // A failed select of the master file 3f00 does not end the attempt; 5016 is still tried, and
    // only its failure raises the error.
    EXPECT_EQ(sent(), (QStringList{"00a40104023f00", "00a40104025016"}));
}

} // namespace
