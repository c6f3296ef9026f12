// The document signer against outside peers: qpdf-made documents, a software key of a test PKI,
// the local time-stamp authority, CRLs and OCSP responder of data/services.py, and qpdf, openssl
// and pdfsig checking the result.

#include "signingpeers.h"

#include "core/settings.h"
#include "signing/documentsigner.h"
#include "signing/timestamphandler.h"
#include "support/dialoganswerer.h"
#include "support/residentmemory.h"
#include "support/testenvironment.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSslKey>
#include <QSslServer>
#include <QTcpServer>

#include <iostream>
#include <optional>

// Has to stand above the qpdf include to take effect: at 4 the header leaves out PointerHolder,
// and stream data comes as std::shared_ptr.
#define POINTERHOLDER_TRANSITION 4
#include <QTimer>
#include <qpdf/QPDF.hh>

#include <openssl/pem.h>
#include <openssl/ts.h>

namespace signing_test {

// Initialised with the other namespace-scope objects, so requireWidgets() has run before any test
// body opens a dialog.
const bool g_widgets = testenv::requireWidgets();

using signtest::Peers;

// Gives each test a folder of its own, so folderEntries() later lists only the input and what the
// signer wrote beside it. The result of the copy is not checked: for a name that documents()
// lacks, the returned path names no file, which SigningFailures uses for its "noextension" case.
QString copyDocument(const QString& name, const QString& folderName, const QString& as = QString()) {
    const QString folder = testenv::freshFolder(folderName);
    const QString target = folder + "/" + (as.isEmpty() ? name : as);
    QFile::copy(signtest::documents() + "/" + name, target);
    return target;
}

// Hidden files are listed too, so a temporary file left under a dotted name also breaks the tests'
// comparisons. Sorting by name keeps the order fixed.
QStringList folderEntries(const QString& file) {
    return QDir(QFileInfo(file).absolutePath()).entryList(QDir::Files | QDir::Hidden, QDir::Name);
}

// Joins the texts of one dialog with blanks and the dialogs with " | ", so a test can look for
// part of a message without knowing which dialog showed it.
QString messagesOf(const testenv::DialogAnswerer& answers) {
    QStringList texts;
    for (const auto& seen : answers.seen()) {
        texts << seen.texts.join(" ");
    }
    return texts.join(" | ");
}

// The setting lives in the Settings singleton and outlasts the test. Each test that signs
// therefore sets it first; an empty address means that no time stamp is asked for.
void useTsa(bool on) {
    Settings::instance()->setTimeStampServer(on ? Peers::instance().tsaUrl() : QString());
}

// ---- Time-stamp client ---------------------------------------------------------------------

TEST(TimeStampRequest, IsTheFixedDerForSha256) {
    // A hash of one repeated byte is easy to tell from the DER bytes around it.
    const QByteArray hash(32, '\x5a');
    const QByteArray request = TimeStampHandler::createRequest(hash, NID_sha256);
    // 24 bytes of header, 32 of hash and 3 at the end make 59. The outer SEQUENCE states a length
    // of 0x39 = 57, which is 59 less its own tag and length bytes.
    EXPECT_EQ(request.size(), 59);
    EXPECT_EQ(request.left(24).toHex(), QByteArray("303902010130313"
                                                   "00d06096086480165030402010500"
                                                   "0420"));
    EXPECT_EQ(request.mid(24, 32), hash);
    // The DER BOOLEAN TRUE of certReq: it asks the authority to put its certificate into the
    // token.
    EXPECT_EQ(request.right(3).toHex(), QByteArray("0101ff"));
    // A digest that OpenSSL does not know gives an empty request, not a malformed one.
    EXPECT_TRUE(TimeStampHandler::createRequest(hash, NID_undef).isEmpty());
}

// Runs one request to its end and hands over the token, null when there is none. The caller's
// handler must not have an exchange under way, since any timeStampReady ends the wait.
scs::Pkcs7Ptr exchange(TimeStampHandler& handler, const QByteArray& hash) {
    // Without a signal the loop runs until the guard's time-out and the test fails.
    QEventLoop loop;
    bool signalled = false;
    QObject::connect(&handler, &TimeStampHandler::timeStampReady, &loop, [&] {
        signalled = true;
        loop.quit();
    });
    // The loop is the timer's context object, so a guard still pending when this function returns
    // dies with the loop.
    QTimer::singleShot(20000, &loop, &QEventLoop::quit);
    handler.sendRequest(hash, NID_sha256);
    // A request that fails at once may signal inside sendRequest(). The quit() then finds no
    // running loop and is lost, and exec() would wait the full 20 seconds for a signal that has
    // already come.
    if (!signalled) {
        loop.exec();
    }
    EXPECT_TRUE(signalled) << "the exchange ended without timeStampReady";
    return handler.takeResponse();
}

// One behaviour of the test authority and whether the client may keep a token from it.
struct TsaCase {
    const char* mode;
    bool accepted;
};

class TimeStampAnswers : public ::testing::TestWithParam<TsaCase> {};

// Each mode goes through a whole exchange over HTTP. Only a true result of takeResponse() counts
// as acceptance; how the exchange failed is not told apart.
TEST_P(TimeStampAnswers, OnlyAGrantedVerifiedTokenForTheHashIsKept) {
    Peers::instance().setTsaMode(GetParam().mode);
    TimeStampHandler handler(Peers::instance().tsaUrl());
    const QByteArray hash = QCryptographicHash::hash("document", QCryptographicHash::Sha256);
    scs::Pkcs7Ptr token = exchange(handler, hash);
    EXPECT_EQ(bool(token), GetParam().accepted);
    // takeResponse() gives the token away, so the handler must be empty afterwards, after a
    // refusal as well as after a success.
    EXPECT_FALSE(handler.takeResponse()) << "a second take gives nothing";
    // The mode belongs to the shared authority and would carry over into later tests. The checks
    // above are EXPECTs, which do not leave the test, so this line is reached even when one fails.
    Peers::instance().setTsaMode("good");
}

// Of the nine modes only "good" gives a token; "granted-with-mods" counts as a refusal although
// the authority did grant something.
INSTANTIATE_TEST_SUITE_P(Modes, TimeStampAnswers,
                         ::testing::Values(TsaCase{"good", true}, TsaCase{"other-imprint", false},
                                           TsaCase{"rejection", false}, TsaCase{"granted-with-mods", false},
                                           TsaCase{"not-found", false}, TsaCase{"garbage", false},
                                           TsaCase{"expired-tsa", false}, TsaCase{"bad-signature", false},
                                           TsaCase{"huge", false}),
                         [](const auto& info) {
                             // Google Test allows only letters, digits and underscores in these
                             // names, so "other-imprint" becomes "otherimprint".
                             QString name = QString::fromLatin1(info.param.mode);
                             return name.remove('-').toStdString();
                         });

TEST(TimeStampClient, UnreachableOrUnparsableAddressEndsWithoutToken) {
    // A refused connection, an empty address and one that is no URL. All three must still emit
    // timeStampReady, or exchange() fails at its guard; a signer waiting for the signal would hang
    // otherwise.
    for (const QString& url :
         {QStringLiteral("http://127.0.0.1:1/tsa"), QString(), QStringLiteral("::nonsense")}) {
        TimeStampHandler handler(url);
        EXPECT_FALSE(exchange(handler, QByteArray(32, '1'))) << url.toStdString();
    }
}

TEST(TimeStampClient, ASilentAuthorityEndsTheExchangeAtTheDeadline) {
    // Takes the connection and never answers.
    QTcpServer silent;
    // Without a port argument the system picks a free one, which serverPort() tells below.
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost));
    TimeStampHandler handler(QStringLiteral("http://127.0.0.1:%1/tsa").arg(silent.serverPort()));
    // Has to run out before the 20-second guard of exchange(), so that timeStampReady comes from
    // the handler's own deadline.
    handler.setDeadline(300);
    EXPECT_FALSE(exchange(handler, QByteArray(32, '3')));
    // Nothing calls nextPendingConnection(), so the accepted connection is still queued here and
    // can be seen after the exchange.
    EXPECT_TRUE(silent.hasPendingConnections()) << "the request reached the authority";
}

