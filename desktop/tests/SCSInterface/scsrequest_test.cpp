/*
 * Checks how sign requests, transaction starts and token headers are read from JSON into an
 * SCSRequest, and how a JSON object fills an SCSSelector. Tables of small bodies fix the defaults,
 * the accepted spellings and the exact refusal messages, which failureOf collects and bad
 * completes. For large bodies a second reading built on QJsonDocument is the reference: hand-made
 * and generated bodies go through it and through the real readers, and both results are compared
 * as PlainReading values. The generator has a fixed seed, so a failing body turns up again when
 * the same build runs. Another test measures the peak memory of reading a large Base64 member.
 */
#include "Card/scsselector.h"
#include "SCSInterface/scsjsonbody.h"
#include "SCSInterface/scsrequest.h"
#include "core/scsexception.h"
#include "support/residentmemory.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>

#include <functional>
#include <iostream>
#include <random>

namespace scsrequest_test {

// The message of the SCSException a call throws; empty when it throws none.
QString failureOf(const std::function<void()>& call, int expectedStatus = 400) {
    // Exceptions of other types pass through and fail the test that called, so an empty result
    // means that the call returned normally or that the message itself was empty.
    try {
        call();
    } catch (const SCSException& exception) {
        // An EXPECT, because the ASSERT macros return without a value and so do not compile in a
        // function that returns a QString.
        EXPECT_EQ(exception.status(), expectedStatus);
        return exception.message();
    }
    return {};
}

// The prefix belongs to status 400, which failureOf expects unless told otherwise, so the two are
// used as a pair.
QString bad(const QString& text) {
    return QStringLiteral("Bad request: ") + text;
}

// Input and expected values differ in case: contentType and signatureType come out in lower case,
// the hash and signature algorithms in upper case. A change of that normalisation shows here
// first.
TEST(SCSRequest, ReadsEveryKeyOfASignRequest) {
    const SCSRequest request = SCSRequest::parseSign(R"({
        "version": "1.3", "selector": {"issuers": ["CN=x"]}, "content": "aGVsbG8=",
        "contentType": "DIGEST", "hashAlgorithm": "sha384", "signatureAlgorithm": "rsassa-pss",
        "signatureType": "CMS-PAdES", "serverKey": "AAAA", "origin": "https://example.test"})");
    EXPECT_EQ(request.kind, 0);
    EXPECT_EQ(request.version, "1.3");
    EXPECT_EQ(request.selector.value("issuers").toArray().size(), 1);
    EXPECT_EQ(request.content, QByteArray("hello"));
    EXPECT_EQ(request.contentType, "digest");
    EXPECT_EQ(request.hashAlgorithm, "SHA384");
    EXPECT_EQ(request.signatureAlgorithm, "RSASSA-PSS");
    EXPECT_EQ(request.signatureType, "cms-pades");
    // Only a transaction start reads the server key.
    EXPECT_TRUE(request.serverKey.isEmpty());
}

TEST(SCSRequest, DefaultsOfAbsentKeys) {
    // A null content counts as present, since only an absent key is reported as missing, and it
    // decodes to no bytes.
    const SCSRequest request = SCSRequest::parseSign(R"({"content": null})");
    EXPECT_EQ(request.version, "1.2");
    // The literal above pins the value and this line ties scsDefaultVersion to it, so changing the
    // default in one place fails the test.
    EXPECT_EQ(request.version, scsDefaultVersion());
    EXPECT_TRUE(request.selector.isEmpty());
    EXPECT_TRUE(request.content.isEmpty());
    EXPECT_EQ(request.contentType, "data");
    EXPECT_TRUE(request.hashAlgorithm.isEmpty());
    EXPECT_TRUE(request.signatureAlgorithm.isEmpty());
    EXPECT_EQ(request.signatureType, "signature");
}

