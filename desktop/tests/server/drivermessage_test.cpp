/*
 * Checks the JSON that DriverMessage produces. The message does not store its form: the caller
 * fills the fields, then passes a DriverMessageType to toJson or toJsonObject, and that type
 * decides which keys are written. Golden files hold the expected bytes for each form, and many
 * rows also fill fields that the form has to leave out. The other tests cover swapping two
 * messages and the helpers that turn JSON objects into bytes and back.
 */
#include "server/drivermessage.h"
#include "support/qtprinters.h"
#include "testhelpers.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QTimeZone>

namespace {

// fill receives a default message and sets only what its row needs. Rows may share a golden file
// when their types must give the same output.
struct GoldenCase {
    const char* file;
    DriverMessageType type;
    std::function<void(DriverMessage&)> fill;
};

// Makes a type from a bare number, for the rows that have no enumerator to name.
DriverMessageType typeOf(std::uint32_t value) {
    return DriverMessageType(value);
}

TEST(DriverMessage, EveryFormMatchesItsGoldenFile) {
    const GoldenCase cases[] = {
        {"drivermessage_login_fresh.json", DriverMessageType::Login, [](DriverMessage&) {}},
        {"drivermessage_login_systeminfo.json", DriverMessageType::Login,
         [](DriverMessage& m) {
             m.DriverVersion = "4.1.1.0";
             m.OSVersion = "Debian GNU/Linux 12 (bookworm), x86_64";
             m.OSVersionCode = "6.1";
             m.OSType = "Windows";
             // Each time is written in its own time zone.
             m.SoftwareCertificateBeginTime = QDateTime(QDate(2026, 1, 2), QTime(3, 4, 5), Qt::UTC);
             // The offset is 7200 seconds, two hours ahead of UTC. Converted to UTC this time
             // would read 21:59:59, so a conversion on the way out would show up in the
             // comparison.
             m.SoftwareCertificateEndTime =
                 QDateTime(QDate(2027, 12, 31), QTime(23, 59, 59), QTimeZone(7200));
             m.systemInfoRequested = true;
             m.ComputerName = "host-1";
             m.UserName = QString::fromUtf8("Päivi");
             m.SignedInfo = "c2lnbmVk";
             m.CertificateData = "Y2VydA==";
             m.Signature = "c2ln";
             m.ReaderMode = "Normal";
         }},
        {"drivermessage_sign_error.json", DriverMessageType::Sign,
         [](DriverMessage& m) {
             m.ErrorCode = 1061;
             m.OSErrorCode = "2";
             m.DriverVersion = "4.1.1.0";
             // QJsonObject does not store undefined values, so a key with such a value disappears
             // instead of being written as null.
             m.IDList = QJsonValue(QJsonValue::Undefined);
             // A marker text: if this form started to write the field, the text would appear in
             // the output and break the comparison.
             m.ComputerName = "not written";
             // value(0) yields a null certificate when the file cannot be loaded, instead of
             // reading past an empty list. A failing ASSERT leaves only this lambda, and the row
             // is still compared afterwards.
             ASSERT_TRUE(m.certificate.setCertificateDer(
                 QSslCertificate::fromPath(servertest::testPki() + "/server.pem").value(0).toDer()));
         }},
        {"drivermessage_sign_idlist.json", DriverMessageType::Sign,
         [](DriverMessage& m) {
             m.DriverVersion = "4.1.1.0";
             m.IDList = QJsonArray{"a", QJsonObject{{"b", 1}}, 3};
             m.CertificateData = "Y2VydA==";
             m.Signature = "c2ln";
             m.ReaderMode = "NFC";
             m.OSVersion = "not written";
         }},
        {"drivermessage_nfclogin.json", DriverMessageType::NfcLogin,
         [](DriverMessage& m) {
             m.DriverVersion = "4.1.1.0";
             m.systemInfoRequested = true;
             m.CardReaderModel = "Reader 0";
             m.Password = "1234";
             m.CardID = "0a0b";
             m.Signature = "not written";
         }},
        {"drivermessage_federatedlogin_error.json", DriverMessageType::FederatedLogin,
         [](DriverMessage& m) {
             m.ErrorCode = 1192;
             m.ServerErrorCode = 17;
             m.ServerErrorMessage = "Refused";
             m.DriverVersion = "4.1.1.0";
             m.OSErrorCode = "not written";
             m.systemInfoRequested = true;
         }},
        {"drivermessage_federatedsign_messageonly.json", DriverMessageType::FederatedSign,
         [](DriverMessage& m) { m.ServerErrorMessage = "message without a code"; }},
        {"drivermessage_common.json", typeOf(0),
         [](DriverMessage& m) {
             m.ErrorCode = 1009;
             m.DriverVersion = "4.1.1.0";
             m.OSErrorCode = "busy";
             // The row for type 6 leaves Signature unset and expects the same file, so the field
             // cannot be part of this output.
             m.Signature = "not written";
         }},
        {"drivermessage_common.json", typeOf(6),
         [](DriverMessage& m) {
             m.ErrorCode = 1009;
             m.DriverVersion = "4.1.1.0";
             m.OSErrorCode = "busy";
         }},
    };
    for (const GoldenCase& c : cases) {
        SCOPED_TRACE(c.file);
        // A new message for each row, so that no field filled by an earlier one leaks into the
        // next.
        DriverMessage message;
        c.fill(message);
        EXPECT_EQ(QString::fromUtf8(message.toJson(c.type)), QString::fromUtf8(servertest::readData(c.file)));
    }
}

TEST(DriverMessage, FederatedFormsWithAndWithoutAServerError) {
    DriverMessage message;
    message.ServerErrorCode = 5;
    // Comparing whole objects also rules out extra keys. ErrorCode is written even when it is 0,
    // while the unset server message gets no key.
    EXPECT_EQ(message.toJsonObject(DriverMessageType::FederatedSign),
              (QJsonObject{{"ErrorCode", 0}, {"ServerErrorCode", 5}}));
}

TEST(DriverMessage, SwapExchangesEveryMember) {
    DriverMessage a;
    a.ErrorCode = 1;
    a.Signature = "s";
    a.IDList = QJsonArray{1};
    a.systemInfoRequested = true;
    a.SoftwareCertificateEndTime = QDateTime(QDate(2030, 1, 1), QTime(0, 0), Qt::UTC);
    ASSERT_TRUE(a.certificate.setCertificateDer(
        QSslCertificate::fromPath(servertest::testPki() + "/server.pem").value(0).toDer()));
    DriverMessage b;
    b.CardID = "c";
    // Both texts are taken before the swap, each in the form that suits its own message, and serve
    // as the reference once the contents have changed places.
    const QByteArray aJson = a.toJson(DriverMessageType::Sign);
    const QByteArray bJson = b.toJson(DriverMessageType::NfcLogin);
    swap(a, b);
    EXPECT_EQ(b.toJson(DriverMessageType::Sign), aJson);
    EXPECT_EQ(a.toJson(DriverMessageType::NfcLogin), bJson);
    // Checked directly, because a JSON comparison cannot notice a member that the chosen form does
    // not write.
    EXPECT_TRUE(b.systemInfoRequested);
    EXPECT_FALSE(b.certificate.toDer().isEmpty());
    EXPECT_TRUE(a.certificate.toDer().isEmpty());
    EXPECT_FALSE(a.systemInfoRequested);
    EXPECT_EQ(b.SoftwareCertificateEndTime.date().year(), 2030);
}

TEST(DriverMessage, JsonBytes) {
    EXPECT_EQ(toJsonBytes(QJsonObject()), QByteArray("{\n}\n"));
    // QJsonObject keeps its keys sorted, so "a" comes first although "b" was inserted first. The
    // indentation of four spaces and the final newline are part of the expected bytes.
    EXPECT_EQ(toJsonBytes(QJsonObject{{"b", 1}, {"a", "x"}}),
              QByteArray("{\n    \"a\": \"x\",\n    \"b\": 1\n}\n"));
    for (const QByteArray& bytes :
         {QByteArray(), QByteArray("[1]"), QByteArray("{\"a\": 1"), QByteArray("nul")}) {
        // Broken JSON and valid JSON that is no object both give an empty object, so a caller
        // cannot tell them apart from "{}".
        EXPECT_TRUE(fromJsonBytes(bytes).isEmpty()) << bytes.toStdString();
    }
    EXPECT_EQ(fromJsonBytes("{\"a\": [1, 2]}"), (QJsonObject{{"a", QJsonArray{1, 2}}}));
}

} // namespace