// An HTTPS authority whose certificate the client does not trust: the exchange ends without a
// token, and no request is sent over the refused connection.
TEST(TimeStampClient, AnUntrustedHttpsAuthorityGetsNoRequest) {
    QSslServer server;
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    // The authority shows a certificate of the test PKI, whose root is not among the trusted ones
    // of the client's TLS configuration.
    configuration.setLocalCertificate(QSslCertificate(testenv::readFile(Peers::instance().dir + "/tsa.pem")));
    configuration.setPrivateKey(QSslKey(testenv::readFile(Peers::instance().dir + "/tsa.key"), QSsl::Rsa));
    server.setSslConfiguration(configuration);
    // Together the two variables tell a refused certificate from a client that never connected:
    // the handshake must have begun and no data may have followed.
    bool handshakeStarted = false;
    QByteArray received;
    QObject::connect(&server, &QSslServer::startedEncryptionHandshake, [&](QSslSocket* socket) {
        handshakeStarted = true;
        // readyRead on a TLS socket announces decrypted application data. The handshake's own
        // bytes never appear in "received", so anything in it would be part of a request.
        QObject::connect(socket, &QSslSocket::readyRead,
                         [socket, &received] { received += socket->readAll(); });
    });
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost));
    TimeStampHandler handler(QStringLiteral("https://127.0.0.1:%1/tsa").arg(server.serverPort()));
    EXPECT_FALSE(exchange(handler, QByteArray(32, '4')));
    EXPECT_TRUE(handshakeStarted) << "the client reached the authority";
    EXPECT_TRUE(received.isEmpty()) << received.toStdString();
}

TEST(TimeStampClient, AnAbandonedExchangeNeverYieldsAToken) {
    Peers::instance().setTsaMode("good");
    TimeStampHandler handler(Peers::instance().tsaUrl());
    handler.sendRequest(QByteArray(32, '2'), NID_sha256);
    // Comes before any event loop has run, so the answer can only arrive after the exchange was
    // given up.
    handler.abandon();
    QEventLoop loop;
    // Leaves the local authority 1.5 seconds to answer. Without this wait the test would pass
    // merely because the answer was still on its way.
    QTimer::singleShot(1500, &loop, &QEventLoop::quit);
    bool signalled = false;
    // Connected after abandon(), so only a late signal counts, not one sent from within
    // sendRequest() or abandon().
    QObject::connect(&handler, &TimeStampHandler::timeStampReady, [&] { signalled = true; });
    loop.exec();
    EXPECT_FALSE(signalled);
    EXPECT_FALSE(handler.takeResponse());
}

// ---- Reading -------------------------------------------------------------------------------

bool matches(const QByteArray& text, const char* pattern) {
    // The anchors make the pattern cover the whole text, so "\\d+ 0 R" accepts "12 0 R" but not
    // "12 0 R 13 0 R". A pattern with an alternative at its top level would need a group of its
    // own.
    return QRegularExpression(QStringLiteral("^%1$").arg(QLatin1String(pattern)))
        .match(QString::fromLatin1(text))
        .hasMatch();
}

// The text of an object of the document as qpdf prints it, with its stream data.
QByteArray objectText(const QString& pdf, const QByteArray& reference) {
    // Opens the file anew with qpdf on each call, so the reference is checked by a reader
    // independent of readDocument().
    QPDF document;
    document.processFile(pdf.toUtf8().constData());
    // From "12 0 R" only the 12 is used; the generation is taken as 0. A list of several
    // references gives the first object.
    const QList<QByteArray> parts = reference.split(' ');
    QPDFObjectHandle object = document.getObjectByID(parts[0].toInt(), 0);
    QByteArray text = QByteArray::fromStdString(object.unparseResolved());
    // Meant for page dictionaries: the text drawn on a page stands in its content stream, not in
    // the dictionary. /Contents must be a single stream here, as qpdf throws when stream data is
    // asked of an array.
    if (object.isDictionary() && object.hasKey("/Contents")) {
        text += QByteArray::fromStdString(
            object.getKey("/Contents").getStreamData()->getBuffer() != nullptr
                ? std::string(
                      reinterpret_cast<const char*>(object.getKey("/Contents").getStreamData()->getBuffer()),
                      object.getKey("/Contents").getStreamData()->getSize())
                : std::string());
    }
    return text;
}

// Reads one document for each way the structure can be laid out and compares the collected input
// with the file's bytes or with qpdf's view of it. These values later go into the update
// unchanged, so a wrong reference would damage the signed document.
TEST(PdfReading, GathersTheUpdateInputs) {
    const QString plainPath = signtest::documents() + "/plain.pdf";
    PdfSigningInput plain;
    ASSERT_EQ(DocumentSigner::readDocument(plainPath, plain), DocumentSigner::ReadResult::Ok);
    EXPECT_TRUE(matches(plain.pageReference, "\\d+ 0 R"));
    // Having the form of a reference is not enough: the object it names must be the page that
    // draws "Hello".
    EXPECT_TRUE(objectText(plainPath, plain.pageReference).contains("(Hello)"));
    EXPECT_TRUE(plain.fieldList.isEmpty());
    EXPECT_TRUE(plain.formRest.isEmpty());
    EXPECT_TRUE(plain.certificateList.isEmpty());
    // The catalog's entries other than those the update writes itself, as text ready to be put
    // behind the new /AcroForm and /DSS.
    EXPECT_TRUE(matches(plain.catalogRest, "/Lang \\(fi-FI\\)/Pages \\d+ 0 R/Type /Catalog"))
        << plain.catalogRest.data();
    EXPECT_TRUE(objectText(plainPath, plain.info).contains("/Title (Test document)"));
    EXPECT_TRUE(plain.id.startsWith("[ <0123456789abcdef"));
    EXPECT_EQ(plain.signatureCount, 0);
    const QByteArray bytes = testenv::readFile(plainPath);
    // /Size is one more than the highest object number in this file, so highestObject 9, for
    // example, would go with "/Size 10".
    EXPECT_TRUE(bytes.contains("/Size " + QByteArray::number(plain.highestObject + 1)));
    EXPECT_EQ(plain.inputSize, bytes.size());
    // previousXref is a byte offset into the file. The update's trailer names it as /Prev, so it
    // must hit the keyword exactly.
    EXPECT_EQ(bytes.mid(plain.previousXref, 4), QByteArray("xref"));

    PdfSigningInput form;
    ASSERT_EQ(DocumentSigner::readDocument(signtest::documents() + "/acroform.pdf", form),
              DocumentSigner::ReadResult::Ok);
    EXPECT_TRUE(matches(form.fieldList, "\\d+ 0 R")) << form.fieldList.data();
    // The update writes its own /SigFlags; one kept here would appear twice in the new form
    // dictionary.
    EXPECT_FALSE(form.formRest.contains("/SigFlags"));
    EXPECT_TRUE(form.formRest.contains("/DA (/Helv 0 Tf 0 g)")) << form.formRest.data();
    EXPECT_TRUE(QString::fromLatin1(form.formRest)
                    .contains(QRegularExpression("/DR << /Font << /Helv \\d+ 0 R >> >>")))
        << form.formRest.data();
    EXPECT_TRUE(matches(form.certificateList, "\\d+ 0 R"));
    EXPECT_TRUE(form.crlList.isEmpty());

    // Indirect arrays give their elements, not a reference to the array.
    const QString indirectPath = signtest::documents() + "/indirectform.pdf";
    PdfSigningInput indirect;
    ASSERT_EQ(DocumentSigner::readDocument(indirectPath, indirect), DocumentSigner::ReadResult::Ok);
    // Must be an ASSERT, because objectText() takes the reference apart and would look up a wrong
    // object if this were something else.
    ASSERT_TRUE(matches(indirect.fieldList, "\\d+ 0 R")) << indirect.fieldList.data();
    EXPECT_TRUE(objectText(indirectPath, indirect.fieldList).contains("/FT /Tx"))
        << indirect.fieldList.data();
    QPDF indirectDocument;
    indirectDocument.processFile(indirectPath.toUtf8().constData());
    for (const QByteArray& list : {indirect.certificateList, indirect.crlList}) {
        ASSERT_TRUE(matches(list, "\\d+ 0 R")) << list.data();
        // A reference to the array itself would also look like "n 0 R"; that the object is a
        // stream shows it to be an element.
        EXPECT_TRUE(indirectDocument.getObjectByID(list.split(' ')[0].toInt(), 0).isStream()) << list.data();
    }

    const QString nestedPath = signtest::documents() + "/nested.pdf";
    PdfSigningInput nested;
    ASSERT_EQ(DocumentSigner::readDocument(nestedPath, nested), DocumentSigner::ReadResult::Ok);
    // The first page lies below an intermediate node of the page tree, so taking the first entry
    // of the root's /Kids would give a node, not a page.
    EXPECT_TRUE(objectText(nestedPath, nested.pageReference).contains("(Nested first)"));

    PdfSigningInput streams;
    ASSERT_EQ(DocumentSigner::readDocument(signtest::documents() + "/objstreams.pdf", streams),
              DocumentSigner::ReadResult::Ok);
    const QByteArray streamBytes = testenv::readFile(signtest::documents() + "/objstreams.pdf");
    // Such a file has no "xref" keyword. The offset leads to an ordinary object header, and it
    // still has to be usable as /Prev.
    EXPECT_TRUE(streamBytes.mid(streams.previousXref, 20).contains(" obj")) << "a cross-reference stream";
}

