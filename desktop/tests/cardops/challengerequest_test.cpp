/*
 * Runs two text functions of the card code through tables of named cases. A challenge request goes
 * to CardBuffer::checkChallengeRequest with a version and a key requirement, and its row states
 * either acceptance or the exact error text. A JSON text goes to cardops::withReaderName, whose
 * result is compared byte for byte and, if it should have changed, parsed as well. Each row
 * becomes a test of its own.
 */
#include "Card/cardbuffer.h"
#include "Card/cardoperationtexts.h"

#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>

namespace {

const QString kOrigin = QStringLiteral("https://shop.example");
// Seventeen bytes, not a multiple of three, so the base64 form ends in one "=". The padded and
// unpadded texts below therefore differ, which the unpadded-key case needs. The constant must stay
// above kKey, since constants in one file are initialised in order.
const QByteArray kServerKey = QByteArray::fromHex("0102030405060708090a0b0c0d0e0f1011");

QString nonce(int length) {
    return QString(length, QLatin1Char('n'));
}

struct ChallengeCase {
    const char* name;
    QString content;
    QString version;
    bool requireKey;
    QString error; // empty: accepted
};

// GoogleTest prints a parameter through this operator; without it a failure would show the
// struct's raw bytes.
std::ostream& operator<<(std::ostream& out, const ChallengeCase& c) {
    return out << c.name;
}

class ChallengeRequests : public ::testing::TestWithParam<ChallengeCase> {};

TEST_P(ChallengeRequests, AcceptOrNameTheFault) {
    const ChallengeCase& c = GetParam();
    // The marker proves that an accepted request leaves the caller's error string alone; clearing
    // it on success would fail.
    QString error = QStringLiteral("untouched");
    const bool accepted = CardBuffer::checkChallengeRequest(c.content.toUtf8(), kOrigin, c.version, error,
                                                            c.requireKey, kServerKey);
    EXPECT_EQ(accepted, c.error.isEmpty());
    EXPECT_EQ(error, c.error.isEmpty() ? QStringLiteral("untouched") : c.error);
}

const QString kKey = QString::fromLatin1(kServerKey.toBase64());
const QString kKeyUnpadded = QString::fromLatin1(kServerKey.toBase64(QByteArray::OmitTrailingEquals));
const QString kLength = QStringLiteral("Ill-formatted challenge request (request length > 1024)");
const QString kNonce = QStringLiteral("Ill-formatted challenge request (nonce length < 64)");
const QString kSplit = QStringLiteral("Ill-formatted challenge request (failed to split request)");
const QString kOrigins = QStringLiteral("Ill-formatted challenge request (origins do not match)");
const QString kKeys = QStringLiteral("Ill-formatted challenge request (server keys do not match)");
const QString kElements = QStringLiteral("Ill-formatted challenge request (erroneous number of elements)");
const QString kMismatch = QStringLiteral("Origin mismatch in challenge request");

// kOrigin has 20 characters, so 1004 nonce characters make exactly 1024, still accepted, and 1005
// make 1025. Version 1.3 expects parts separated by ";": two without a key, three with one. In
// origin;;nonce the empty middle counts as a part, so the split fails; dropping it would leave two
// parts and acceptance. The row with a 63-character nonce and a wrong key fixes the order: the
// nonce is reported first. Row names become test names, so they must be unique and hold only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Check, ChallengeRequests,
    ::testing::Values(
        ChallengeCase{"v12_plain", kOrigin + nonce(64), "1.2", false, {}},
        ChallengeCase{"v12_exactly_1024", kOrigin + nonce(1024 - kOrigin.size()), "1.2", false, {}},
        ChallengeCase{"v12_1025", kOrigin + nonce(1025 - kOrigin.size()), "1.2", false, kLength},
        ChallengeCase{"v12_leading_blank", QStringLiteral("  ") + kOrigin + nonce(64), "1.2", false, {}},
        ChallengeCase{"v12_char_before_origin", QStringLiteral("x") + kOrigin + nonce(64), "1.2", false,
                      kElements},
        ChallengeCase{"v12_origin_twice", kOrigin + nonce(64) + kOrigin, "1.2", false, kElements},
        ChallengeCase{"v12_no_origin", nonce(80), "1.2", false, kMismatch},
        ChallengeCase{"v12_short_nonce", kOrigin + nonce(63), "1.2", false, kNonce},
        ChallengeCase{"v13_key", kOrigin + ";" + nonce(64) + ";" + kKey, "1.3", true, {}},
        ChallengeCase{"v13_key_blanks", kOrigin + " ; " + nonce(64) + " ; " + kKey + " ", "1.3", true, {}},
        ChallengeCase{"v13_nonce_63_before_key", kOrigin + ";" + nonce(63) + ";wrong", "1.3", true, kNonce},
        ChallengeCase{"v13_unpadded_key", kOrigin + ";" + nonce(64) + ";" + kKeyUnpadded, "1.3", true, kKeys},
        ChallengeCase{"v13_other_origin", QStringLiteral("https://evil.example;") + nonce(64) + ";" + kKey,
                      "1.3", true, kOrigins},
        ChallengeCase{"v13_two_parts_key_required", kOrigin + ";" + nonce(64), "1.3", true, kSplit},
        ChallengeCase{"v13_without_key", kOrigin + ";" + nonce(64), "1.3", false, {}},
        ChallengeCase{"v13_without_key_three_parts", kOrigin + ";" + nonce(64) + ";" + kKey, "1.3", false,
                      kSplit},
        ChallengeCase{"v13_empty_part_kept", kOrigin + ";;" + nonce(64), "1.3", false, kSplit}),
    [](const ::testing::TestParamInfo<ChallengeCase>& info) { return std::string(info.param.name); });

