// PAdES signing with the simulated card through the card buffer: pdfsig (trusting the card's
// test root), qpdf and openssl accept the result for several qpdf-made documents. The CRL and
// OCSP services that the card's certificates name run on their fixed ports for these tests
// (data/services.py --card-pki); the folder's resource lock keeps the tests from meeting there.

#include "signing/signingpeers.h"

#include "Card/cardbuffer.h"
#include "core/settings.h"
#include "signing/documentsigner.h"
#include "support/dialoganswerer.h"
#include "support/testenvironment.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>
#include <QUrl>

#define POINTERHOLDER_TRANSITION 4
#include <qpdf/QPDF.hh>

namespace {

const bool g_widgets = testenv::requireWidgets();

QString cardPki() {
    return qEnvironmentVariable("CARDSIM_DIR") + "/pki";
}

// The local peers, with the revocation services on the ports that the card's certificates name.
signtest::Peers& peers() {
    static const bool configured = [] {
        const QByteArray der = testenv::readFile(cardPki() + "/card0/sign.der");
        const auto* cursor = reinterpret_cast<const unsigned char*>(der.constData());
        scs::X509Ptr certificate(d2i_X509(nullptr, &cursor, long(der.size())));
        EXPECT_TRUE(certificate) << "the card's signing certificate";
        const QUrl crl(certificate ? DocumentSigner::crlDistributionPointUrl(certificate.get()) : QString());
        const QUrl ocsp(certificate ? DocumentSigner::ocspResponderUrl(certificate.get()) : QString());
        EXPECT_EQ(crl.host(), QStringLiteral("127.0.0.1"));
        EXPECT_EQ(ocsp.host(), QStringLiteral("127.0.0.1"));
        signtest::Peers::serveCardPki(cardPki(), crl.port(), ocsp.port());
        return true;
    }();
    Q_UNUSED(configured);
    return signtest::Peers::instance();
}

// The first element of an array of the document security store, as stream data.
QByteArray storeEntry(const QString& pdf, const char* array) {
    QPDF document;
    document.processFile(pdf.toUtf8().constData());
    QPDFObjectHandle entries = document.getRoot().getKey("/DSS").getKey(array);
    if (!entries.isArray() || entries.getArrayNItems() == 0) {
        return {};
    }
    const auto data = entries.getArrayItem(0).getStreamData();
    return QByteArray(reinterpret_cast<const char*>(data->getBuffer()), qsizetype(data->getSize()));
}

class CardSigning : public ::testing::TestWithParam<const char*> {};

TEST_P(CardSigning, PdfsigReportsTheCardSignatureValid) {
    const QString pki = cardPki();
    Settings::instance()->setTimeStampServer(peers().tsaUrl());
    peers().setTsaMode("good");
    const QString folder = testenv::freshFolder(QStringLiteral("card-%1").arg(GetParam()));
    const QString input = folder + "/" + GetParam();
    ASSERT_TRUE(QFile::copy(signtest::documents() + "/" + GetParam(), input));
    const QByteArray original = testenv::readFile(input);

    CardBuffer buffer;
    testenv::DialogAnswerer answers;
    // The certificate choice, PIN2, the result; with the revocation data at hand nothing else is
    // asked.
    answers.choose(0).typePin(QStringLiteral("123456")).accept();
    DocumentSigner signer;
    signer.signPdf(&buffer, input, 0);
    QStringList seen;
    for (const auto& s : answers.seen()) {
        seen << s.texts.join(" ");
    }
    ASSERT_FALSE(signer.lastOutput().isEmpty()) << seen.join(" | ").toStdString();
    EXPECT_TRUE(answers.done());
    const QString output = signer.lastOutput();
    EXPECT_TRUE(testenv::readFile(output).startsWith(original));
    EXPECT_EQ(testenv::readFile(input), original);

    const signtest::Command check = signtest::run("qpdf", {"--check", output});
    EXPECT_EQ(check.exitCode, 0) << check.output.toStdString();

    const auto fields = signtest::signatureFields(output);
    ASSERT_EQ(fields.size(), 2);
    testenv::writeFile(folder + "/range", signtest::coveredBytes(output, fields[0].byteRange));
    testenv::writeFile(folder + "/contents.der", fields[0].contents);
    const signtest::Command cms =
        signtest::run("openssl", {"cms", "-verify", "-binary", "-inform", "DER", "-in",
                                  folder + "/contents.der", "-content", folder + "/range", "-CAfile",
                                  pki + "/ca/root1.pem", "-purpose", "any", "-out", "/dev/null"});
    EXPECT_EQ(cms.exitCode, 0) << cms.output.toStdString();
    testenv::writeFile(folder + "/tsrange", signtest::coveredBytes(output, fields[1].byteRange));
    testenv::writeFile(folder + "/token.der", fields[1].contents);
    const signtest::Command ts =
        signtest::run("openssl", {"ts", "-verify", "-data", folder + "/tsrange", "-in", folder + "/token.der",
                                  "-token_in", "-CAfile", peers().dir + "/root.pem"});
    EXPECT_EQ(ts.exitCode, 0) << ts.output.toStdString();

    // The document security store: the CRL that the issuing CA's certificate names (its root's),
    // and a good OCSP answer about the card's certificate, signed by its CA.
    const QByteArray rootCrl = testenv::readFile(pki + "/ca/root1.crl");
    EXPECT_FALSE(rootCrl.isEmpty());
    EXPECT_EQ(storeEntry(output, "/CRLs"), rootCrl);
    testenv::writeFile(folder + "/ocsp.der", storeEntry(output, "/OCSPs"));
    const signtest::Command ocsp =
        signtest::run("openssl", {"ocsp", "-respin", folder + "/ocsp.der", "-issuer", pki + "/ca/int1.pem",
                                  "-cert", pki + "/card0/sign.pem", "-CAfile", pki + "/ca/root1.pem"});
    EXPECT_EQ(ocsp.exitCode, 0) << ocsp.output.toStdString();
    EXPECT_TRUE(ocsp.output.contains("Response verify OK")) << ocsp.output.toStdString();
    EXPECT_TRUE(ocsp.output.contains("sign.pem: good")) << ocsp.output.toStdString();

    // pdfsig checks the chain up to the trusted test root and asks the card CA's OCSP responder.
    const QString report = signtest::pdfsig(output, pki + "/ca/root1.pem");
    EXPECT_EQ(report.count("Signature is Valid"), 1) << report.toStdString();
    EXPECT_TRUE(report.contains("Certificate is Trusted")) << report.toStdString();
    EXPECT_TRUE(report.contains("Signature Type: ETSI.CAdES.detached")) << report.toStdString();
    EXPECT_TRUE(report.contains("Document timestamp")) << report.toStdString();
}

INSTANTIATE_TEST_SUITE_P(Documents, CardSigning,
                         ::testing::Values("plain.pdf", "objstreams.pdf", "acroform.pdf", "nested.pdf"),
                         [](const auto& info) { return QString(info.param).remove(".pdf").toStdString(); });

// pdfsig's report, one entry a signature: its type and its validation line.
struct ReportedSignature {
    QString field;
    QString validation;
};

QList<ReportedSignature> reportedSignatures(const QString& report) {
    QList<ReportedSignature> signatures;
    for (const QString& block : report.split(QStringLiteral("Signature #")).mid(1)) {
        ReportedSignature signature;
        for (const QString& line : block.split(QLatin1Char('\n'))) {
            const QString text = line.trimmed();
            if (text.startsWith(QStringLiteral("- Signature Field Name: "))) {
                signature.field = text.mid(24);
            } else if (text.startsWith(QStringLiteral("- Signature Validation: "))) {
                signature.validation = text.mid(24);
            }
        }
        signatures << signature;
    }
    return signatures;
}

// What signing must carry over from the catalog and the trailer: the catalog's entries other than
// the form and the security store as qpdf prints them, and the /Info dictionary with whether the
// trailer refers to it (a direct dictionary there is not allowed).
struct CarriedOver {
    QStringList catalog;
    QByteArray info;
    bool infoIndirect = false;
};

CarriedOver carriedOver(const QString& pdf) {
    CarriedOver carried;
    QPDF document;
    document.setSuppressWarnings(true);
    document.processFile(pdf.toUtf8().constData());
    for (const auto& [key, value] : document.getRoot().getDictAsMap()) {
        if (key != "/AcroForm" && key != "/DSS") {
            carried.catalog << QString::fromStdString(key + " " + QPDFObjectHandle(value).unparseResolved());
        }
    }
    QPDFObjectHandle info = document.getTrailer().getKey("/Info");
    if (!info.isNull()) {
        carried.info = QByteArray::fromStdString(info.unparseResolved());
        carried.infoIndirect = info.isIndirect();
    }
    return carried;
}

struct CorpusCase {
    const char* file;
    // The served CRL is followed by the text that opens the update's next object.
    bool crlHoldsHeader;
};

class Corpus : public ::testing::TestWithParam<CorpusCase> {};

// Documents of many structures signed with the card: each stays whole and every signature in it,
// earlier ones too, verifies.
TEST_P(Corpus, SignedDocumentIsWholeAndEverySignatureVerifies) {
    const QString pki = cardPki();
    Settings::instance()->setTimeStampServer(peers().tsaUrl());
    peers().setTsaMode("good");
    const QString folder = testenv::freshFolder(QStringLiteral("corpus-%1").arg(GetParam().file));
    const QString input = folder + "/" + GetParam().file;
    ASSERT_TRUE(signtest::placeDocument(signtest::corpus() + "/" + GetParam().file, folder));
    PdfSigningInput read;
    ASSERT_EQ(DocumentSigner::readDocument(input, read), DocumentSigner::ReadResult::Ok);
    const QString servedCrl = peers().dir + "/root1.crl";
    if (GetParam().crlHoldsHeader) {
        testenv::writeFile(servedCrl, testenv::readFile(pki + "/ca/root1.crl") + "\n" +
                                          QByteArray::number(read.highestObject + 9) + " 0 obj\n");
    }
    const int earlier = int(reportedSignatures(signtest::pdfsig(input, pki + "/ca/root1.pem")).size());

    CardBuffer buffer;
    testenv::DialogAnswerer answers;
    answers.choose(0).typePin(QStringLiteral("123456")).accept();
    DocumentSigner signer;
    signer.signPdf(&buffer, input, 0);
    QFile::remove(servedCrl);
    QStringList seen;
    for (const auto& s : answers.seen()) {
        seen << s.texts.join(" ");
    }
    ASSERT_FALSE(signer.lastOutput().isEmpty()) << seen.join(" | ").toStdString();
    const QString output = signer.lastOutput();
    EXPECT_TRUE(signtest::startsWithFile(output, input)) << "the original bytes begin the output";

    const signtest::Command check = signtest::run("qpdf", {"--check", output});
    EXPECT_EQ(check.exitCode, 0) << check.output.toStdString();
    EXPECT_FALSE(check.output.contains("WARNING")) << check.output.toStdString();

    const signtest::DocumentShape before = signtest::shapeOf(input);
    const signtest::DocumentShape after = signtest::shapeOf(output);
    EXPECT_EQ(after.pages, before.pages);
    EXPECT_EQ(after.fields.size(), before.fields.size() + 2) << after.fields.join(", ").toStdString();
    for (const QString& field : before.fields) {
        EXPECT_TRUE(after.fields.contains(field)) << field.toStdString();
    }
    const CarriedOver old = carriedOver(input);
    const CarriedOver carried = carriedOver(output);
    for (const QString& entry : old.catalog) {
        EXPECT_TRUE(carried.catalog.contains(entry)) << entry.toStdString();
    }
    EXPECT_EQ(carried.info, old.info);
    EXPECT_EQ(carried.infoIndirect, !old.info.isEmpty()) << "the trailer refers to /Info";
    // pdfsig leaves its own signature's widget out of /Fields: qpdf warns about that before too.
    for (const QString& warning : after.warnings) {
        EXPECT_TRUE(before.warnings.contains(warning)) << "new: " << warning.toStdString();
    }

    // Every signature verifies. pdfsig cannot check a document time stamp ("Signature has not yet
    // been verified."): openssl checks that one.
    const QString report = signtest::pdfsig(output, pki + "/ca/root1.pem");
    const QList<ReportedSignature> signatures = reportedSignatures(report);
    ASSERT_EQ(signatures.size(), earlier + 2) << report.toStdString();
    for (const ReportedSignature& signature : signatures) {
        if (!signature.field.endsWith(QStringLiteral(": Document timestamp"))) {
            EXPECT_EQ(signature.validation, QStringLiteral("Signature is Valid.")) << report.toStdString();
        }
    }
    const auto fields = signtest::signatureFields(output);
    ASSERT_FALSE(fields.isEmpty());
    testenv::writeFile(folder + "/tsrange", signtest::coveredBytes(output, fields.last().byteRange));
    testenv::writeFile(folder + "/token.der", fields.last().contents);
    const signtest::Command ts =
        signtest::run("openssl", {"ts", "-verify", "-data", folder + "/tsrange", "-in", folder + "/token.der",
                                  "-token_in", "-CAfile", peers().dir + "/root.pem"});
    EXPECT_EQ(ts.exitCode, 0) << ts.output.toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Structures, Corpus,
    ::testing::Values(CorpusCase{"classic.pdf", false}, CorpusCase{"xrefstream.pdf", false},
                      CorpusCase{"objstreams.pdf", false}, CorpusCase{"linearized.pdf", false},
                      CorpusCase{"updated.pdf", false}, CorpusCase{"formdirect.pdf", false},
                      CorpusCase{"formindirect.pdf", false}, CorpusCase{"dss.pdf", false},
                      CorpusCase{"presigned.pdf", false}, CorpusCase{"pdf20.pdf", false},
                      CorpusCase{"united.pdf", false}, CorpusCase{"cairo.pdf", false},
                      CorpusCase{"large.pdf", false}, CorpusCase{"classic.pdf", true},
                      CorpusCase{"escapedkeys.pdf", false}, CorpusCase{"directinfo.pdf", false},
                      CorpusCase{"certifiedform.pdf", false}),
    [](const auto& info) {
        return QString(info.param.file).remove(".pdf").toStdString() +
               (info.param.crlHoldsHeader ? "_crl" : "");
    });

} // namespace
