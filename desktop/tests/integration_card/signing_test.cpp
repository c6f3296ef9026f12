/*
 * Signs with each key of the listed cards and checks both the result and the way it was asked for.
 * Each round resets the card's command log, signs a fresh hash in a session of its own, has
 * openssl verify the signature against the card's certificate file, and then looks in the log for
 * the expected commands. Rounds run over keys, hashes and, where offered, PSS; the test parameters
 * add the connection mode and the card. The log reset has to come before the session, since the
 * log is searched as a whole.
 */
#include "simulatedcards.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>

namespace {

using sim::Key;
using sim::Mode;
using Hash = QCryptographicHash;

struct KeyCase {
    int kind;
    int index;
    Key key;
};

// Kind 0 is the authentication key and kind 1 a signature key; index 1 exists only on profiles
// with a second signature key.
QList<KeyCase> keysOf(const sim::Profile& p) {
    QList<KeyCase> keys = {{0, 0, p.auth}, {1, 0, p.sign}};
    if (p.sign2) {
        keys.append({1, 1, *p.sign2});
    }
    return keys;
}

// The nibble is the high half of the algorithm byte and the scheme fills the low half, so the two
// can be joined with a bitwise or.
struct HashCase {
    Hash::Algorithm algorithm;
    const char* digest;
    std::uint8_t nibble;
};

const QList<HashCase> kHashes = {
    {Hash::Sha256, "sha256", 0x40},
    {Hash::Sha384, "sha384", 0x50},
    {Hash::Sha512, "sha512", 0x60},
};

// PSS where the key is RSA and the card's command form can ask for it.
bool pssOffered(const sim::Profile& p, const KeyCase& k) {
    // The last two conditions matter to identity cards alone: generation 2 offers PSS for kind 1
    // only. The second signature key of fineid-id-ec is RSA and of kind 1, so it is tested with
    // PSS, while its EC keys are not.
    return k.key == Key::Rsa && (!p.identityCard || k.kind == 1 || p.generation != 2);
}

// Two upper-case digits, as the log is searched for: 2 gives "02" and 0x91 gives "91".
QString hexByte(int value) {
    return QString::number(value, 16).rightJustified(2, '0').toUpper();
}

class Signatures : public ::testing::TestWithParam<std::tuple<Mode, int>> {};

TEST_P(Signatures, VerifyWithOpensslAndShowTheCommandForms) {
    const auto [mode, index] = GetParam();
    const sim::Profile& p = sim::profiles().at(index);
    for (const KeyCase& k : keysOf(p)) {
        const char* certificateFile = k.kind == 0 ? "auth" : (k.index == 0 ? "sign" : "sign2");
        for (const HashCase& h : kHashes) {
            for (bool pss : {false, true}) {
                if (pss && !pssOffered(p, k)) {
                    continue;
                }
                SCOPED_TRACE(::testing::Message() << p.name << " kind " << k.kind << " index " << k.index
                                                  << " " << h.digest << (pss ? " pss" : ""));
                const QByteArray hash = Hash::hash(QByteArray("data to sign ") + h.digest, h.algorithm);
                sim::resetApduLog(index);
                QByteArray signature;
                {
                    // The inner block ends the session, and so disconnects the card, before the
                    // signature is verified and the log is read.
                    sim::Session session(mode, index);
                    BufferedCard& card = session.card();
                    ASSERT_TRUE(card.readCia());
                    ASSERT_TRUE(card.readEfDir());
                    ASSERT_TRUE(card.readCertificates(k.kind, k.index, false));
                    card.selectApplicationAndKey(k.kind, k.index);
                    int tries = 0;
                    // The results of this call and the next are not checked here; a signature that
                    // was not made shows in the openssl verification below.
                    card.verifyPin(QString::fromLatin1(k.kind == 0 ? sim::kPin1 : sim::kPin2), tries, k.kind);
                    card.computeSignature(hash, signature, k.kind, h.algorithm, card.isIdentityCard(),
                                          k.index, pss);
                }
                EXPECT_EQ(sim::opensslVerify(sim::cardFile(index, certificateFile), hash, h.digest, signature,
                                             k.key == Key::Ec, pss),
                          QString());

                const QString log = sim::apduLog(index).join('\n');
                // RSA with SHA-256 gives 0x40 | 0x02 = 42, the same with PSS 45, and EC with
                // SHA-384 gives 0x50 | 0x04 = 54.
                const std::uint8_t scheme = k.key == Key::Ec ? 0x04 : (pss ? 0x05 : 0x02);
                const QString algorithm = hexByte(h.nibble | scheme);
                if (p.identityCard) {
                    const int keyReference = k.kind == 0 ? 1 : (k.index == 0 ? 2 : 3);
                    EXPECT_TRUE(log.contains("002241B6068001" + algorithm + "8401" + hexByte(keyReference)))
                        << log.toStdString();
                    // Identity cards get the hash in a command before the signing one. The outer
                    // length counts the two bytes of tag and length: a 32-byte hash gives "22" +
                    // "90" + "20".
                    EXPECT_TRUE(
                        log.contains("002A90A0" + hexByte(hash.size() + 2) + "90" + hexByte(hash.size())))
                        << log.toStdString();
                    EXPECT_TRUE(log.contains(p.generation == 2 ? "002A9E9A60" : "002A9E9A40"))
                        << log.toStdString();
                } else {
                    const int keyReference =
                        k.key == Key::Ec ? (k.kind == 0 ? 0x91 : 0x93) : (k.kind == 0 ? 0x81 : 0x82);
                    // The same two fields as on identity cards, but with the key reference ahead
                    // of the algorithm, so the order is part of the check.
                    EXPECT_TRUE(log.contains("002241B6068401" + hexByte(keyReference) + "8001" + algorithm))
                        << log.toStdString();
                    // Here the hash travels inside the signing command itself: for SHA-256 "20"
                    // and then 64 hex digits.
                    EXPECT_TRUE(
                        log.contains("002A9E9A" + hexByte(hash.size()) + QString(hash.toHex().toUpper())))
                        << log.toStdString();
                }
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Cards, Signatures,
                         ::testing::Combine(::testing::Values(Mode::Pcsc, Mode::Virtual),
                                            ::testing::Values(0, 1, 2, 3, 5)),
                         [](const auto& info) {
                             // GoogleTest allows no hyphens in test names, so "fineid-id-rsa"
                             // becomes "Virtual_fineid_id_rsa". The mode prefix keeps the names of
                             // one card distinct.
                             return std::string(std::get<0>(info.param) == Mode::Pcsc ? "Pcsc_"
                                                                                      : "Virtual_") +
                                    QString::fromLatin1(sim::profiles().at(std::get<1>(info.param)).name)
                                        .replace('-', '_')
                                        .toStdString();
                         });

} // namespace