// The value in parentheses is the normalised one: DATA2 is reported as data2, and sha224 as
// SHA224. A value that is no string leaves the parentheses empty, and a null hashAlgorithm is
// refused although an absent one is fine. An array is valid JSON, so it fails for the missing
// content and not as invalid JSON.
TEST(SCSRequest, BadValuesGiveTheirMessages) {
    struct Case {
        const char* body;
        // Without the prefix, which bad adds. The message for the signatureAlgorithm key says
        // signAlgorithm, so the key cannot be searched for by the text.
        const char* message;
    };
    const Case cases[] = {
        {"", "Given JSON is not valid."},
        {"{\"content\": ", "Given JSON is not valid."},
        {"not json", "Given JSON is not valid."},
        {"[]", "Missing mandatory parameters (content)"},
        {"{}", "Missing mandatory parameters (content)"},
        {R"({"content": "", "selector": null})", "Invalid selector parameter value"},
        {R"({"content": "", "selector": "x"})", "Invalid selector parameter value"},
        {R"({"content": "", "selector": []})", "Invalid selector parameter value"},
        {R"({"content": "", "contentType": "hash"})", "Invalid contentType parameter value (hash)"},
        {R"({"content": "", "contentType": "DATA2"})", "Invalid contentType parameter value (data2)"},
        {R"({"content": "", "contentType": 1})", "Invalid contentType parameter value ()"},
        {R"({"content": "", "hashAlgorithm": "sha224"})", "Invalid hashAlgorithm parameter value (SHA224)"},
        {R"({"content": "", "hashAlgorithm": "SHA-256"})", "Invalid hashAlgorithm parameter value (SHA-256)"},
        {R"({"content": "", "hashAlgorithm": null})", "Invalid hashAlgorithm parameter value ()"},
        {R"({"content": "", "signatureAlgorithm": "dsa"})", "Invalid signAlgorithm parameter value (DSA)"},
        {R"({"content": "", "signatureAlgorithm": true})", "Invalid signAlgorithm parameter value ()"},
        {R"({"content": "", "signatureType": "xades"})", "Invalid signatureType parameter value (xades)"},
        {R"({"content": "", "signatureType": 3})", "Invalid signatureType parameter value ()"},
        // The first failing key in reading order wins.
        {R"({"content": "", "signatureType": 3, "contentType": "x"})",
         "Invalid contentType parameter value (x)"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(failureOf([&] { SCSRequest::parseSign(c.body); }), bad(c.message)) << c.body;
    }
}

// Each case sets one key beside an empty content, so the other fields keep their defaults and the
// value under test is the only one that can be refused.
TEST(SCSRequest, AcceptedSpellings) {
    struct Case {
        const char* key;
        const char* value;
        const char* expected;
    };
    const Case cases[] = {
        {"contentType", "data", "data"},
        {"contentType", "Digest", "digest"},
        {"hashAlgorithm", "sha1", "SHA1"},
        {"hashAlgorithm", "Sha256", "SHA256"},
        {"hashAlgorithm", "sha384", "SHA384"},
        {"hashAlgorithm", "SHA512", "SHA512"},
        {"signatureAlgorithm", "rsa", "RSA"},
        {"signatureAlgorithm", "ecdsa", "ECDSA"},
        {"signatureAlgorithm", "rsassa-pss", "RSASSA-PSS"},
        {"signatureType", "SIGNATURE", "signature"},
        {"signatureType", "Signature-Plain", "signature-plain"},
        {"signatureType", "cms", "cms"},
        {"signatureType", "CMS-PADES", "cms-pades"},
    };
    for (const Case& c : cases) {
        // Both places are filled in one call: contentType and Digest give {"content": "",
        // "contentType": "Digest"}.
        const QByteArray body = QStringLiteral(R"({"content": "", "%1": "%2"})").arg(c.key, c.value).toUtf8();
        const SCSRequest request = SCSRequest::parseSign(body);
        const QString key = QLatin1String(c.key);
        // The last branch takes whatever key is left as signatureType. A case with a new key needs
        // its own branch here, or its value is compared with the wrong field.
        const QString actual = key == "contentType"          ? request.contentType
                               : key == "hashAlgorithm"      ? request.hashAlgorithm
                               : key == "signatureAlgorithm" ? request.signatureAlgorithm
                                                             : request.signatureType;
        EXPECT_EQ(actual, QLatin1String(c.expected)) << body.constData();
    }
}

TEST(SCSRequest, VersionAndContentReading) {
    // A version that is a number reads as an empty string, not as the default: the default stands
    // in for an absent key alone.
    EXPECT_EQ(SCSRequest::parseSign(R"({"content": "", "version": 1.3})").version, QString());
    EXPECT_EQ(SCSRequest::parseSign(R"({"content": "", "version": "1.1"})").version, "1.1");
    // Characters outside the Base64 alphabet are skipped, not refused.
    EXPECT_EQ(SCSRequest::parseSign(R"({"content": "aGVs\nbG8=!"})").content, QByteArray("hello"));
    // A content that is no string is not refused either; it reads as no bytes.
    EXPECT_EQ(SCSRequest::parseSign(R"({"content": 17})").content, QByteArray());
}

// Both missing keys are named in one message, in the order serverKey, serverCert. Content is not
// mandatory here, unlike in a sign request.
TEST(SCSRequest, TransactionStartNeedsServerKeyAndCertificate) {
    EXPECT_EQ(failureOf([] { SCSRequest::parseSignWithServerKey("{}"); }),
              bad("Missing mandatory parameters (serverKey, serverCert)"));
    EXPECT_EQ(failureOf([] { SCSRequest::parseSignWithServerKey(R"({"serverKey": "AA=="})"); }),
              bad("Missing mandatory parameters (serverCert)"));
    const SCSRequest request = SCSRequest::parseSignWithServerKey(
        R"({"serverKey": "AQI=", "serverCert": "AwQ=", "hashAlgorithm": "sha512"})");
    // AQI= stands for the two bytes 01 02 and AwQ= for 03 04.
    EXPECT_EQ(request.serverKey, QByteArray("\x01\x02", 2));
    EXPECT_EQ(request.serverCert, QByteArray("\x03\x04", 2));
    EXPECT_TRUE(request.content.isEmpty());
    EXPECT_EQ(request.hashAlgorithm, "SHA512");
    // The values are checked as in a sign request.
    EXPECT_EQ(failureOf([] {
                  // Empty strings count as present keys, so the reading gets past the mandatory
                  // check and on to the contentType.
                  SCSRequest::parseSignWithServerKey(
                      R"({"serverKey": "", "serverCert": "", "contentType": "x"})");
              }),
              bad("Invalid contentType parameter value (x)"));
}

// Only the presence of alg is demanded: enc may be absent, and a content in the header is not
// taken over. An alg that is a number passes and reads as an empty string.
TEST(SCSRequest, TokenHeaderCarriesAlgAndEncOnly) {
    const SCSRequest jws = SCSRequest::parseTokenHeader(R"({"alg": "ES256", "typ": "JWT"})");
    EXPECT_EQ(jws.alg, "ES256");
    EXPECT_TRUE(jws.enc.isEmpty());
    const SCSRequest jwe =
        SCSRequest::parseTokenHeader(R"({"alg": "ECDH-ES", "enc": "A256GCM", "content": 1})");
    EXPECT_EQ(jwe.alg, "ECDH-ES");
    EXPECT_EQ(jwe.enc, "A256GCM");
    EXPECT_TRUE(jwe.content.isEmpty());
    EXPECT_EQ(failureOf([] { SCSRequest::parseTokenHeader(R"({"enc": "A256GCM"})"); }),
              bad("Missing mandatory parameters (alg)"));
    // Not validated here.
    EXPECT_EQ(SCSRequest::parseTokenHeader(R"({"alg": 5})").alg, QString());
}

// A large Base64 member is decoded from the body's own bytes: reading it holds the decoded bytes
// beside the body, not the body again as a document, as UTF-16 text and as UTF-8 bytes.
TEST(SCSRequest, ALargeBase64MemberIsReadWithoutCopiesOfTheBody) {
    if (testenv::sanitizedAllocator()) {
        GTEST_SKIP() << "the sanitizer's allocator keeps freed memory resident";
    }
    // 48 MiB divides evenly by three, so its Base64 text is exactly 64 MiB with no padding at the
    // end.
    QByteArray data(48 << 20, Qt::Uninitialized);
    for (qsizetype i = 0; i < data.size(); ++i) {
        // The first term alone repeats every 256 bytes; the second moves the pattern on by one
        // every 4099 bytes. Index 0 gives 0, while index 4352, which is 17 times 256, gives 1. A
        // piece that is lost or read twice is therefore likely to show in the comparison.
        data[i] = char((i * 7 + i / 4099) & 0xff);
    }
    QByteArray escaped = data.toBase64();
    // JSON lets a slash be written with a backslash before it. The string's value stays the same
    // and so must the decoded bytes, though the body gets longer.
    escaped.replace("/", "\\/");
    struct Case {
        const char* name;
        QByteArray body;
        std::function<QByteArray(const QByteArray&)> read;
    };
    const Case cases[] = {
        {"sign request", R"({"version":"2.0","content":")" + data.toBase64() + R"("})",
         [](const QByteArray& body) { return SCSRequest::parseSign(body).content; }},
        {"sign request, every slash escaped", R"({"content":")" + escaped + R"(","version":"1.2"})",
         [](const QByteArray& body) { return SCSRequest::parseSign(body).content; }},
        {"transaction start", R"({"serverCert":"AA==","serverKey":")" + data.toBase64() + R"("})",
         [](const QByteArray& body) { return SCSRequest::parseSignWithServerKey(body).serverKey; }},
    };
    // The case's body holds its own copy of this text by now, so the buffer need not stay in
    // memory while the readers are measured.
    escaped.clear();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The peak is a high-water mark, so it has to be reset after the bodies are built and just
        // before the read. Otherwise the memory used for building them could hide the growth.
        ASSERT_TRUE(testenv::resetPeakResident());
        const qint64 before = testenv::peakResident();
        const QByteArray decoded = c.read(c.body);
        // Taken while decoded is still held. For a body of 64 MiB the decoded bytes account for 48
        // MiB, which leaves 16 MiB below the limit for everything else the reader needs.
        const qint64 growth = testenv::peakResident() - before;
        std::cout << "peak growth reading a " << (c.body.size() >> 20) << " MiB " << c.name << ": "
                  << (growth >> 20) << " MiB\n";
        EXPECT_TRUE(decoded == data);
        // The decoded bytes are three quarters of the body.
        EXPECT_LT(growth, c.body.size());
    }
}

