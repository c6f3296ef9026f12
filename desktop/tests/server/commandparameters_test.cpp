/*
 * Feeds JSON request bodies to the static parsers of CommandParameters and checks the record each
 * one returns: its command, the fields that form reads, and keys it has to leave at their
 * defaults. Rejected bodies go through failure(), which turns a thrown SCException into its code.
 * The federated tests follow a server address from the body into the URLs the record builds from
 * it. They also show that the same keys mean something else when the flag of parseLoginJson or
 * parseSignJson is false. Each test builds its own records, so their order is free.
 */
#include "core/scexception.h"
#include "server/commandparameters.h"
#include "support/qtprinters.h"
#include "testhelpers.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>

#include <functional>
#include <optional>

namespace {

using CP = CommandParameters;
using Type = CP::CommandType;
// The field ReaderMode hides the enumeration of the same name.
using Mode = enum CP::ReaderMode;

// Gives the braced list of bodies one element type: a loop over a list that mixes QByteArray()
// with plain literals would not compile.
QByteArray json(const char* text) {
    return QByteArray(text);
}

// Runs a parser; the error code when it throws.
std::optional<int> failure(const std::function<void()>& parse) {
    try {
        // Only SCException is caught below. Another exception type leaves this function and fails
        // the running test.
        parse();
    } catch (const SCException& e) {
        // A parse error must carry its code alone, without detail text. The check is non-fatal, so
        // the code is still returned and compared by the caller.
        EXPECT_TRUE(e.detail().isEmpty());
        return int(e.code());
    }
    // An empty optional equals no number, so a comparison with an expected code also fails when
    // the parser accepts the body.
    return std::nullopt;
}

TEST(CommandParameters, AFreshRecordHoldsTheDefaults) {
    const CP p;
    EXPECT_FALSE(p.MinVersion.isValid());
    EXPECT_TRUE(p.ValidIssuers.isEmpty());
    EXPECT_FALSE(p.GetSystemInfo);
    EXPECT_TRUE(p.Language.isNull());
    // HashAlgorithm and the timeouts are QJsonValue fields, so their default is JSON null. An
    // undefined value would fail isNull(), and the sign test relies on that difference for IDList.
    EXPECT_TRUE(p.HashAlgorithm.isNull());
    EXPECT_TRUE(p.Timeout.isNull());
    EXPECT_TRUE(p.PINTimeout.isNull());
    EXPECT_TRUE(p.IDList.isNull());
    EXPECT_TRUE(p.ContentType.isNull());
    EXPECT_TRUE(p.NFCTimeout.isNull());
    // GetCards is also the value of an untouched record, so this command alone does not prove that
    // parseGetCards has run.
    EXPECT_EQ(p.command, Type::GetCards);
    EXPECT_EQ(p.ReaderMode, int(Mode::Normal));
    EXPECT_FALSE(p.hasParameters);
    EXPECT_TRUE(p.LoginServer.isEmpty());
    EXPECT_EQ(p.NotificationMaxLifeTime, 0);
}

// Empty, non-JSON and array bodies read as an empty object.
TEST(CommandParameters, UnusableBodiesReadAsEmptyObjects) {
    // The login and sign parsers need lambdas because they take a second argument; the others fit
    // the function type as they are. Here the flag makes no difference, as none of the bodies
    // holds a server key.
    const std::vector<std::pair<const char*, std::function<CP(const QByteArray&)>>> parsers{
        {"ping", CP::parsePing},
        {"activate", CP::parseActivate},
        {"nfclogin", CP::parseNfcLogin},
        {"pingcard", CP::parsePingCard},
        {"getcards", CP::parseGetCards},
        {"login", [](const QByteArray& b) { return CP::parseLogin(b, true); }},
        {"sign", [](const QByteArray& b) { return CP::parseSign(b, true); }},
    };
    // Matched to parsers by index: entry i is the command expected from parser i. A parser added
    // to one list needs its type at the same place in the other.
    const Type types[] = {Type::Ping,     Type::Activate, Type::NfcLogin, Type::PingCard,
                          Type::GetCards, Type::Login,    Type::Sign};
    // The third body is valid JSON but an array, and the fourth breaks off after the colon. Both
    // must end like the empty body instead of raising an error.
    for (const QByteArray& body : {QByteArray(), json("not json"), json("[1,2]"), json("{\"a\":")}) {
        for (std::size_t i = 0; i < parsers.size(); ++i) {
            SCOPED_TRACE(std::string(parsers[i].first) + " / " + body.toStdString());
            const CP p = parsers[i].second(body);
            EXPECT_EQ(p.command, types[i]);
            EXPECT_FALSE(p.hasParameters);
            EXPECT_TRUE(p.RegNumber.isNull());
            EXPECT_TRUE(p.ValidIssuers.isEmpty());
            EXPECT_FALSE(p.MinVersion.isValid());
        }
        // Kept out of the table because a forwarded message has required keys: the empty object
        // that the other parsers accept is an error here.
        EXPECT_EQ(failure([&] { CP::parseForwardMessage(body); }), int(SCException::InvalidParameter));
    }
}

TEST(CommandParameters, LoginNormalForm) {
    // TaskDescription travels as Base64 over UTF-8 bytes. The non-ASCII letters would come out
    // garbled if the decoded bytes were read in another encoding.
    const QByteArray task = QString::fromUtf8("Kirjaudu palveluun ÄÖå").toUtf8().toBase64();
    const CP p = CP::parseLogin(
        "{\"MinVersion\":\"4.0.0.0\",\"GetSystemInfo\":\"1\",\"Language\":\"fi\",\"HashAlgorithm\":"
        "\"SHA256\","
        "\"SkipPin\":\"1\",\"TaskDescription\":\"" +
            task +
            "\",\"DataToSign\":\"abc\",\"RegNumber\":\"123\",\"PINTimeout\":45,\"ReaderMode\":"
            "\"NormalOrNFC\","
            "\"NFCTimeout\":12,\"ValidIssuers\":[\"CA A\",5],\"NotificationsEnabled\":true,"
            "\"NotificationAddress\":\"https://n\",\"NotificationID\":\"id\",\"NotificationMaxLifeTime\":30,"
            "\"NotificationPollInterval\":\"5\",\"IDList\":[1],\"Salt\":\"s\"}",
        true);
    EXPECT_EQ(p.command, Type::Login);
    EXPECT_TRUE(p.hasParameters);
    EXPECT_EQ(p.MinVersion.toString(), QString("4.0.0.0"));
    EXPECT_TRUE(p.GetSystemInfo);
    EXPECT_EQ(p.Language, QString("fi"));
    EXPECT_EQ(p.HashAlgorithm, QJsonValue("SHA256"));
    EXPECT_TRUE(p.SkipPin);
    EXPECT_EQ(p.TaskDescription, QString::fromUtf8("Kirjaudu palveluun ÄÖå"));
    EXPECT_EQ(p.DataToSign, QString("abc"));
    EXPECT_EQ(p.RegNumber, QString("123"));
    // The timeouts keep the JSON type they arrived in, so the comparison is with a JSON number and
    // not with an int.
    EXPECT_EQ(p.PINTimeout, QJsonValue(45));
    EXPECT_EQ(p.ReaderMode, int(Mode::NormalOrNFC));
    EXPECT_EQ(p.NFCTimeout, QJsonValue(12));
    // An entry that is no string keeps its place as a null string: ["CA A",5] gives two entries,
    // so the positions still match the request.
    EXPECT_EQ(p.ValidIssuers, (QStringList{"CA A", QString()}));
    // Needed besides the list comparison, because QString treats a null and an empty string as
    // equal.
    EXPECT_TRUE(p.ValidIssuers[1].isNull());
    EXPECT_TRUE(p.NotificationsEnabled);
    EXPECT_EQ(p.NotificationAddress, QString("https://n"));
    EXPECT_EQ(p.NotificationID, QString("id"));
    EXPECT_EQ(p.NotificationMaxLifeTime, 30);
    EXPECT_EQ(p.NotificationPollInterval, 0); // a string is no number
    // Keys the login form does not read.
    EXPECT_TRUE(p.IDList.isNull());
    EXPECT_TRUE(p.Salt.isNull());
}

// The login form is strict about types: GetSystemInfo and SkipPin count only as the text "1",
// NotificationsEnabled only as JSON true. The rows also show that the lifetime depends on the
// switch: 5 is dropped while notifications are off, 7 is kept when they are on, and the text "5"
// gives 0.
TEST(CommandParameters, KeyTypesThatDoNotCount) {
    struct Case {
        const char* body;
        bool systemInfo;
        bool skipPin;
        bool notifications;
        int lifeTime;
    };
    const Case cases[] = {
        {"{\"GetSystemInfo\":1}", false, false, false, 0},
        {"{\"GetSystemInfo\":true}", false, false, false, 0},
        {"{\"SkipPin\":1}", false, false, false, 0},
        {"{\"NotificationsEnabled\":\"1\",\"NotificationMaxLifeTime\":5}", false, false, false, 0},
        {"{\"NotificationsEnabled\":true,\"NotificationMaxLifeTime\":\"5\"}", false, false, true, 0},
        {"{\"NotificationsEnabled\":true,\"NotificationMaxLifeTime\":7}", false, false, true, 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        const CP p = CP::parseLogin(c.body, true);
        EXPECT_EQ(p.GetSystemInfo, c.systemInfo);
        EXPECT_EQ(p.SkipPin, c.skipPin);
        EXPECT_EQ(p.NotificationsEnabled, c.notifications);
        EXPECT_EQ(p.NotificationMaxLifeTime, c.lifeTime);
    }
    // A text that is not a string reads as the null text, a number is not converted.
    const CP p = CP::parseLogin("{\"RegNumber\":123,\"TaskDescription\":5}", true);
    EXPECT_TRUE(p.RegNumber.isNull());
    // Tests for empty and not for null, so the result of decoding a missing text may be either.
    EXPECT_TRUE(p.TaskDescription.isEmpty());
}

// Ping is more lenient than login: the number 1 counts as well as the text "1". JSON true and the
// number 2 still do not.
TEST(CommandParameters, PingReadsGetSystemInfoAsTextOrNumber) {
    const std::pair<const char*, bool> cases[] = {
        {"{\"GetSystemInfo\":\"1\"}", true}, {"{\"GetSystemInfo\":1}", true},
        {"{\"GetSystemInfo\":true}", false}, {"{\"GetSystemInfo\":\"0\"}", false},
        {"{\"GetSystemInfo\":2}", false},    {"{}", false},
    };
    for (const auto& [body, expected] : cases) {
        const CP p = CP::parsePing(body);
        EXPECT_EQ(p.GetSystemInfo, expected) << body;
        EXPECT_EQ(p.command, Type::Ping);
        // Holds for the rows with keys too: a ping does not report parameters even when
        // GetSystemInfo was read as true.
        EXPECT_FALSE(p.hasParameters) << body;
    }
}

// A missing key, an empty text and a value that is no string fall back to Normal. A text that is
// not empty must match a mode name exactly, including case: "NFC" is accepted, "nfc" ends with
// 1188.
TEST(CommandParameters, ReaderModes) {
    struct Case {
        const char* body;
        std::optional<int> mode; // nullopt: fails with 1188
    };
    const Case cases[] = {
        {"{}", int(Mode::Normal)},
        {"{\"ReaderMode\":\"\"}", int(Mode::Normal)},
        {"{\"ReaderMode\":\"Normal\"}", int(Mode::Normal)},
        {"{\"ReaderMode\":\"NFC\"}", int(Mode::NFC)},
        {"{\"ReaderMode\":\"NormalOrNFC\"}", int(Mode::NormalOrNFC)},
        {"{\"ReaderMode\":1}", int(Mode::Normal)},
        {"{\"ReaderMode\":\"nfc\"}", std::nullopt},
        {"{\"ReaderMode\":\"Contactless\"}", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        // Login, sign and NFC login must agree on the rule, so each body runs through all three.
        // The lambdas hold c by reference and are used up within this pass of the loop.
        for (const auto& parse : std::vector<std::function<CP()>>{
                 [&] { return CP::parseLogin(c.body, true); }, [&] { return CP::parseSign(c.body, true); },
                 [&] { return CP::parseNfcLogin(c.body); }}) {
            if (c.mode) {
                EXPECT_EQ(parse().ReaderMode, *c.mode);
            } else {
                EXPECT_EQ(failure([&] { parse(); }), 1188);
            }
        }
    }
}

// An absent key gives an empty list, but a key that is present with anything other than an array,
// null included, is an error 1020 for getcards, login and sign. The card ping does not fail on the
// same bodies and returns an empty list.
TEST(CommandParameters, ValidIssuersTypeCheck) {
    struct Case {
        const char* body;
        std::optional<QStringList> getCards; // nullopt: 1020
        QStringList pingCard;
    };
    const Case cases[] = {
        {"{}", QStringList{}, QStringList{}},
        {"{\"ValidIssuers\":[\"a\",\"b\"]}", QStringList{"a", "b"}, QStringList{"a", "b"}},
        {"{\"ValidIssuers\":\"a\"}", std::nullopt, QStringList{}},
        {"{\"ValidIssuers\":null}", std::nullopt, QStringList{}},
        {"{\"ValidIssuers\":{}}", std::nullopt, QStringList{}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        EXPECT_EQ(CP::parsePingCard(c.body).ValidIssuers, c.pingCard);
        if (c.getCards) {
            EXPECT_EQ(CP::parseGetCards(c.body).ValidIssuers, *c.getCards);
            EXPECT_EQ(CP::parseLogin(c.body, true).ValidIssuers, *c.getCards);
            EXPECT_EQ(CP::parseSign(c.body, true).ValidIssuers, *c.getCards);
        } else {
            EXPECT_EQ(failure([&] { CP::parseGetCards(c.body); }), 1020);
            EXPECT_EQ(failure([&] { CP::parseLogin(c.body, true); }), 1020);
            EXPECT_EQ(failure([&] { CP::parseSign(c.body, true); }), 1020);
        }
    }
}

// EventID and ContentType must be non-empty, and EventID must be a string. Data only has to be
// present: null passes, a missing key gives 1020.
TEST(CommandParameters, ForwardMessage) {
    struct Case {
        const char* body;
        bool fails;
        // Compared only for rows that succeed, because a parser that throws returns no record. In
        // those rows Timeout is what turns it on; the three required keys alone leave it false.
        bool hasParameters;
    };
    const Case cases[] = {
        {"{\"EventID\":\"e\",\"ContentType\":\"c\",\"Data\":\"d\"}", false, false},
        {"{\"EventID\":\"e\",\"ContentType\":\"c\",\"Data\":null}", false, false},
        {"{\"EventID\":\"e\",\"ContentType\":\"c\",\"Data\":\"d\",\"Timeout\":5}", false, true},
        {"{\"ContentType\":\"c\",\"Data\":\"d\",\"Address\":\"a\",\"Timeout\":5}", true, true},
        {"{\"EventID\":\"\",\"ContentType\":\"c\",\"Data\":\"d\"}", true, false},
        {"{\"EventID\":5,\"ContentType\":\"c\",\"Data\":\"d\"}", true, false},
        {"{\"EventID\":\"e\",\"ContentType\":\"\",\"Data\":\"d\"}", true, false},
        {"{\"EventID\":\"e\",\"ContentType\":\"c\"}", true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        if (c.fails) {
            EXPECT_EQ(failure([&] { CP::parseForwardMessage(c.body); }), 1020);
            continue;
        }
        const CP p = CP::parseForwardMessage(c.body);
        EXPECT_EQ(p.command, Type::ForwardMessage);
        EXPECT_EQ(p.hasParameters, c.hasParameters);
        EXPECT_EQ(p.EventID, QString("e"));
        EXPECT_EQ(p.ContentType, QJsonValue("c"));
    }
    // The table looks at the required keys; this body adds the optional ones and checks that their
    // values arrive.
    const CP p =
        CP::parseForwardMessage("{\"EventID\":\"e\",\"ContentType\":\"c\",\"Data\":\"d\",\"MinVersion\":"
                                "\"1.2.3.4\",\"Address\":\"https://x/y\",\"Timeout\":9}");
    EXPECT_EQ(p.Data, QString("d"));
    EXPECT_EQ(p.Address, QString("https://x/y"));
    EXPECT_EQ(p.Timeout, QJsonValue(9));
    EXPECT_EQ(p.MinVersion.toString(), QString("1.2.3.4"));
}

TEST(CommandParameters, ActivatePingCardAndGetCards) {
    const CP a = CP::parseActivate("{\"MinVersion\":\"4.1.0.0\",\"RegNumber\":\"r\",\"PINTimeout\":\"x\","
                                   "\"Language\":\"sv\",\"DataToSign\":\"d\"}");
    EXPECT_EQ(a.command, Type::Activate);
    EXPECT_TRUE(a.hasParameters);
    EXPECT_EQ(a.MinVersion.toString(), QString("4.1.0.0"));
    EXPECT_EQ(a.RegNumber, QString("r"));
    // The text "x" is no usable number of seconds or the like, yet it is stored as it came: the
    // parser does not check this value, so code that uses it has to.
    EXPECT_EQ(a.PINTimeout, QJsonValue("x"));
    EXPECT_EQ(a.Language, QString("sv"));
    // The body does contain DataToSign. A null string here shows that activation leaves the key
    // unread.
    EXPECT_TRUE(a.DataToSign.isNull());

    const CP pc = CP::parsePingCard("{\"RegNumber\":\"r\",\"Language\":\"fi\"}");
    EXPECT_EQ(pc.command, Type::PingCard);
    EXPECT_EQ(pc.RegNumber, QString("r"));
    EXPECT_TRUE(pc.Language.isNull());

    const CP g = CP::parseGetCards("{\"RegNumber\":\"r\"}");
    EXPECT_EQ(g.command, Type::GetCards);
    // True although the only key sent is one this form does not take over, as the next check
    // shows. The flag therefore does not promise that a field of the record was filled.
    EXPECT_TRUE(g.hasParameters);
    EXPECT_TRUE(g.RegNumber.isNull());
}

// A LoginServer key turns a login into a federated one. An address without a scheme gets https, an
// explicit http stays, and the path is replaced by the command while the query is kept:
// /own/path?q=1 becomes /User/GetServerLoginParameters?q=1.
TEST(CommandParameters, FederatedLogin) {
    struct Case {
        const char* server;
        const char* initialization; // expected loginInitializationUrl
    };
    const Case cases[] = {
        {"login.example/path", "https://login.example/User/GetServerLoginParameters"},
        {"http://login.example", "http://login.example/User/GetServerLoginParameters"},
        {"https://login.example/own/path?q=1", "https://login.example/User/GetServerLoginParameters?q=1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.server);
        const CP p = CP::parseLogin(QByteArray("{\"LoginServer\":\"") + c.server +
                                        "\",\"Language\":\"fi\",\"LoginServerEventID\":\"ev\"}",
                                    true);
        EXPECT_EQ(p.command, Type::FederatedLogin);
        EXPECT_EQ(p.loginInitializationUrl().toString(), QString(c.initialization));
        // The body holds Language, but the federated form does not read the normal login keys.
        EXPECT_TRUE(p.Language.isNull());
        EXPECT_EQ(p.LoginServerEventID, QString("ev"));
        EXPECT_EQ(p.LoginServerResultCommand, QString("/User/SetServerLoginResult"));
    }
    const CP own =
        CP::parseLogin("{\"LoginServer\":\"https://l.example\",\"LoginServerInitializationCommand\":"
                       "\"start%20now\",\"LoginServerResultCommand\":\"\"}",
                       true);
    // The command lacks its leading slash, and one is added. path() returns the decoded path, so a
    // visible %20 means the percent sign was stored as an ordinary character and not as an escape
    // for a space.
    EXPECT_EQ(own.loginInitializationUrl().path(), QString("/start%20now"));
    // An empty command counts as missing and falls back to the default path.
    EXPECT_EQ(own.loginResultUrl().toString(), QString("https://l.example/User/SetServerLoginResult"));

    // The same object from a login server reads the normal keys and ignores LoginServer.
    const QJsonObject object{{"LoginServer", "https://l.example"}, {"Language", "fi"}};
    const CP fromServer = CP::parseLoginJson(object, false);
    EXPECT_EQ(fromServer.command, Type::Login);
    EXPECT_EQ(fromServer.Language, QString("fi"));
    EXPECT_TRUE(fromServer.LoginServer.isEmpty());
}

TEST(CommandParameters, FederatedLoginLogsWhatIsMissing) {
    // Has to exist before the parser runs, since the test then looks in it for the message written
    // during that call.
    const servertest::LogTail log;
    const CP p = CP::parseLogin("{\"LoginServer\":\"\"}", true);
    // The presence of the key decides, not its value: an empty LoginServer still selects the
    // federated form. The missing event ID is only logged, so the caller gets a record and no
    // exception.
    EXPECT_EQ(p.command, Type::FederatedLogin);
    EXPECT_TRUE(log.text().contains("LoginServerEventID missing"));
}

TEST(CommandParameters, FederatedSign) {
    const CP p =
        CP::parseSign("{\"SignServer\":\"sign.example\",\"SignServerEventID\":\"e\",\"IDList\":[1]}", true);
    EXPECT_EQ(p.command, Type::FederatedSign);
    EXPECT_EQ(p.signInitializationUrl().toString(),
              QString("https://sign.example/User/GetServerSignParameters"));
    EXPECT_EQ(p.signResultUrl().toString(), QString("https://sign.example/User/SetServerSignResult"));
    // IDList was in the body but belongs to the normal sign form, so it keeps its default, JSON
    // null.
    EXPECT_TRUE(p.IDList.isNull());

    const servertest::LogTail log;
    const CP missing = CP::parseSign("{\"SignServer\":\"s.example\"}", true);
    EXPECT_TRUE(log.text().contains("SignServerEventID missin"));
    EXPECT_TRUE(missing.SignServerEventID.isNull());
}

TEST(CommandParameters, SignNormalForm) {
    const QByteArray task = QByteArray("Allekirjoita").toBase64();
    const CP p = CP::parseSign(
        "{\"GetSystemInfo\":\"1\",\"IDList\":[\"a\",2],\"DataToSign\":\"d\",\"TaskDescription\":\"" + task +
            "\",\"MinVersion\":\"1.0.0.0\"}",
        true);
    EXPECT_EQ(p.command, Type::Sign);
    // The text "1" would switch this on in a login; the sign form does not read the key.
    EXPECT_FALSE(p.GetSystemInfo);
    // The list is passed on as raw JSON, so the text and the number keep their types.
    EXPECT_EQ(p.IDList, QJsonValue(QJsonArray{"a", 2}));
    EXPECT_EQ(p.DataToSign, QString("d"));
    EXPECT_EQ(p.TaskDescription, QString("Allekirjoita"));
    EXPECT_TRUE(p.MinVersion.isValid());
    // The sign form looks for IDList and leaves it undefined when absent, which is distinct from
    // the null of a form that never looks for it. Code that tests only isNull() would miss this
    // case.
    EXPECT_TRUE(CP::parseSign("{\"DataToSign\":\"d\"}", true).IDList.isUndefined());

    // A LoginServer in a sign request takes the federated login form, then becomes a signature.
    const CP mixed = CP::parseSign("{\"LoginServer\":\"l.example\",\"DataToSign\":\"d\"}", true);
    EXPECT_EQ(mixed.command, Type::Sign);
    // The price of that detour: DataToSign was sent, but the federated form does not read it, and
    // changing the command afterwards does not bring it back.
    EXPECT_TRUE(mixed.DataToSign.isNull());
    EXPECT_EQ(mixed.LoginServer.host(), QString("l.example"));

    // From a sign server a SignServer key is ignored.
    const CP fromServer =
        CP::parseSignJson(QJsonObject{{"SignServer", "s.example"}, {"DataToSign", "x"}}, false);
    EXPECT_EQ(fromServer.command, Type::Sign);
    EXPECT_EQ(fromServer.DataToSign, QString("x"));
}

// The record carries login keys such as DataToSign next to PasswordType, Salt and Timeout, which
// belong to the NFC form.
TEST(CommandParameters, NfcLoginAlwaysEndsAsNfcLogin) {
    const CP p =
        CP::parseNfcLogin("{\"PasswordType\":\"1\",\"Salt\":\"s\",\"Timeout\":20,\"DataToSign\":\"d\"}");
    EXPECT_EQ(p.command, Type::NfcLogin);
    EXPECT_EQ(p.PasswordType, QString("1"));
    EXPECT_EQ(p.Salt, QString("s"));
    EXPECT_EQ(p.Timeout, QJsonValue(20));
    EXPECT_EQ(p.DataToSign, QString("d"));
    const CP federated = CP::parseNfcLogin("{\"LoginServer\":\"l.example\",\"Salt\":\"s\"}");
    // A LoginServer key does not leave the command at FederatedLogin here, and Salt is still read
    // on that path.
    EXPECT_EQ(federated.command, Type::NfcLogin);
    EXPECT_EQ(federated.Salt, QString("s"));
}

TEST(CommandParameters, CopiesKeepEveryField) {
    // Not const, because std::move on a const record would silently copy and the move below would
    // go untested.
    CP p = CP::parseLogin("{\"MinVersion\":\"1.2.3.4\",\"RegNumber\":\"r\",\"ValidIssuers\":[\"i\"]}", true);
    const CP copy = p;
    // The version is checked both as text and for validity, since a copy has to carry over both.
    EXPECT_EQ(copy.MinVersion.toString(), QString("1.2.3.4"));
    EXPECT_TRUE(copy.MinVersion.isValid());
    EXPECT_EQ(copy.RegNumber, QString("r"));
    EXPECT_EQ(copy.ValidIssuers, QStringList{"i"});
    CP moved = std::move(p);
    EXPECT_EQ(moved.RegNumber, QString("r"));
}

} // namespace
