// PAdES signing with the simulated card through the card buffer: pdfsig (trusting the card's
// test root), qpdf and openssl accept the result for several qpdf-made documents.

#include "signing/signingpeers.h"

#include "Card/cardbuffer.h"
#include "core/settings.h"
#include "signing/documentsigner.h"
#include "support/dialoganswerer.h"
#include "support/testenvironment.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>

namespace {

const bool g_widgets = testenv::requireWidgets();

class CardSigning : public ::testing::TestWithParam<const char*> {};

TEST_P(CardSigning, PdfsigReportsTheCardSignatureValid) {
    const QString pki = qEnvironmentVariable("CARDSIM_DIR") + "/pki";
    Settings::instance()->setTimeStampServer(signtest::Peers::instance().tsaUrl());
    signtest::Peers::instance().setTsaMode("good");
    const QString folder = testenv::freshFolder(QStringLiteral("card-%1").arg(GetParam()));
    const QString input = folder + "/" + GetParam();
    ASSERT_TRUE(QFile::copy(signtest::documents() + "/" + GetParam(), input));
    const QByteArray original = testenv::readFile(input);

    CardBuffer buffer;
    testenv::DialogAnswerer answers;
    // The certificate choice; the card's certificates name revocation services that do not run
    // here: continue without; PIN2; the result.
    answers.choose(0).accept().typePin(QStringLiteral("123456")).accept();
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
                                  "-token_in", "-CAfile", signtest::Peers::instance().dir + "/root.pem"});
    EXPECT_EQ(ts.exitCode, 0) << ts.output.toStdString();

    const QString report = signtest::pdfsig(output, pki + "/ca/root1.pem", true);
    EXPECT_EQ(report.count("Signature is Valid"), 1) << report.toStdString();
    // The chain itself is checked by openssl above; NSS's certificate verdict on the simulated
    // card's test certificates is not asserted here.
    EXPECT_TRUE(report.contains("Signature Type: ETSI.CAdES.detached")) << report.toStdString();
    EXPECT_TRUE(report.contains("Document timestamp")) << report.toStdString();
}

INSTANTIATE_TEST_SUITE_P(Documents, CardSigning,
                         ::testing::Values("plain.pdf", "objstreams.pdf", "acroform.pdf", "nested.pdf"),
                         [](const auto& info) { return QString(info.param).remove(".pdf").toStdString(); });

} // namespace
