#include "Card/scsselector.h"
#include "SCSInterface/scsrequest.h"
#include "core/scsexception.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>

#include <functional>

namespace scsrequest_test {

// The message of the SCSException a call throws; empty when it throws none.
QString failureOf(const std::function<void()>& call, int expectedStatus = 400) {
    try {
        call();
    } catch (const SCSException& exception) {
        EXPECT_EQ(exception.status(), expectedStatus);
        return exception.message();
    }
    return {};
}

QString bad(const QString& text) {
    return QStringLiteral("Bad request: ") + text;
}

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
    const SCSRequest request = SCSRequest::parseSign(R"({"content": null})");
    EXPECT_EQ(request.version, "1.2");
    EXPECT_EQ(request.version, scsDefaultVersion());
    EXPECT_TRUE(request.selector.isEmpty());
    EXPECT_TRUE(request.content.isEmpty());
    EXPECT_EQ(request.contentType, "data");
    EXPECT_TRUE(request.hashAlgorithm.isEmpty());
    EXPECT_TRUE(request.signatureAlgorithm.isEmpty());
    EXPECT_EQ(request.signatureType, "signature");
}

TEST(SCSRequest, BadValuesGiveTheirMessages) {
    struct Case {
        const char* body;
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
        const QByteArray body = QStringLiteral(R"({"content": "", "%1": "%2"})").arg(c.key, c.value).toUtf8();
        const SCSRequest request = SCSRequest::parseSign(body);
        const QString key = QLatin1String(c.key);
        const QString actual = key == "contentType"          ? request.contentType
                               : key == "hashAlgorithm"      ? request.hashAlgorithm
                               : key == "signatureAlgorithm" ? request.signatureAlgorithm
                                                             : request.signatureType;
        EXPECT_EQ(actual, QLatin1String(c.expected)) << body.constData();
    }
}

TEST(SCSRequest, VersionAndContentReading) {
    EXPECT_EQ(SCSRequest::parseSign(R"({"content": "", "version": 1.3})").version, QString());
    EXPECT_EQ(SCSRequest::parseSign(R"({"content": "", "version": "1.1"})").version, "1.1");
    // Characters outside the Base64 alphabet are skipped, not refused.
    EXPECT_EQ(SCSRequest::parseSign(R"({"content": "aGVs\nbG8=!"})").content, QByteArray("hello"));
    EXPECT_EQ(SCSRequest::parseSign(R"({"content": 17})").content, QByteArray());
}

TEST(SCSRequest, TransactionStartNeedsServerKeyAndCertificate) {
    EXPECT_EQ(failureOf([] { SCSRequest::parseSignWithServerKey("{}"); }),
              bad("Missing mandatory parameters (serverKey, serverCert)"));
    EXPECT_EQ(failureOf([] { SCSRequest::parseSignWithServerKey(R"({"serverKey": "AA=="})"); }),
              bad("Missing mandatory parameters (serverCert)"));
    const SCSRequest request = SCSRequest::parseSignWithServerKey(
        R"({"serverKey": "AQI=", "serverCert": "AwQ=", "hashAlgorithm": "sha512"})");
    EXPECT_EQ(request.serverKey, QByteArray("\x01\x02", 2));
    EXPECT_EQ(request.serverCert, QByteArray("\x03\x04", 2));
    EXPECT_TRUE(request.content.isEmpty());
    EXPECT_EQ(request.hashAlgorithm, "SHA512");
    // The values are checked as in a sign request.
    EXPECT_EQ(failureOf([] {
                  SCSRequest::parseSignWithServerKey(
                      R"({"serverKey": "", "serverCert": "", "contentType": "x"})");
              }),
              bad("Invalid contentType parameter value (x)"));
}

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

SCSSelector selectorFrom(const char* json, bool* ok = nullptr) {
    SCSSelector selector;
    const bool result = SCSSelector::fromJson(selector, QJsonDocument::fromJson(json).object());
    if (ok != nullptr) {
        *ok = result;
    }
    return selector;
}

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
        bool ok = !c.ok;
        const SCSSelector selector = selectorFrom(c.json, &ok);
        EXPECT_EQ(ok, c.ok) << c.json;
        EXPECT_EQ(selector.issuers, c.issuers) << c.json;
        EXPECT_EQ(selector.keyalgorithms, c.keyalgorithms) << c.json;
        EXPECT_EQ(selector.strictKeyPolicy, c.strict) << c.json;
    }
}

TEST(SCSSelector, AbsentStrictKeyPolicyLeavesTheFlag) {
    SCSSelector selector;
    selector.strictKeyPolicy = true;
    EXPECT_TRUE(SCSSelector::fromJson(selector, QJsonDocument::fromJson(R"({"akis": []})").object()));
    EXPECT_TRUE(selector.strictKeyPolicy);
}

} // namespace scsrequest_test