// The reading done the plain way, as the readers are defined: the whole body parsed as one
// document, a Base64 member's text encoded as UTF-8 and decoded.
struct PlainReading {
    // Empty for a reading that succeeded. A refusal leaves the other fields empty, so two refusals
    // are equal when their messages are.
    QString failure;
    QString version;
    QByteArray content;
    QByteArray serverKey;
    QByteArray serverCert;
    // Compares member by member, so a field added to the struct is compared without further work.
    bool operator==(const PlainReading&) const = default;
};

// GoogleTest finds this function through the namespace of PlainReading, so it has to stay beside
// the type. It prints sizes and hashes, because the members can be far too long to read in a
// failure message.
void PrintTo(const PlainReading& r, std::ostream* out) {
    *out << "failure '" << r.failure.toStdString() << "', version of " << r.version.size() << ", content "
         << r.content.size() << " bytes " << qHash(r.content) << ", server key " << r.serverKey.size()
         << " bytes " << qHash(r.serverKey) << ", server certificate " << r.serverCert.size() << " bytes";
}

// The version stays empty and does not become the default 1.2; readingOf builds its refusals here
// too, so both sides agree.
PlainReading refusal(const QString& message) {
    PlainReading reading;
    reading.failure = message;
    return reading;
}

// A transaction start is the one that reads the server's key and certificate.
PlainReading plainReading(const QByteArray& body, bool transactionStart) {
    // The order of this list is the order in which the message names the missing keys.
    const QStringList mandatory =
        transactionStart ? QStringList{"serverKey", "serverCert"} : QStringList{"content"};
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(body, &error);
    if (error.error != QJsonParseError::NoError) {
        return refusal(bad("Given JSON is not valid."));
    }
    // For a document that is an array this gives an empty object, so such a body is refused for
    // its missing keys and not as invalid JSON.
    const QJsonObject object = document.object();
    QStringList missing;
    for (const QString& key : mandatory) {
        if (!object.contains(key)) {
            missing.append(key);
        }
    }
    if (!missing.isEmpty()) {
        return refusal(bad(QStringLiteral("Missing mandatory parameters (%1)").arg(missing.join(", "))));
    }
    // Content is read for both kinds of request, but the two server members stay empty for a sign
    // request, because parseSign leaves them unread.
    const auto base64 = [&](const char* key) {
        if (!transactionStart && QLatin1String(key).startsWith(QLatin1String("server"))) {
            return QByteArray();
        }
        return QByteArray::fromBase64(object.value(QLatin1String(key)).toString().toUtf8());
    };
    // An absent version becomes 1.2, while one that is present but no string becomes empty.
    const QJsonValue version = object.value(QStringLiteral("version"));
    return {QString(), version.isUndefined() ? QStringLiteral("1.2") : version.toString(), base64("content"),
            base64("serverKey"), base64("serverCert")};
}