TEST(PdfReading, AcceptsWarningsThatLeaveTheStructureWhole) {
    // pdfunite's trailer /Size is not one more than its highest object number.
    const QString united = signtest::documents() + "/united.pdf";
    PdfSigningInput input;
    ASSERT_EQ(DocumentSigner::readDocument(united, input), DocumentSigner::ReadResult::Ok);
    QPDF document;
    // Keeps the warnings off the error output; qpdf still collects them, and anyWarnings() below
    // needs them.
    document.setSuppressWarnings(true);
    document.processFile(united.toUtf8().constData());
    // Checks the premise: if the document gave no warnings, the Ok above would prove nothing.
    EXPECT_TRUE(document.anyWarnings());
    std::int64_t highest = 0;
    for (QPDFObjectHandle& object : document.getAllObjects()) {
        highest = std::max<std::int64_t>(highest, object.getObjectID());
    }
    // With a highest object of 24 and a /Size of 20, for example, 25 > 20 holds. Numbering new
    // objects from /Size would then replace objects 20 to 24 of the document.
    EXPECT_GT(highest + 1, document.getTrailer().getKey("/Size").getIntValue());
    EXPECT_EQ(input.highestObject, highest) << "new objects take numbers above all that are in use";
}

// qpdf can repair some damaged files in memory, but the signer appends to the original bytes.
// Offsets known only after a repair would not match the file, so reading must report the damage
// rather than go on.
TEST(PdfReading, RefusesEncryptedAndRepairedFiles) {
    const struct {
        const char* file;
        DocumentSigner::ReadResult result;
    } cases[] = {{"encrypted.pdf", DocumentSigner::ReadResult::Encrypted},
                 {"damaged.pdf", DocumentSigner::ReadResult::Damaged},
                 {"badxref.pdf", DocumentSigner::ReadResult::Damaged},
                 {"badoffset.pdf", DocumentSigner::ReadResult::Damaged},
                 {"missing.pdf", DocumentSigner::ReadResult::Structure}};
    for (const auto& c : cases) {
        PdfSigningInput input;
        EXPECT_EQ(DocumentSigner::readDocument(signtest::documents() + "/" + c.file, input), c.result)
            << c.file;
    }
}

// Catalog keys that print only with #xx escapes are written escaped: "/A%B" would make the rest
// of the catalog a comment.
TEST(PdfReading, CatalogKeysKeepTheirEscapes) {
    PdfSigningInput input;
    ASSERT_EQ(DocumentSigner::readDocument(signtest::corpus() + "/escapedkeys.pdf", input),
              DocumentSigner::ReadResult::Ok);
    // 0x25 is the percent sign and 0x20 the blank, so both names are read as single keys only as
    // long as the escapes stay.
    EXPECT_TRUE(input.catalogRest.contains("/A#25B 5")) << input.catalogRest.data();
    EXPECT_TRUE(input.catalogRest.contains("/Vendor#20Data (kept)")) << input.catalogRest.data();
}

// ---- Texts and names -----------------------------------------------------------------------

