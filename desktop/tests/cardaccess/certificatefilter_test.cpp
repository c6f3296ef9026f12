/*
 * Compares the certificate filter with what the openssl command line tool says about the same
 * certificates. Three self-signed certificates are generated once for the suite and shared by its
 * tests: an RSA one for signing, an EC one for authentication and an RSA one without key usage.
 * The issuer and key usage helpers are checked first, then a table of selectors runs through
 * filterCertificateByKeyUsage. The openssl program must be on the path.
 */
#include "Card/certificatefilter.h"
#include "support/processresult.h"
#include "support/testenvironment.h"

#include <gtest/gtest.h>

#include <QProcess>
#include <QSslCertificate>

namespace {

// printedIssuerName has to reproduce exactly this format. dn_rev puts the last name part first,
// and esc_msb is absent in effect for readable text only through utf8 conversion of the value.
const char* kNameOptions =
    "esc_2253,esc_ctrl,esc_msb,utf8,dump_nostr,dump_der,use_quote,sep_comma_plus_space,dn_rev,sname";

QByteArray openssl(const QStringList& arguments) {
    QProcess process;
    process.start(QStringLiteral("openssl"), arguments);
    EXPECT_EQ(testenv::processFailure(process), QString()) << arguments.join(' ').toStdString();
    return process.readAllStandardOutput();
}

struct Made {
    QString file;
    QSslCertificate certificate;
};

// A self-signed certificate made with openssl.
Made make(const char* name, const QString& subject, const char* key, const char* keyUsage) {
    const QString folder = testenv::freshFolder(QString::fromLatin1(name));
    QStringList arguments = {"req",
                             "-x509",
                             "-nodes",
                             "-utf8",
                             "-multivalue-rdn",
                             "-days",
                             "30",
                             "-subj",
                             subject,
                             "-keyout",
                             folder + "/key.pem",
                             "-out",
                             folder + "/cert.der",
                             "-outform",
                             "DER"};
    arguments << "-newkey" << (qstrcmp(key, "ec") == 0 ? QStringLiteral("ec") : QStringLiteral("rsa:2048"));
    if (qstrcmp(key, "ec") == 0) {
        arguments << "-pkeyopt"
                  << "ec_paramgen_curve:P-256";
    }
    // A null keyUsage leaves the extension out altogether, which the filter treats differently
    // from an extension that lacks a usage.
    if (keyUsage != nullptr) {
        arguments << "-addext" << QStringLiteral("keyUsage=") + keyUsage;
    }
    openssl(arguments);
    const QList<QSslCertificate> list = QSslCertificate::fromPath(folder + "/cert.der", QSsl::Der);
    // value(0) gives a null certificate if the file could not be read, where first() on an empty
    // list would be undefined.
    return {folder + "/cert.der", list.value(0)};
}

QString opensslIssuer(const QString& file) {
    QString text = QString::fromUtf8(
        openssl({"x509", "-inform", "DER", "-in", file, "-noout", "-issuer", "-nameopt", kNameOptions})
            .trimmed());
    // Cuts at the first equals sign, the one after the word issuer; those inside the name stay.
    return text.mid(text.indexOf('=') + 1);
}

QString opensslAki(const QString& file) {
    const QList<QByteArray> lines =
        openssl({"x509", "-inform", "DER", "-in", file, "-noout", "-ext", "authorityKeyIdentifier"})
            .split('\n');
    return QString::fromLatin1(QByteArray::fromHex(lines.value(1).trimmed().replace(":", "")).toBase64());
}

class SelectorFilter : public ::testing::Test {
protected:
    // Runs once before the first test, so the tests share these objects and must not change them.
    static void SetUpTestSuite() {
        signing = new Made(make("signing",
                                QString::fromUtf8("/C=FI/O=V\xc3\xa4"
                                                  "est\xc3\xb6, Test/CN=Root \"Q\""),
                                "rsa", "critical,nonRepudiation"));
        authentication = new Made(make("authentication", QStringLiteral("/C=FI/OU=Unit+CN=Multi/CN=Second"),
                                       "ec", "digitalSignature,keyAgreement"));
        plain = new Made(make("plain", QStringLiteral("/CN=Plain=1;x<y>#"), "rsa", nullptr));
    }
    static void TearDownTestSuite() {
        delete signing;
        delete authentication;
        delete plain;
    }
    static inline Made* signing = nullptr;
    static inline Made* authentication = nullptr;
    static inline Made* plain = nullptr;
};

TEST_F(SelectorFilter, PrintedIssuerEqualsOpenssl) {
    for (const Made* made : {signing, authentication, plain}) {
        EXPECT_EQ(printedIssuerName(made->certificate), opensslIssuer(made->file));
    }
    // The subject was given as C, then OU+CN, then CN. The print reverses the order of the parts
    // and also shows CN before OU inside the joined one.
    EXPECT_EQ(printedIssuerName(authentication->certificate),
              QStringLiteral("CN=Second, CN=Multi + OU=Unit, C=FI"));
    // mid(7) drops the prefix "base64:". The decoded bytes must occur unchanged in the
    // certificate, so the helper has to encode the issuer as it stands there.
    const QByteArray der = QByteArray::fromBase64(base64IssuerName(plain->certificate).mid(7).toLatin1());
    EXPECT_TRUE(base64IssuerName(plain->certificate).startsWith("base64:"));
    EXPECT_TRUE(plain->certificate.toDer().contains(der));
}

TEST_F(SelectorFilter, KeyUsageNames) {
    EXPECT_EQ(keyUsageNames(signing->certificate), QStringList{"nonrepudiation"});
    EXPECT_EQ(keyUsageNames(authentication->certificate), (QStringList{"digitalsignature", "keyagreement"}));
    EXPECT_TRUE(keyUsageNames(plain->certificate).isEmpty());
}

struct FilterCase {
    const char* name;
    const Made* const* made;
    std::function<void(SCSSelector&, const Made&)> select;
    const char* contentType;
    bool offered;
};

TEST_F(SelectorFilter, Matrix) {
    // For issuers and identifiers one hit in the list is enough, but an issuer must match as a
    // whole and in case: the CN part alone is refused. Key usages must all be present, and a
    // certificate without the extension passes. The content type counts too: asking for
    // keyagreement, which the authentication certificate has, still fails for "digest".
    const QList<FilterCase> cases = {
        {"empty selector", &signing, [](SCSSelector&, const Made&) {}, "digest", true},
        {"printed issuer", &signing,
         [](SCSSelector& s, const Made& m) { s.issuers = {opensslIssuer(m.file)}; }, "digest", true},
        {"base64 issuer", &authentication,
         [](SCSSelector& s, const Made& m) {
             s.issuers = {"x", base64IssuerName(m.certificate)};
         },
         "data", true},
        {"other issuer", &signing, [](SCSSelector& s, const Made&) { s.issuers = {"CN=Root \"Q\""}; },
         "digest", false},
        {"issuer case", &plain,
         [](SCSSelector& s, const Made& m) { s.issuers = {opensslIssuer(m.file).toLower()}; }, "digest",
         false},
        {"aki", &signing,
         [](SCSSelector& s, const Made& m) {
             s.akis = {"AAAA", opensslAki(m.file)};
         },
         "digest", true},
        {"other aki", &signing, [](SCSSelector& s, const Made&) { s.akis = {"AAAA"}; }, "digest", false},
        {"nonRepudiation", &signing, [](SCSSelector& s, const Made&) { s.keyusages = {"nonRepudiation"}; },
         "digest", true},
        {"digitalSignature wanted", &signing,
         [](SCSSelector& s, const Made&) { s.keyusages = {"digitalSignature"}; }, "data", false},
        {"digitalSignature for digest", &authentication,
         [](SCSSelector& s, const Made&) { s.keyusages = {"keyagreement"}; }, "digest", false},
        {"digitalSignature for data", &authentication,
         [](SCSSelector& s, const Made&) {
             // Usage names are compared without regard to case, unlike issuers.
             s.keyusages = {"DIGITALSIGNATURE", "keyAgreement"};
         },
         "data", true},
        {"usage missing", &authentication,
         [](SCSSelector& s, const Made&) {
             s.keyusages = {"digitalSignature", "nonRepudiation"};
         },
         "data", false},
        {"no key usage extension", &plain, [](SCSSelector& s, const Made&) { s.keyusages = {"keyCertSign"}; },
         "digest", true},
        {"EC for RSA, strict", &authentication,
         [](SCSSelector& s, const Made&) {
             // The algorithm list binds only under the strict policy: the next row has the same
             // list without it, and the EC certificate is offered.
             s.keyalgorithms = {"RSA"};
             s.strictKeyPolicy = true;
         },
         "data", false},
        {"EC for RSA, lenient", &authentication,
         [](SCSSelector& s, const Made&) { s.keyalgorithms = {"RSA"}; }, "data", true},
        {"RSA for RSA, strict", &signing,
         [](SCSSelector& s, const Made&) {
             s.keyalgorithms = {"RSA", "EC"};
             s.strictKeyPolicy = true;
         },
         "digest", true},
    };
    for (const FilterCase& c : cases) {
        SCSSelector selector;
        c.select(selector, **c.made);
        EXPECT_EQ(
            filterCertificateByKeyUsage((*c.made)->certificate, selector, QString::fromLatin1(c.contentType)),
            c.offered)
            << c.name;
    }
}

TEST_F(SelectorFilter, UndecodableCertificateHasNoIssuer) {
    SCSSelector selector;
    // Neither an empty string nor a bare prefix may match a certificate that has no issuer. The
    // key usage check below passes, as there is no extension to contradict it.
    selector.issuers = {QString(), QStringLiteral("base64:")};
    EXPECT_FALSE(filterCertificateByKeyUsage(QSslCertificate(), selector, QStringLiteral("data")));
    selector = SCSSelector();
    selector.keyusages = {QStringLiteral("nonrepudiation")};
    EXPECT_TRUE(filterCertificateByKeyUsage(QSslCertificate(), selector, QStringLiteral("data")));
}

} // namespace