// Brings a real reader's result into the form of plainReading. The status of a refusal is not part
// of the comparison, only its message.
PlainReading readingOf(const std::function<SCSRequest()>& read) {
    try {
        const SCSRequest r = read();
        return {QString(), r.version, r.content, r.serverKey, r.serverCert};
    } catch (const SCSException& e) {
        return refusal(e.message());
    }
}

// A string's inside of at least the given size, long enough to be read in pieces, of Base64 with
// what a JSON string may hold between (escapes, other characters, a surrogate pair, control
// characters) and, rarely, what it may not (a bad escape, a broken UTF-8 sequence).
QByteArray stringInside(std::mt19937& random, qsizetype size) {
    // The first 18 entries are drawn normally and the last three, at index 18 to 20, are the
    // broken ones. Insert a usable piece before those three and raise kValid with it.
    static const QByteArray pieces[] = {
        "QUJD", "ZA==", "\\/",      "\\u0041",      "\\uD83D\\uDE00", "\\n",  "\\\"",
        "\\\\", "\\x",  "\xc3\xa4", "\xe2\x82\xac", "\x01",           " ",    "\\ud800",
        "+/+/", "\t",   "}",        "{\\\"a\\\":1", "\\u12G4",        "\xc3", "\\uzzzz"};
    constexpr int kValid = 18;
    QByteArray inside;
    while (inside.size() < size) {
        // Kept this rare because one broken piece makes the whole body invalid; with a higher
        // share few long strings would reach the decoding.
        const bool broken = random() % 8000 == 0;
        inside += broken ? pieces[kValid + random() % 3] : pieces[random() % kValid];
        // Adds 0 to 252 letters, in steps of four, so the filler keeps the alignment of the Base64
        // groups and only the pieces shift it. The loop ends because each round adds at least the
        // piece.
        inside += QByteArray(random() % 64 * 4, 'B');
    }
    return inside;
}