TEST(UpdateTexts, NamesArePdfStrings) {
    // Text that fits one byte per character is written so, with octal escapes above ASCII: Ä is
    // 0xC4, thus \304. Ω does not fit, so the whole text becomes UTF-16 with the byte order mark
    // \376\377, and Ω, U+03A9, is \003\251. A line break has the same effect.
    const struct {
        QString text;
        QByteArray pdf;
    } cases[] = {
        {QStringLiteral("Plain Name"), "(Plain Name)"},
        {QStringLiteral("a(b)c\\d"), "(a\\(b\\)c\\\\d)"},
        {QStringLiteral("Äijä"), "(\\304ij\\344)"},
        {QStringLiteral("Ωmega"), "(\\376\\377\\003\\251\\000m\\000e\\000g\\000a)"},
        {QStringLiteral("line\nbreak"),
         "(\\376\\377\\000l\\000i\\000n\\000e\\000\\012\\000b\\000r\\000e\\000a\\000k)"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(DocumentSigner::pdfString(c.text), c.pdf) << c.text.toStdString();
    }
}

TEST(UpdateTexts, SignatureUpdateWithAndWithoutRevocation) {
    PdfSigningInput input;
    // New objects start at 10: the catalog is 10, the signature's field 11, the security store 13,
    // the three certificates 14 to 16, the CRL 17 and the OCSP answer 18.
    input.highestObject = 9;
    input.pageReference = "3 0 R";
    input.fieldList = "4 0 R 9 0 R";
    input.formRest = "/DA (x)";
    input.crlList = "7 0 R";
    input.catalogRest = "/Pages 2 0 R/Type /Catalog";
    QByteArray catalog;
    // The CRL holds the text that opens the next object.
    const UpdateBody body =
        DocumentSigner::signatureUpdateBody(input, QStringLiteral("N"), "20260101000000+00'00'",
                                            {"a", "b", "c", "crl\n18 0 obj\n", "e"}, true, catalog);
    const QByteArray& with = body.text;
    // The new field 11 follows the fields already there. /SigFlags 3 is 1 for "signatures exist"
    // plus 2 for "append only", which tells other programs to save by adding to the file.
    EXPECT_EQ(catalog, QByteArray("<</AcroForm<</Fields[4 0 R 9 0 R 11 0 R]/SigFlags 3/DA (x)>>/DSS 13 0 "
                                  "R/Pages 2 0 R/Type /Catalog>>"));
    EXPECT_TRUE(with.startsWith("\n10 0 obj\n" + catalog + "\nendobj\n11 0 obj"));
    EXPECT_TRUE(with.contains("/T(Signature-1: N)"));
    // The fresh CRL, object 17, stands before 7, which the document already had. Dropping the old
    // entry would take the revocation data from earlier signatures.
    EXPECT_TRUE(
        with.contains("\n13 0 obj\n<</CRLs[17 0 R 7 0 R]/OCSPs[18 0 R ]/Certs[14 0 R 15 0 R 16 0 R ]>>"));
    // The stream's /Length counts the data alone, here the one byte "e", not the line break before
    // endstream.
    EXPECT_TRUE(with.endsWith("\n18 0 obj\n<</Length 1>>\nstream\ne\nendstream\nendobj\n"));
    // Without revocation data the objects end at 16. This call also overwrites "catalog", so the
    // time-stamp update below builds on the catalog of this shorter body.
    const QByteArray without =
        DocumentSigner::signatureUpdateBody(input, QStringLiteral("N"), "x", {"a", "b", "c"}, false, catalog)
            .text;
    // The document's own CRL stays listed even though nothing new was fetched.
    EXPECT_TRUE(without.contains("<</CRLs[7 0 R]/OCSPs[]/Certs[14 0 R 15 0 R 16 0 R ]>>"));
    EXPECT_FALSE(without.contains("\n17 0 obj"));

    QByteArray tsCatalog;
    // 17 is the first number free after the shorter body: it becomes the new catalog and 18 the
    // time stamp's field. That field goes to the front of the list, ahead of those in the catalog
    // handed over.
    const QByteArray ts = DocumentSigner::timeStampUpdateBody(input, catalog, 17, tsCatalog).text;
    EXPECT_TRUE(ts.startsWith("\n17 0 obj\n<</AcroForm<</Fields[18 0 R 4 0 R 9 0 R 11 0 R]"));
    EXPECT_TRUE(ts.contains("/T(Signature-2: Document timestamp)"));

    // Each entry points at its object, which runs up to the next one.
    const QByteArray xref = DocumentSigner::xrefAndTrailer(body, 1000, 10, 19, 500, input);
    const QList<QByteArray> lines = xref.split('\n');
    ASSERT_GE(lines.size(), 12);
    // The subsection header: first object 10, then 19 - 10 = 9 entries.
    EXPECT_EQ(lines[1], QByteArray("10 9"));
    QList<qint64> offsets;
    for (int i = 0; i < 9; ++i) {
        const QByteArray entry = lines[2 + i] + "\n";
        // Readers find an entry by multiplication, so the PDF format fixes each at 20 bytes.
        // split() took the line feed away, so it is put back before counting.
        EXPECT_EQ(entry.size(), 20);
        // The first ten digits are the offset in the file; less the 1000 bytes before the body it
        // is a position in "with".
        offsets << entry.left(10).toLongLong() - 1000;
    }
    // The end of the body closes the last object, so object i can be cut out as offsets[i] to
    // offsets[i + 1] for all nine.
    offsets << with.size();
    for (int i = 0; i < 9; ++i) {
        // For i = 7 the piece is object 17, whose data holds "18 0 obj". Had the offsets been
        // found by searching the text, entry 18 would point into the CRL and the cut would end too
        // early.
        const QByteArray object = with.mid(offsets[i], offsets[i + 1] - offsets[i]);
        EXPECT_TRUE(object.startsWith(QByteArray::number(10 + i) + " 0 obj\n")) << i;
        EXPECT_TRUE(object.endsWith("\nendobj\n")) << i;
    }
    // The table follows the body directly, so startxref is 1000 plus the body's length. /Size 19
    // is one more than the highest number, 18.
    EXPECT_TRUE(xref.contains("trailer\n<</Size 19/Root 10 0 R/Prev 500 >>\nstartxref\n" +
                              QByteArray::number(1000 + with.size()) + "\n%%EOF\n"));
}

TEST(OutputName, ReplacesOnlyTheFileSuffixAndNeverTakesAnExistingName) {
    // The folder's name has a dot on purpose: a search for the last dot in the whole path would
    // cut the folder's name when the file has no suffix.
    const QString folder = testenv::freshFolder(QStringLiteral("names.v2"));
    EXPECT_EQ(DocumentSigner::outputPath(folder + "/report.pdf", 0), folder + "/report_signed.pdf");
    // Only the last suffix goes, whatever its case: "report.final" survives, and ".PDF" comes back
    // as ".pdf".
    EXPECT_EQ(DocumentSigner::outputPath(folder + "/report.final.PDF", 1),
              folder + "/report.final_signed.pdf");
    EXPECT_TRUE(DocumentSigner::outputPath(folder + "/noextension", 0).isNull())
        << "the folder's dot is not a suffix";
    testenv::writeFile(folder + "/report_signed.pdf", "x");
    // The number starts at 1 and rises until a free name is found, so with both files present the
    // next result is "(2)".
    EXPECT_EQ(DocumentSigner::outputPath(folder + "/report.pdf", 0), folder + "/report_signed (1).pdf");
    testenv::writeFile(folder + "/report_signed (1).pdf", "x");
    EXPECT_EQ(DocumentSigner::outputPath(folder + "/report.pdf", 0), folder + "/report_signed (2).pdf");
    EXPECT_EQ(DocumentSigner::documentExtension(2), QString());
}

// ---- Signing -------------------------------------------------------------------------------

struct Signing {
    // What one call of signPdf() left behind, gathered after it returned. An empty output means
    // that nothing was signed.
    QString input;
    QString output;
    QString messages;
    QStringList entries;
};

// Ends a wait of the signer for a time stamp that the time-stamp client never ends itself. The
// client's deadline is lifted: the exchanges of these tests end with an answer or a failure, and
// timeStampReady must come from that, not from a time-out.
class TimeStampGuard {
public:
    // Arms the guard at once, so it must be made before signPdf() is called. The 30 seconds run
    // from here and cover all that comes before the first timeStampReady, not only the exchange.
    explicit TimeStampGuard(TimeStampHandler& handler) : handler_(handler) {
        handler.setDeadline(0);
        timer_.setSingleShot(true);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            // The order matters: abandon() first, so that no late answer can bring in a token,
            // then the signal that frees the waiting signer. fired_ lets the test report this
            // rescue as a failure.
            fired_ = true;
            handler_.abandon();
            emit handler_.timeStampReady();
        });
        // The first timeStampReady disarms the guard for good, as nothing starts the timer again.
        QObject::connect(&handler, &TimeStampHandler::timeStampReady, &timer_, &QTimer::stop);
        timer_.start(30000);
    }
    bool fired() const { return fired_; }

private:
    // Not owned. The handler belongs to the signer, so the guard has to be destroyed before it;
    // sign() gets this by declaring the guard after the signer.
    TimeStampHandler& handler_;
    QTimer timer_;
    bool fired_ = false;
};

// The answers to the dialogs are queued before signPdf() starts, because that call returns only
// when the signing is over and the dialogs open inside it. The outcome is not judged here beyond
// the queue and the guard.
Signing sign(const QString& input, signtest::SoftwareCard& card,
             std::function<void(testenv::DialogAnswerer&)> answer, bool guardTimeStamp = false) {
    testenv::DialogAnswerer answers;
    answer(answers);
    DocumentSigner signer;
    std::optional<TimeStampGuard> guard;
    if (guardTimeStamp) {
        guard.emplace(*signer.timeStampHandler());
    }
    signer.signPdf(&card, input, 0);
    if (guard) {
        // Separates a signer that ended because the client signalled from one that only the guard
        // released; both would show the same message.
        EXPECT_FALSE(guard->fired()) << "the time-stamp exchange ended without timeStampReady";
    }
    Signing result{input, signer.lastOutput(), messagesOf(answers), folderEntries(input)};
    // An answerer that is not done fails the test, so the answers a caller queues are part of what
    // it checks.
    EXPECT_TRUE(answers.done()) << result.messages.toStdString();
    return result;
}