struct ReaderNameCase {
    const char* name;
    QByteArray signedInfo;
    QString reader;
    QByteArray expected;
};

std::ostream& operator<<(std::ostream& out, const ReaderNameCase& c) {
    return out << c.name;
}

class SignedInfoReader : public ::testing::TestWithParam<ReaderNameCase> {};

TEST_P(SignedInfoReader, FirstEmptyMemberGetsTheEscapedName) {
    const ReaderNameCase& c = GetParam();
    const QByteArray result = cardops::withReaderName(c.signedInfo, c.reader);
    EXPECT_EQ(result, c.expected);
    // Where nothing was to be filled in, the member keeps its old value, so looking for the
    // reader's name would fail.
    if (c.expected != c.signedInfo) {
        QJsonParseError error;
        const QJsonDocument document = QJsonDocument::fromJson(result, &error);
        ASSERT_EQ(error.error, QJsonParseError::NoError) << result.toStdString();
        EXPECT_EQ(document.object().value("CardReaderModel").toString(), c.reader);
    }
}

// Unescaped, the reader name with the quotes would close its string and add a member "x". The
// nested member stays empty because only the first one is filled, and a member already set is left
// as it is.
INSTANTIATE_TEST_SUITE_P(
    Complete, SignedInfoReader,
    ::testing::Values(ReaderNameCase{"plain", R"({"a":1,"CardReaderModel":""})", "Reader 0",
                                     R"({"a":1,"CardReaderModel":"Reader 0"})"},
                      ReaderNameCase{"quote_and_backslash", R"({"CardReaderModel":"","b":2})",
                                     R"(Evil", "x":"\)", R"({"CardReaderModel":"Evil\", \"x\":\"\\","b":2})"},
                      ReaderNameCase{"first_only", R"({"CardReaderModel":"","c":{"CardReaderModel":""}})",
                                     "R", R"({"CardReaderModel":"R","c":{"CardReaderModel":""}})"},
                      ReaderNameCase{"absent", R"({"CardReaderModel":"set"})", "R",
                                     R"({"CardReaderModel":"set"})"}),
    [](const ::testing::TestParamInfo<ReaderNameCase>& info) { return std::string(info.param.name); });

} // namespace