QByteArray memberValue(std::mt19937& random) {
    // The array holds a brace inside a string and an object with its own content key. A reader
    // that looks for keys without skipping nested values would take QkJC for the request's
    // content.
    static const QByteArray small[] = {"null", "17",  "\"QUFB\"", "[\"}\", {\"content\": \"QkJC\"}]",
                                       "{}",   "true"};
    // One value in three is small. The rest are strings of at least one piece plus up to 99999
    // bytes, so they do not fit into a single piece.
    return random() % 3 == 0
               ? small[random() % 6]
               : "\"" + stringInside(random, ScsJsonBody::kPieceSize + random() % 100000) + "\"";
}

QByteArray generatedBody(std::mt19937& random) {
    // The second spelling is content with its e written as an escape, so one body can hold the
    // same key twice under two spellings. The readers must then settle on the same member as
    // QJsonDocument does.
    static const QByteArray keys[] = {"content", "cont\\u0065nt", "serverKey", "serverCert",
                                      "version", "origin",        "content2"};
    static const QByteArray spaces[] = {"", " ", "\r\n\t"};
    // About one body in ten starts with the UTF-8 byte order mark.
    QByteArray body = random() % 10 == 0 ? "\xEF\xBB\xBF{" : "{";
    const int members = 1 + int(random() % 4);
    for (int i = 0; i < members; ++i) {
        const QByteArray& space = spaces[random() % 3];
        // The draws for the key and for the value are operands of one expression, and C++ leaves
        // their order open. Another compiler may thus build other bodies from the same seed.
        body += (i > 0 ? "," : "") + space + "\"" + keys[random() % 7] + "\"" + space + ":" + space +
                memberValue(random) + space;
    }
    // Rarely a body that breaks off or has something after its end.
    const unsigned ending = random() % 30;
    // Of 30 endings, one leaves the object open, one closes it twice and the other 28 close it
    // properly.
    return ending == 0 ? body : ending == 1 ? body + "}}" : body + "}";
}