// A failed signing may leave neither a half-written output nor a changed input.
void expectUnchangedAndOnlyInput(const Signing& s, const QByteArray& original) {
    EXPECT_TRUE(s.output.isEmpty());
    EXPECT_EQ(s.entries, QStringList{QFileInfo(s.input).fileName()});
    EXPECT_EQ(testenv::readFile(s.input), original);
}

struct DocumentCase {
    const char* file;
    const char* key;
};

class SignedDocuments : public ::testing::TestWithParam<DocumentCase> {};

// Signs with both time stamps and then lets three independent tools judge the file. The steps go
// from outside in: bytes and folder, document structure, the two ranges, the cryptography, and
// last the security store.
TEST_P(SignedDocuments, VerifyWithQpdfOpensslAndPdfsig) {
    useTsa(true);
    Peers::instance().setTsaMode("good");
    // File and key are both in the folder's name, since plain.pdf is signed with two keys and the
    // runs must not share a folder.
    const QString input =
        copyDocument(GetParam().file, QStringLiteral("signed-%1-%2").arg(GetParam().file, GetParam().key));
    const QByteArray original = testenv::readFile(input);
    signtest::SoftwareCard card(QString::fromLatin1(GetParam().key));
    const Signing s = sign(input, card, [](auto& a) { a.accept(); });
    ASSERT_FALSE(s.output.isEmpty()) << s.messages.toStdString();
    EXPECT_TRUE(s.messages.contains("signed succesfully!")) << s.messages.toStdString();
    EXPECT_EQ(card.lastDescription, "Document to be signed: " + input);
    EXPECT_EQ(card.lastRequester, QStringLiteral("Velmora ID"));
    EXPECT_EQ(testenv::readFile(input), original) << "the input is never changed";
    const QByteArray signedBytes = testenv::readFile(s.output);
    // The signer only appends. Earlier signatures cover fixed byte ranges of the file, so
    // rewriting a single old byte would break them.
    EXPECT_TRUE(signedBytes.startsWith(original));
    // The input and the output; a third entry would be a leftover of the work.
    EXPECT_EQ(s.entries.size(), 2) << s.entries.join(", ").toStdString();
    // The document's fields and pages stay; the signature and the time stamp add a field each.
    const signtest::DocumentShape before = signtest::shapeOf(input);
    const signtest::DocumentShape after = signtest::shapeOf(s.output);
    EXPECT_EQ(after.fields.size(), before.fields.size() + 2) << after.fields.join(", ").toStdString();
    for (const QString& field : before.fields) {
        EXPECT_TRUE(after.fields.contains(field)) << field.toStdString();
    }
    EXPECT_EQ(after.pages, before.pages);
    // Compared with the warnings of the input because united.pdf has some from the start; only new
    // ones are the signer's doing.
    for (const QString& warning : after.warnings) {
        EXPECT_TRUE(before.warnings.contains(warning)) << "new: " << warning.toStdString();
    }

    const signtest::Command check = signtest::run("qpdf", {"--check", s.output});
    EXPECT_EQ(check.exitCode, 0) << check.output.toStdString();

    const QList<signtest::SignatureField> fields = signtest::signatureFields(s.output);
    ASSERT_EQ(fields.size(), 2);
    EXPECT_EQ(fields[0].subFilter, QByteArray("/ETSI.CAdES.detached"));
    EXPECT_EQ(fields[1].subFilter, QByteArray("/ETSI.RFC3161"));
    const QString dir =
        testenv::freshFolder(QStringLiteral("verify-%1-%2").arg(GetParam().file, GetParam().key));
    for (int i = 0; i < 2; ++i) {
        const auto& range = fields[i].byteRange;
        ASSERT_EQ(range.size(), 4);
        // A range is offset, length, offset, length. The gap between range[1] and range[2] holds
        // the signature's hex digits with their angle brackets, and these are the only bytes left
        // out.
        EXPECT_EQ(range[0], 0);
        EXPECT_EQ(signedBytes.at(range[1]), '<');
        EXPECT_EQ(signedBytes.at(range[2] - 1), '>');
        // The gap has a fixed width with room for the digits reserved beforehand, plus 2 for the
        // angle brackets. It is fixed before the signature exists, because the ranges are part of
        // what is signed.
        EXPECT_EQ(range[2] - range[1],
                  (i == 0 ? DocumentSigner::kSignatureDigits : DocumentSigner::kTimeStampDigits) + 2);
        testenv::writeFile(dir + QStringLiteral("/range%1").arg(i), signtest::coveredBytes(s.output, range));
        testenv::writeFile(dir + QStringLiteral("/contents%1.der").arg(i), fields[i].contents);
    }
    // Holds for the time stamp only: it was appended last, while the signature's range ends with
    // the earlier update.
    EXPECT_EQ(fields[1].byteRange[2] + fields[1].byteRange[3], signedBytes.size());
    const QString peers = Peers::instance().dir;
    // -binary keeps openssl from converting line ends, which would change the digest, and -purpose
    // any lifts its default demand for an e-mail certificate.
    const signtest::Command cms = signtest::run(
        "openssl", {"cms", "-verify", "-binary", "-inform", "DER", "-in", dir + "/contents0.der", "-content",
                    dir + "/range0", "-CAfile", peers + "/root.pem", "-purpose", "any", "-out", "/dev/null"});
    EXPECT_EQ(cms.exitCode, 0) << cms.output.toStdString();
    // /Contents holds the bare token and not a whole time-stamp response, hence -token_in.
    const signtest::Command ts =
        signtest::run("openssl", {"ts", "-verify", "-data", dir + "/range1", "-in", dir + "/contents1.der",
                                  "-token_in", "-CAfile", peers + "/root.pem"});
    EXPECT_EQ(ts.exitCode, 0) << ts.output.toStdString();
    // The signature time stamp inside the container.
    const signtest::Command parsed = signtest::run(
        "openssl", {"cms", "-cmsout", "-print", "-inform", "DER", "-in", dir + "/contents0.der"});
    EXPECT_TRUE(parsed.output.contains("id-smime-aa-timeStampToken")) << parsed.output.toStdString();

    const QString report = signtest::pdfsig(s.output, peers + "/root.pem");
    // poppler validates the CAdES signature; the document time stamp (checked with openssl above)
    // it lists as a signature over the whole file.
    EXPECT_EQ(report.count("Signature is Valid"), 1) << report.toStdString();
    EXPECT_TRUE(report.contains("Certificate is Trusted")) << report.toStdString();
    EXPECT_TRUE(report.contains("Signature Field Name: Signature-2: Document timestamp"))
        << report.toStdString();
    EXPECT_EQ(report.count("Total document signed"), 1) << report.toStdString();

    // The document security store carries the chain, the first CA's CRL and the OCSP answer.
    EXPECT_TRUE(QString::fromLatin1(signedBytes).contains(QRegularExpression("/CRLs\\[\\d+ 0 R ")));
    EXPECT_TRUE(QString::fromLatin1(signedBytes).contains(QRegularExpression("/OCSPs\\[\\d+ 0 R ")));
    // The CRL has to stand in the file byte for byte as it was served; the search works because
    // the stream is not compressed.
    EXPECT_TRUE(signedBytes.contains(testenv::readFile(peers + "/root.crl")));
}

INSTANTIATE_TEST_SUITE_P(
    Documents, SignedDocuments,
    ::testing::Values(DocumentCase{"plain.pdf", "signer-rsa"}, DocumentCase{"plain.pdf", "signer-ec"},
                      DocumentCase{"objstreams.pdf", "signer-rsa"}, DocumentCase{"nested.pdf", "signer-ec"},
                      DocumentCase{"acroform.pdf", "signer-rsa"},
                      DocumentCase{"indirectform.pdf", "signer-ec"},
                      DocumentCase{"united.pdf", "signer-rsa"}),
    [](const auto& info) {
        // Dots and hyphens are not allowed in test names: "plain.pdf" with "signer-rsa" gives
        // "plainpdf_signerrsa".
        return QString("%1_%2").arg(info.param.file, info.param.key).remove('.').remove('-').toStdString();
    });

// The second signing takes the first one's output as its input, so its update must carry on the
// fields, the security store and the cross-reference chain that the signer itself wrote.
TEST(DocumentSigning, SignsAnAlreadySignedDocumentAgain) {
    useTsa(true);
    Peers::instance().setTsaMode("good");
    const QString input = copyDocument("acroform.pdf", "resign");
    signtest::SoftwareCard card(QStringLiteral("signer-rsa"));
    const Signing first = sign(input, card, [](auto& a) { a.accept(); });
    ASSERT_FALSE(first.output.isEmpty()) << first.messages.toStdString();
    const Signing second = sign(first.output, card, [](auto& a) { a.accept(); });
    ASSERT_FALSE(second.output.isEmpty()) << second.messages.toStdString();
    EXPECT_TRUE(second.output.endsWith("acroform_signed_signed.pdf"));
    const QByteArray bytes = testenv::readFile(second.output);
    EXPECT_TRUE(bytes.startsWith(testenv::readFile(first.output)));
    // The number counts earlier signatures but not document time stamps. The first signing used 1
    // and 2; the second finds one signature and so uses 2 and 3. The text after the number keeps
    // the two fields with a 2 apart.
    EXPECT_TRUE(bytes.contains("/T(Signature-2: Testi \\304ij\\344 \\(RSA\\))"));
    EXPECT_TRUE(bytes.contains("/T(Signature-3: Document timestamp)"));
    EXPECT_EQ(signtest::run("qpdf", {"--check", second.output}).exitCode, 0);
    const QString report = signtest::pdfsig(second.output, Peers::instance().dir + "/root.pem");
    // Both signatures must stay valid after the later updates, but only the newest time stamp can
    // cover the whole file.
    EXPECT_EQ(report.count("Signature is Valid"), 2) << report.toStdString();
    EXPECT_EQ(report.count("Total document signed"), 1) << report.toStdString();

    // A third signing of the first output: the name taken moves on.
    const Signing third = sign(first.output, card, [](auto& a) { a.accept(); });
    EXPECT_TRUE(third.output.endsWith("acroform_signed_signed (1).pdf")) << third.output.toStdString();
}

TEST(DocumentSigning, WithoutTsaNoTimeStampIsAsked) {
    useTsa(false);
    // Emptied first, so that anything in it afterwards was asked during this test.
    testenv::writeFile(Peers::instance().dir + "/tsa-queries", "");
    const QString input = copyDocument("plain.pdf", "notsa");
    signtest::SoftwareCard card(QStringLiteral("signer-ec"));
    const Signing s = sign(input, card, [](auto& a) { a.accept(); });
    ASSERT_FALSE(s.output.isEmpty()) << s.messages.toStdString();
    const auto fields = signtest::signatureFields(s.output);
    ASSERT_EQ(fields.size(), 1);
    EXPECT_TRUE(testenv::readFile(Peers::instance().dir + "/tsa-queries").isEmpty());
    // The container carries no signature time stamp: its signer has no unsigned attributes.
    const QString dir = testenv::freshFolder(QStringLiteral("notsa-verify"));
    testenv::writeFile(dir + "/contents.der", fields[0].contents);
    const signtest::Command parsed = signtest::run(
        "openssl", {"cms", "-cmsout", "-print", "-inform", "DER", "-in", dir + "/contents.der"});
    EXPECT_EQ(parsed.exitCode, 0) << parsed.output.toStdString();
    // A signature time stamp is kept among the unsigned attributes, so their absence shows that
    // none was put in.
    EXPECT_TRUE(parsed.output.contains(QRegularExpression("unsignedAttrs:\\s*<ABSENT>")))
        << parsed.output.toStdString();
    EXPECT_FALSE(parsed.output.contains("timeStampToken")) << parsed.output.toStdString();
    const QString report = signtest::pdfsig(s.output, Peers::instance().dir + "/root.pem");
    EXPECT_EQ(report.count("Signature is Valid"), 1) << report.toStdString();
}

// One way for a signing to end without a file, with what the user sees. Several switches can be
// combined, but each case below uses just what its message needs.
struct FailureCase {
    const char* name;
    const char* file;
    const char* tsaMode; // nullptr: no TSA
    const char* key;
    bool cardFails;
    bool hideCrl;
    // A question cancelled here ends the signing; the dialog with the final message is answered
    // separately.
    QList<bool> confirmations; // answers to the questions, in order
    // A %1 stands for the path of the input.
    const char* message;
};

class SigningFailures : public ::testing::TestWithParam<FailureCase> {};

TEST_P(SigningFailures, LeaveNoOutput) {
    const FailureCase& c = GetParam();
    useTsa(c.tsaMode != nullptr);
    Peers::instance().setTsaMode(c.tsaMode != nullptr ? c.tsaMode : "good");
    const QString crl = Peers::instance().dir + "/root.crl";
    // The CRL server's file is moved away only for the signing. It is shared by all tests, so it
    // is put back right after sign(), before any check.
    if (c.hideCrl) {
        QFile::rename(crl, crl + ".hidden");
    }
    const QString input =
        copyDocument(c.file, QStringLiteral("fail-%1").arg(c.name),
                     QString::fromLatin1(c.file) == "noextension" ? "noextension" : QString());
    // Only the name is unusual in this case: a sound PDF under a name without a suffix, so that
    // the refusal can come from the name alone.
    if (QString::fromLatin1(c.file) == "noextension") {
        QFile::copy(signtest::documents() + "/plain.pdf", input);
    }
    const QByteArray original = testenv::readFile(input);
    signtest::SoftwareCard card(QString::fromLatin1(c.key));
    card.failSigning = c.cardFails;
    const Signing s = sign(
        input, card,
        [&](testenv::DialogAnswerer& a) {
            // First the answers to the questions in their order, then one accept for the error
            // message that ends every case.
            for (bool confirm : c.confirmations) {
                confirm ? a.accept() : a.cancel();
            }
            a.accept();
        },
        c.tsaMode != nullptr);
    if (c.hideCrl) {
        QFile::rename(crl + ".hidden", crl);
    }
    QString message = QString::fromLatin1(c.message);
    // QString::arg() prints a warning when there is no place marker, so it is called only where
    // the text has one.
    if (message.contains("%1")) {
        message = message.arg(input);
    }
    EXPECT_TRUE(s.messages.contains(message)) << s.messages.toStdString();
    expectUnchangedAndOnlyInput(s, original);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SigningFailures,
    ::testing::Values(
        FailureCase{"encrypted",
                    "encrypted.pdf",
                    nullptr,
                    "signer-rsa",
                    false,
                    false,
                    {},
                    "%1 is encrypted and cannot be signed"},
        FailureCase{"damaged", "damaged.pdf", nullptr, "signer-rsa", false, false, {}, "%1 is damaged"},
        FailureCase{"noextension",
                    "noextension",
                    nullptr,
                    "signer-rsa",
                    false,
                    false,
                    {},
                    "Unable to parse file name %1"},
        FailureCase{"revoked",
                    "plain.pdf",
                    nullptr,
                    "signer-revoked",
                    false,
                    false,
                    {},
                    "The signing certificate has been revoked"},
        FailureCase{"nocrl",
                    "plain.pdf",
                    nullptr,
                    "signer-rsa",
                    false,
                    true,
                    {false},
                    "Error in fetching revocation information: user cancelled operation"},
        FailureCase{
            "card", "plain.pdf", nullptr, "signer-rsa", true, false, {}, "Error in creating signature"},
        FailureCase{"otherimprint",
                    "plain.pdf",
                    "other-imprint",
                    "signer-rsa",
                    false,
                    false,
                    {false},
                    "Error in creating signature: user cancelled operation"},
        FailureCase{"tsadown",
                    "plain.pdf",
                    "not-found",
                    "signer-ec",
                    false,
                    false,
                    {false},
                    "Error in creating signature: user cancelled operation"}),
    [](const auto& info) { return std::string(info.param.name); });