// Bodies whose large string has an escape or a character of several bytes where the first piece
// would end, then bodies of every kind.
QList<QByteArray> largeStringBodies() {
    QList<QByteArray> bodies;
    for (const QByteArray straddling :
         {"\xc3\xa4", "\xe2\x82\xac", "\xf0\x9f\x98\x80", "\\u0041", "\\uD83D\\uDE00", "\\/"}) {
        // The offsets put the sequence from three bytes before the piece size to one byte after
        // it. At -1 a two-byte character has one byte on each side. Six sequences at five offsets
        // make 30 bodies.
        for (qsizetype offset = -3; offset <= 1; ++offset) {
            bodies.append("{\"content\":\"" + QByteArray(ScsJsonBody::kPieceSize + offset, 'A') + straddling +
                          QByteArray(400, 'B') + "\"}");
        }
    }
    std::mt19937 random(20240531);
    for (int round = 0; round < 150; ++round) {
        bodies.append(generatedBody(random));
    }
    return bodies;
}

// Whatever the body holds, the readers give what the plain reading gives: the same refusal, the
// same version and the same decoded bytes.
TEST(SCSRequest, LargeStringsReadAsInTheWholeDocument) {
    int refused = 0;
    const QList<QByteArray> bodies = largeStringBodies();
    for (const QByteArray& body : bodies) {
        // Only the start of the body goes into the trace, since a whole one can run to hundreds of
        // thousands of bytes.
        SCOPED_TRACE(body.left(100).toStdString());
        const PlainReading sign = plainReading(body, false);
        // The call of parseBody below names no mandatory keys, so a missing content must not fail
        // it. Only the refusal for invalid JSON is expected of it as well.
        const QString notJson = sign.failure == bad("Given JSON is not valid.") ? sign.failure : QString();
        refused += !notJson.isEmpty();
        EXPECT_EQ(readingOf([&] { return SCSRequest::parseSign(body); }), sign);
        EXPECT_EQ(readingOf([&] { return SCSRequest::parseSignWithServerKey(body); }),
                  plainReading(body, true));
        EXPECT_EQ(failureOf([&] { SCSRequest::parseBody(body, {}); }), notJson);
    }
    // Shows how the bodies split: a count of zero, or one near the total of 180, would mean that
    // one of the two outcomes is hardly tested any more.
    std::cout << refused << " of " << bodies.size() << " bodies are no JSON\n";
}