struct RefusalCase {
    const char* file;
    const char* message;
};

class CorpusRefusals : public ::testing::TestWithParam<RefusalCase> {};

// Documents that cannot be signed as they stand are refused with the cause, before the card is
// asked for anything and without a file left behind.
TEST_P(CorpusRefusals, NameTheCauseBeforeAnyCardOperation) {
    useTsa(false);
    const QString file = QString::fromLatin1(GetParam().file);
    const QString folder = testenv::freshFolder(QStringLiteral("refused-%1").arg(file));
    // An ASSERT, since a document that could not be placed would be refused for a reason of its
    // own.
    ASSERT_TRUE(signtest::placeDocument(signtest::corpus() + "/" + file, folder));
    const QString input = folder + "/" + file;
    signtest::SoftwareCard card(QStringLiteral("signer-rsa"));
    const Signing s = sign(input, card, [](auto& a) { a.accept(); });
    EXPECT_TRUE(s.messages.contains(QString::fromLatin1(GetParam().message).arg(input)))
        << s.messages.toStdString();
    // The cause has to be found while reading the document: a user should not be asked for a card
    // and a PIN for a file that cannot be signed.
    EXPECT_EQ(card.selections, 0);
    EXPECT_TRUE(s.output.isEmpty());
    EXPECT_EQ(s.entries, QStringList{file});
}

INSTANTIATE_TEST_SUITE_P(
    Documents, CorpusRefusals,
    ::testing::Values(
        RefusalCase{"certified.pdf",
                    "%1 is certified by a signature that allows no changes: it cannot be signed"},
        RefusalCase{"userpassword.pdf", "%1 is encrypted and cannot be signed"},
        RefusalCase{"headeroffset.pdf", "%1 has data before its PDF header and cannot be signed"},
        RefusalCase{"huge.pdf", "%1 is larger than 900 MB and cannot be signed"}),
    [](const auto& info) { return QString(info.param.file).remove(".pdf").toStdString(); });

// A file whose reads fail from a given offset on, as a failing disk makes them.
class FailingFile : public QFile {
public:
    FailingFile(const QString& path, qint64 failFrom) : QFile(path), failFrom_(failFrom) {}

protected:
    qint64 readData(char* data, qint64 maxSize) override {
        // Any read that would pass the limit fails whole, with -1 as QIODevice expects for an
        // error. With a limit of 999, 99 bytes from 900 still come through, 100 do not; with a
        // limit of 0 every read of at least one byte fails.
        return pos() + maxSize > failFrom_ ? -1 : QFile::readData(data, maxSize);
    }

private:
    qint64 failFrom_;
};

// Reads the signed bytes back through such a file: the first range fails, or only the second.
class FailingReadBack : public DocumentSigner {
public:
    explicit FailingReadBack(bool secondRange) : secondRange_(secondRange) {}

protected:
    // Replaces the way the signer opens its own output to compute the digest; all else runs as in
    // production.
    std::unique_ptr<QIODevice> openForReadBack(const QString& path) const override {
        // The size is taken at this moment, with the update already written. One less than it
        // makes only reads that touch the last byte fail, and that byte lies in the second range.
        auto file = std::make_unique<FailingFile>(path, secondRange_ ? QFileInfo(path).size() - 1 : 0);
        // Unbuffered, because a buffered device asks for larger blocks than the caller wants, and
        // a read in the first range could then hit a limit meant for the second.
        return file->open(QIODevice::ReadOnly | QIODevice::Unbuffered) ? std::move(file) : nullptr;
    }

private:
    bool secondRange_;
};

TEST(DocumentSigning, AReadErrorInTheSignedBytesEndsTheSigning) {
    useTsa(false);
    for (const bool secondRange : {false, true}) {
        SCOPED_TRACE(secondRange ? "second range" : "first range");
        const QString input = copyDocument("plain.pdf", secondRange ? "readback-second" : "readback-first");
        const QByteArray original = testenv::readFile(input);
        signtest::SoftwareCard card(QStringLiteral("signer-rsa"));
        testenv::DialogAnswerer answers;
        answers.accept();
        // sign() makes a plain DocumentSigner, so the steps are written out here to use the
        // failing one.
        FailingReadBack signer(secondRange);
        signer.signPdf(&card, input, 0);
        const Signing s{input, signer.lastOutput(), messagesOf(answers), folderEntries(input)};
        // outputPath() is asked again after the signing. It gives the same name only if the
        // unfinished output was removed; otherwise it would answer with "(1)" and the text would
        // not match.
        EXPECT_TRUE(s.messages.contains("Error in reading " + DocumentSigner::outputPath(input, 0)))
            << s.messages.toStdString();
        EXPECT_TRUE(card.lastDescription.isEmpty()) << "nothing went to the card";
        expectUnchangedAndOnlyInput(s, original);
    }
}

// Both sources fail and the user goes on each time, so the result is a signature with neither
// revocation data nor any time stamp.
TEST(DocumentSigning, ContinuingWithoutRevocationDataOrTimeStamp) {
    useTsa(true);
    Peers::instance().setTsaMode("rejection");
    const QString crl = Peers::instance().dir + "/root.crl";
    QFile::rename(crl, crl + ".hidden");
    const QString input = copyDocument("acroform.pdf", "continue");
    signtest::SoftwareCard card(QStringLiteral("signer-rsa"));
    // In order: go on without revocation data, go on without a time stamp, close the final
    // message.
    const Signing s = sign(input, card, [](auto& a) { a.accept().accept().accept(); });
    QFile::rename(crl + ".hidden", crl);
    Peers::instance().setTsaMode("good");
    ASSERT_FALSE(s.output.isEmpty()) << s.messages.toStdString();
    EXPECT_TRUE(s.messages.contains("Unable to retrieve revocation information")) << s.messages.toStdString();
    EXPECT_TRUE(s.messages.contains("did not return a timestamp token")) << s.messages.toStdString();
    const QByteArray bytes = testenv::readFile(s.output);
    EXPECT_TRUE(bytes.contains("<</CRLs[]/OCSPs[]/Certs["))
        << "only the chain and the carried-over certificate";
    // Three new certificates, each with a blank after it, then the one that acroform.pdf already
    // carried, which closes the array without a blank.
    EXPECT_TRUE(
        QString::fromLatin1(bytes).contains(QRegularExpression("/Certs\\[(\\d+ 0 R ){3}\\d+ 0 R\\]>>")));
    // The rejected signature time stamp also rules out the document time stamp, so the signature's
    // field is the only one.
    EXPECT_EQ(signtest::signatureFields(s.output).size(), 1)
        << "no document time stamp without a signature one";
    EXPECT_EQ(signtest::run("qpdf", {"--check", s.output}).exitCode, 0);
}

} // namespace signing_test