// The selector is returned even when fromJson fails, with whatever was filled up to then;
// MalformedMembers relies on that. Text that is no JSON object acts like an empty object.
SCSSelector selectorFrom(const char* json, bool* ok = nullptr) {
    SCSSelector selector;
    const bool result = SCSSelector::fromJson(selector, QJsonDocument::fromJson(json).object());
    if (ok != nullptr) {
        *ok = result;
    }
    return selector;
}

// The number among the key usages becomes an empty string and keeps its place in the list. Key
// algorithms are put in upper case, while key usages keep their spelling, and an unknown key such
// as origin does no harm.
TEST(SCSSelector, ReadsListsInOrder) {
    bool ok = false;
    const SCSSelector selector = selectorFrom(R"({"issuers": ["CN=A", "base64:MAA="], "akis": ["qqo="],
        "keyusages": ["nonRepudiation", 5], "keyalgorithms": ["rsa", "Ec"], "strictKeyPolicy": true,
        "origin": "ignored"})",
                                              &ok);
    EXPECT_TRUE(ok);
    EXPECT_EQ(selector.issuers, QStringList({"CN=A", "base64:MAA="}));
    EXPECT_EQ(selector.akis, QStringList({"qqo="}));
    EXPECT_EQ(selector.keyusages, QStringList({"nonRepudiation", ""}));
    EXPECT_EQ(selector.keyalgorithms, QStringList({"RSA", "EC"}));
    EXPECT_TRUE(selector.strictKeyPolicy);
}

// An absent list is fine, but a null, a string or an object in its place makes fromJson fail. The
// same goes for a strictKeyPolicy given as the text "true" in place of a boolean.
TEST(SCSSelector, MalformedMembers) {
    struct Case {
        const char* json;
        bool ok;
        QStringList issuers;
        QStringList keyalgorithms;
        bool strict;
    };
    const Case cases[] = {
        {"{}", true, {}, {}, false},
        {R"({"issuers": "CN=A"})", false, {}, {}, false},
        // Lists read before the bad member stay filled; later ones are not read.
        {R"({"issuers": ["CN=A"], "akis": {}, "keyalgorithms": ["rsa"]})", false, {"CN=A"}, {}, false},
        {R"({"keyalgorithms": ["ec"], "strictKeyPolicy": "true"})", false, {}, {"EC"}, false},
        {R"({"keyalgorithms": ["ec"], "strictKeyPolicy": false})", true, {}, {"EC"}, false},
        {R"({"keyalgorithms": null})", false, {}, {}, false},
    };
    for (const Case& c : cases) {
        // Starts as the opposite of the expected value, so the comparison fails if the helper does
        // not write the result.
        bool ok = !c.ok;
        const SCSSelector selector = selectorFrom(c.json, &ok);
        EXPECT_EQ(ok, c.ok) << c.json;
        EXPECT_EQ(selector.issuers, c.issuers) << c.json;
        EXPECT_EQ(selector.keyalgorithms, c.keyalgorithms) << c.json;
        EXPECT_EQ(selector.strictKeyPolicy, c.strict) << c.json;
    }
}

// fromJson writes the flag only when the key is there. A selector that is filled a second time
// therefore keeps the value it had.
TEST(SCSSelector, AbsentStrictKeyPolicyLeavesTheFlag) {
    SCSSelector selector;
    selector.strictKeyPolicy = true;
    EXPECT_TRUE(SCSSelector::fromJson(selector, QJsonDocument::fromJson(R"({"akis": []})").object()));
    EXPECT_TRUE(selector.strictKeyPolicy);
}

} // namespace scsrequest_test