namespace signing_test {

// The update's cross-reference entries point at its objects whatever the served revocation data
// holds: here a CRL followed by the text that opens the next object of the update.
TEST(DocumentSigning, CrossReferenceEntriesPointAtTheWrittenObjects) {
    useTsa(false);
    const QString input = copyDocument("plain.pdf", "xref-offsets");
    // Read only for highestObject, which tells the numbers that the update will use.
    PdfSigningInput read;
    ASSERT_EQ(DocumentSigner::readDocument(input, read), DocumentSigner::ReadResult::Ok);
    const QString crl = Peers::instance().dir + "/root.crl";
    const QByteArray original = testenv::readFile(crl);
    // With the chain of three, the object after the CRL has the number highestObject + 9, as 18
    // follows from 9 in the UpdateTexts test. The appended text therefore equals a real object
    // header of this update.
    testenv::writeFile(crl, original + "\n" + QByteArray::number(read.highestObject + 9) + " 0 obj\n");
    signtest::SoftwareCard card(QStringLiteral("signer-rsa"));
    // One accept is enough: the bytes behind the CRL do not make it unusable, so no question about
    // missing revocation data comes up.
    const Signing s = sign(input, card, [](auto& a) { a.accept(); });
    testenv::writeFile(crl, original);
    ASSERT_FALSE(s.output.isEmpty()) << s.messages.toStdString();
    // Parses the file through its cross-reference table, so an entry leading into the CRL's data
    // would show up here.
    const signtest::Command check = signtest::run("qpdf", {"--check", s.output});
    EXPECT_EQ(check.exitCode, 0) << check.output.toStdString();
    const QString report = signtest::pdfsig(s.output, Peers::instance().dir + "/root.pem");
    EXPECT_EQ(report.count("Signature is Valid"), 1) << report.toStdString();
}

} // namespace signing_test

namespace signing_test {

// A CRL answer of 300 MiB, its length declared or not, and a CRL still arriving when the wait for
// it ends are no revocation data: the user is asked, and the answer is never held whole.
TEST(RevocationFetches, AnAnswerPastTheCapOrTheDeadlineIsNoData) {
    useTsa(false);
    // 32 MiB, about a tenth of the answer. It leaves room for ordinary growth during a signing,
    // but an answer of 300 MiB held in memory goes far beyond it.
    constexpr qint64 kAllowedGrowth = 32 << 20;
    signtest::SoftwareCard card(QStringLiteral("signer-rsa"));
    for (const char* mode : {"huge", "huge-declared", "slow"}) {
        SCOPED_TRACE(mode);
        // The test service takes its behaviour from this file. It is removed right after the
        // signing, before the checks, so later tests get the ordinary CRL.
        testenv::writeFile(Peers::instance().dir + "/crl-mode", mode);
        const QString input = copyDocument("plain.pdf", QStringLiteral("crl-%1").arg(mode));
        // The peak only ever rises, so without a reset an earlier test's or mode's peak would hide
        // the growth measured here.
        ASSERT_TRUE(testenv::resetPeakResident());
        const qint64 before = testenv::peakResident();
        // Cancel answers the question about missing revocation data, accept closes the error
        // message that follows.
        const Signing s = sign(input, card, [](auto& a) { a.cancel().accept(); });
        const qint64 growth = testenv::peakResident() - before;
        QFile::remove(Peers::instance().dir + "/crl-mode");
        std::cout << "peak resident growth with the " << mode << " CRL answer: " << (growth >> 10)
                  << " KiB\n";
        EXPECT_TRUE(s.messages.contains("Unable to retrieve revocation information"))
            << s.messages.toStdString();
        EXPECT_TRUE(s.messages.contains("Error in fetching revocation information: user cancelled operation"))
            << s.messages.toStdString();
        EXPECT_TRUE(s.output.isEmpty());
        EXPECT_LT(growth, kAllowedGrowth);
    }
}

} // namespace signing_test

namespace signing_test {

// An OCSP answer counts only when the first CA signed it, or a responder that CA certified for
// OCSP signing; anyone can send "revoked" over plain http.
TEST(OcspAnswers, OnlyTheIssuersOwnOrDelegatedSignatureCounts) {
    const QString peers = Peers::instance().dir;
    const QString dir = testenv::freshFolder(QStringLiteral("ocsp-answers"));
    const auto openssl = [](const QStringList& arguments) {
        const signtest::Command done = signtest::run("openssl", arguments);
        EXPECT_EQ(done.exitCode, 0) << done.output.toStdString();
    };
    // A self-signed certificate that claims the right to sign OCSP answers. Only the missing link
    // to the issuing CA tells it from a real responder, so the check cannot rest on the extension
    // alone.
    openssl({"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", dir + "/forged.key", "-out",
             dir + "/forged.pem", "-subj", "/C=FI/O=Velmora Signing Test/CN=Signing Test CA", "-addext",
             "extendedKeyUsage=OCSPSigning"});
    // "Unusable" is kept apart from "Good" and "Revoked": an answer that fails the check must
    // neither block a signer nor vouch for one.
    const struct {
        const char* name;
        const char* signer; // the responder's certificate and key
        const char* certificate;
        // When false, the answer carries no certificate. The issuer's own signature can still be
        // checked, as the issuer is passed in, but a delegated responder's key is then unknown.
        bool withCertificates;
        bool damaged; // the signature's last byte changed
        DocumentSigner::OcspVerdict verdict;
    } cases[] = {
        {"delegated", "ocsp", "signer-revoked", true, false, DocumentSigner::OcspVerdict::Revoked},
        {"delegated good", "ocsp", "signer-rsa", true, false, DocumentSigner::OcspVerdict::Good},
        {"issuer", "int", "signer-revoked", false, false, DocumentSigner::OcspVerdict::Revoked},
        {"issuer, damaged", "int", "signer-revoked", false, true, DocumentSigner::OcspVerdict::Unusable},
        {"forged responder", "forged", "signer-revoked", true, false, DocumentSigner::OcspVerdict::Unusable},
        {"not for OCSP", "signer-ec", "signer-revoked", true, false, DocumentSigner::OcspVerdict::Unusable},
        {"delegated, not sent", "ocsp", "signer-revoked", false, false,
         DocumentSigner::OcspVerdict::Unusable},
    };
    const auto certificate = [](const QString& path) {
        const QByteArray pem = testenv::readFile(path);
        // The BIO reads the array's memory without copying it, so "pem" has to outlive it; being
        // declared first, it is destroyed last.
        scs::BioPtr bio(BIO_new_mem_buf(pem.constData(), int(pem.size())));
        return scs::X509Ptr(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
    };
    const scs::X509Ptr issuer = certificate(peers + "/int.pem");
    for (const auto& c : cases) {
        const QString folder = QString::fromLatin1(c.signer) == "forged" ? dir : peers;
        const QString request = dir + "/request.der";
        const QString response = dir + "/response.der";
        // checkOcspResponse() gets only the answer and two certificates, so there is no request
        // against which a nonce could be compared.
        openssl({"ocsp", "-issuer", peers + "/int.pem", "-cert", peers + "/" + c.certificate + ".pem",
                 "-no_nonce", "-reqout", request});
        // openssl acts as the responder: index.txt says which certificates are revoked, and
        // -rsigner picks who signs the answer, whether entitled or not.
        QStringList answer{"ocsp",
                           "-index",
                           peers + "/index.txt",
                           "-CA",
                           peers + "/int.pem",
                           "-rsigner",
                           folder + "/" + c.signer + ".pem",
                           "-rkey",
                           folder + "/" + c.signer + ".key",
                           "-reqin",
                           request,
                           "-respout",
                           response};
        if (!c.withCertificates) {
            answer << "-resp_no_certs";
        }
        openssl(answer);
        QByteArray der = testenv::readFile(response);
        ASSERT_FALSE(der.isEmpty()) << c.name;
        if (c.damaged) {
            // Without certificates the signature is the last element of the answer, so flipping
            // the lowest bit of the last byte damages it and leaves the DER structure readable.
            // With certificates attached the byte would belong to one of those.
            der[der.size() - 1] = char(der[der.size() - 1] ^ 0x01);
        }
        const scs::X509Ptr subject = certificate(peers + "/" + c.certificate + ".pem");
        // The certificate asked about and its issuer are both passed, so the answer must fit that
        // pair and not merely be well signed.
        EXPECT_EQ(DocumentSigner::checkOcspResponse(der, subject.get(), issuer.get()), c.verdict) << c.name;
    }
}

} // namespace signing_test
