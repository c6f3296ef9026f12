/*
 * Starts the Python services that the signing tests talk to, signs with key files in place of a
 * card, and reads the signed PDFs back through qpdf and pdfsig. The first use of Peers::instance()
 * starts the process and fixes its folder and ports; a SoftwareCard then takes its key and
 * certificates from that folder. A card PKI has to be registered before that first use, because
 * the arguments are put together once, in the constructor. Test documents come from the shared
 * folder if one is set, else from a script run once per program.
 */
#include "signingpeers.h"

#include "Card/signingcardselection.h"
#include "core/scsexception.h"
#include "support/testenvironment.h"

// qpdf's headers read this macro, so it has to stand before the first of them; 4 leaves out the
// old PointerHolder type.
#define POINTERHOLDER_TRANSITION 4
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFAcroFormDocumentHelper.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcessEnvironment>

#include <openssl/pem.h>

#include <unistd.h>

#include <gtest/gtest.h>

namespace signtest {

namespace {

QString dataDir() {
    return qEnvironmentVariable("VELMORA_TEST_DATA");
}

QString scripts() {
    // The integration tests share this folder's scripts.
    const QString own = dataDir() + QStringLiteral("/services.py");
    // With the data folder /t/integration/data and no services.py in it, the result is
    // /t/signing/data: two levels up, then down into the signing tests.
    return QFile::exists(own) ? dataDir()
                              : QDir::cleanPath(dataDir() + QStringLiteral("/../../signing/data"));
}

// A folder (pki, documents) that ctest's fixture desktop_signing_data made once for every test
// program of the run, in VELMORA_SIGNING_DATA; empty outside ctest, where the program makes its own.
QString madeOnce(const char* name) {
    const QString root = qEnvironmentVariable("VELMORA_SIGNING_DATA");
    if (root.isEmpty()) {
        // Empty tells the caller to make the data itself; it is not an error.
        return QString();
    }
    const QString folder = root + QLatin1Char('/') + QLatin1String(name);
    // EXPECT, because ASSERT cannot be used in a function that returns a value. The path is
    // returned even if the folder is missing, so later steps fail as well.
    EXPECT_TRUE(QFileInfo(folder).isDir())
        << folder.toStdString() << " is missing: the ctest fixture desktop_signing_data makes it";
    return folder;
}

struct CardPki {
    QString folder;
    int crlPort = 0;
    int ocspPort = 0;
};

// Holds what serveCardPki() stores until the Peers constructor reads it. An empty folder means
// that no card PKI was registered.
CardPki& cardPki() {
    static CardPki pki;
    return pki;
}

} // namespace

// Only stores the values. Once instance() has run, a call here changes nothing, as the process
// already has its arguments.
void Peers::serveCardPki(const QString& pki, int crlPort, int ocspPort) {
    cardPki() = CardPki{pki, crlPort, ocspPort};
}

// The constructor runs at the first call only. A start that failed is not tried again: the ports
// stay 0 for the rest of the program.
Peers& Peers::instance() {
    static Peers peers;
    return peers;
}

Peers::Peers() {
    dir = testenv::freshFolder(QStringLiteral("signing-peers"));
    // The script's error output goes straight to the test's own, so standard output carries just
    // the answer that is parsed below.
    process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QStringList arguments{scripts() + QStringLiteral("/services.py"), dir};
    // The keys and certificates made once; services.py serves a copy of its own.
    const QString pki = madeOnce("pki");
    if (!pki.isEmpty()) {
        arguments << QStringLiteral("--pki") << pki;
    }
    if (!cardPki().folder.isEmpty()) {
        arguments << QStringLiteral("--card-pki") << cardPki().folder << QStringLiteral("--http-port")
                  << QString::number(cardPki().crlPort) << QStringLiteral("--ocsp-port")
                  << QString::number(cardPki().ocspPort);
    }
    // The 280 s allowed for the first output cover both fixed ports, 2 x 120 s, with 40 s left for
    // the start itself.
    process_.start(QStringLiteral("python3"), arguments);
    // Fixed ports taken by someone else are waited for (up to 120 s each).
    if (!process_.waitForStarted(10000) || !process_.waitForReadyRead(280000)) {
        ADD_FAILURE() << "services.py did not start";
        return;
    }
    // An answer of "READY 40001 40002" gives httpPort 40001 and ocspPort 40002; any other word
    // count or first word leaves both at 0.
    const QList<QByteArray> words = process_.readLine().trimmed().split(' ');
    if (words.size() != 3 || words[0] != "READY") {
        ADD_FAILURE() << "services.py: unexpected answer";
        return;
    }
    httpPort = words[1].toInt();
    ocspPort = words[2].toInt();
}

Peers::~Peers() {
    // The end of its standard input comes first, and terminate only if the process is still there
    // after 5 s. Program exit is thus held up by 10 s at most.
    process_.closeWriteChannel();
    if (!process_.waitForFinished(5000)) {
        process_.terminate();
        process_.waitForFinished(5000);
    }
}

// The mode is passed through a file in the peers' folder, so no restart is needed. All tests of a
// program share that folder: a mode set by one test is still there for the next.
void Peers::setTsaMode(const char* mode) const {
    testenv::writeFile(dir + QStringLiteral("/tsa-mode"), QByteArray(mode));
}

namespace {

// Only read or copied by the tests, so every program may share the ones made once.
QString madeDocuments(const char* name, const char* script) {
    const QString shared = madeOnce(name);
    if (!shared.isEmpty()) {
        return shared;
    }
    const QString out = testenv::freshFolder(QString::fromLatin1(name));
    const Command made = run(QStringLiteral("python3"), {scripts() + QLatin1Char('/') + script, out});
    // A failed script is reported with its output, but the folder is returned all the same.
    EXPECT_EQ(made.exitCode, 0) << made.output.toStdString();
    return out;
}

} // namespace

QString documents() {
    // The static keeps the folder, so the script runs at most once per program, however many tests
    // ask.
    static const QString folder = madeDocuments("documents", "makepdfs.py");
    return folder;
}

QString corpus() {
    static const QString folder = madeDocuments("corpus", "makecorpus.py");
    return folder;
}

bool placeDocument(const QString& document, const QString& folder) {
    const QString target = folder + QLatin1Char('/') + QFileInfo(document).fileName();
    // Both names of a hard link share one content, so a test that writes to the target would
    // change the shared document too. Neither link nor QFile::copy replaces an existing target: a
    // name already taken gives false.
    return ::link(QFile::encodeName(document).constData(), QFile::encodeName(target).constData()) == 0 ||
           QFile::copy(document, target);
}

// A file that cannot be opened, or is shorter than the prefix, gives false; an empty prefix gives
// true.
bool startsWithFile(const QString& file, const QString& prefix) {
    QFile whole(file);
    QFile start(prefix);
    if (!whole.open(QIODevice::ReadOnly) || !start.open(QIODevice::ReadOnly) || whole.size() < start.size()) {
        return false;
    }
    while (!start.atEnd()) {
        // Compared in blocks of 1 MiB, so large files are not held in memory whole: a prefix of
        // 2.5 MiB takes three rounds.
        const QByteArray expected = start.read(1 << 20);
        if (whole.read(expected.size()) != expected) {
            return false;
        }
    }
    return true;
}

// The name picks the files: signer-rsa reads signer-rsa.key here and signer-rsa.der at each
// selection. The first card made also starts the peers.
SoftwareCard::SoftwareCard(const QString& name) : name_(name) {
    QFile file(Peers::instance().dir + QStringLiteral("/%1.key").arg(name));
    file.open(QIODevice::ReadOnly);
    const QByteArray pem = file.readAll();
    // The BIO reads from pem's own bytes without copying them, so pem has to outlive it.
    scs::BioPtr bio(BIO_new_mem_buf(pem.constData(), int(pem.size())));
    key_.reset(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr));
}

void SoftwareCard::selectScsCertificate(const SCSSelector&, int, CardCertificate& signer,
                                        CardCertificate& firstCa, CardCertificate& secondCa, const QString&,
                                        SigningCardSelection& selection) {
    ++selections;
    const QString dir = Peers::instance().dir;
    signer.setCertificateDer(testenv::readFile(dir + QStringLiteral("/%1.der").arg(name_)));
    firstCa.setCertificateDer(testenv::readFile(dir + QStringLiteral("/int.der")));
    secondCa.setCertificateDer(testenv::readFile(dir + QStringLiteral("/root.der")));
    // A card reference that is never looked into.
    QSharedPointer<BufferedCard> card(reinterpret_cast<BufferedCard*>(new int(0)),
                                      [](BufferedCard* p) { delete reinterpret_cast<int*>(p); });
    // The RSA flag is taken from the certificate just loaded. The deleter above casts back to int
    // because the object was allocated as one; deleting it as a BufferedCard would be undefined.
    selection.assign(card, 1, signer.keyAlgorithm() == QSsl::Rsa, signer);
}

QByteArray SoftwareCard::signScsContent(const QByteArray& bytesToSign, const QString& description,
                                        QString& signatureAlgorithm, int, QCryptographicHash::Algorithm,
                                        QByteArray& signature, const QString&, const CardCertificate&,
                                        const QString&, const QSharedPointer<BufferedCard>&, int, bool rsaKey,
                                        const QString& requester, const QString&, const QByteArray&,
                                        const QByteArray&) {
    // Noted before the failure check, so a test can also look at them after a refused signing.
    lastDescription = description;
    lastRequester = requester;
    if (failSigning) {
        throw SCSException(401, QStringLiteral("User cancelled operation"));
    }
    signatureAlgorithm = rsaKey ? QStringLiteral("RSA") : QStringLiteral("ECDSA");
    scs::OpenSslPtr<EVP_MD_CTX, EVP_MD_CTX_free> context(EVP_MD_CTX_new());
    size_t length = 0;
    // The digest is SHA-256 whatever hash the caller passes: that parameter is unnamed and unused.
    EVP_DigestSignInit(context.get(), nullptr, EVP_sha256(), nullptr, key_.get());
    // Without a buffer this call only reports the largest possible length. An ECDSA signature may
    // come out shorter, for P-256 say 70 bytes of 72, hence the second resize after the real call.
    EVP_DigestSign(context.get(), nullptr, &length,
                   reinterpret_cast<const unsigned char*>(bytesToSign.constData()),
                   size_t(bytesToSign.size()));
    signature.resize(qsizetype(length));
    EVP_DigestSign(context.get(), reinterpret_cast<unsigned char*>(signature.data()), &length,
                   reinterpret_cast<const unsigned char*>(bytesToSign.constData()),
                   size_t(bytesToSign.size()));
    signature.resize(qsizetype(length));
    return signature;
}

// An exit code of -1 stands for a program that did not start, crashed or ran longer than 120 s;
// one still running is killed when process goes out of scope. The output mixes standard output and
// error.
Command run(const QString& program, const QStringList& arguments) {
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    // Nothing is ever fed on standard input: a program that reads it gets end-of-file at once
    // instead of waiting for the time-out below.
    process.closeWriteChannel();
    Command result;
    if (process.waitForFinished(120000)) {
        result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    }
    result.output = QString::fromUtf8(process.readAll());
    return result;
}

QList<SignatureField> signatureFields(const QString& pdf) {
    QList<SignatureField> fields;
    QPDF document;
    document.setSuppressWarnings(true);
    document.processFile(pdf.toUtf8().constData());
    QList<std::pair<int, SignatureField>> found;
    for (QPDFObjectHandle& object : document.getAllObjects()) {
        // Signatures are recognised by their /ByteRange and not looked up through the form, so a
        // signature dictionary that no field refers to is found too.
        if (!object.isDictionary() || !object.hasKey("/ByteRange")) {
            continue;
        }
        SignatureField field;
        QPDFObjectHandle range = object.getKey("/ByteRange");
        for (int i = 0; i < range.getArrayNItems(); ++i) {
            field.byteRange << range.getArrayItem(i).getIntValue();
        }
        QByteArray contents = QByteArray::fromStdString(object.getKey("/Contents").getStringValue());
        // The placeholder's padding is cut off by the DER length. 30 82 0A 10 announces 0x0A10 =
        // 2576 bytes after a header of 4, so 2580 are kept; 30 81 C8 keeps 3 + 200 = 203.
        if (contents.size() > 4 && quint8(contents[1]) == 0x82) {
            contents.truncate(4 + (quint8(contents[2]) << 8 | quint8(contents[3])));
        } else if (contents.size() > 3 && quint8(contents[1]) == 0x81) {
            contents.truncate(3 + quint8(contents[2]));
        }
        field.contents = contents;
        field.subFilter = QByteArray::fromStdString(object.getKey("/SubFilter").getName());
        found.append({object.getObjGen().getObj(), field});
    }
    // Sorted by object number. Only the numbers are compared, as SignatureField has no ordering of
    // its own.
    std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& entry : found) {
        fields << entry.second;
    }
    return fields;
}

QByteArray coveredBytes(const QString& pdf, const QList<qint64>& byteRange) {
    const QByteArray all = testenv::readFile(pdf);
    QByteArray covered;
    // The numbers are pairs of offset and length: 0, 100, 300, 50 gives bytes 0 to 99 and 300 to
    // 349, joined to 150 bytes.
    for (int i = 0; i + 1 < byteRange.size(); i += 2) {
        covered += all.mid(byteRange[i], byteRange[i + 1]);
    }
    return covered;
}

DocumentShape shapeOf(const QString& pdf) {
    DocumentShape shape;
    QPDF document;
    document.setSuppressWarnings(true);
    document.processFile(pdf.toUtf8().constData());
    QPDFAcroFormDocumentHelper form(document);
    for (QPDFFormFieldObjectHelper& field : form.getFormFields()) {
        shape.fields << QString::fromStdString(field.getFullyQualifiedName());
    }
    shape.pages = int(QPDFPageDocumentHelper(document).getAllPages().size());
    // Asked for last, because qpdf also collects warnings while the fields and pages above are
    // read. Suppressing them earlier only stops the printing.
    for (const QPDFExc& warning : document.getWarnings()) {
        shape.warnings << QString::fromStdString(warning.getMessageDetail());
    }
    return shape;
}

QString pdfsig(const QString& pdf, const QString& caPem) {
    const QString db = testenv::freshFolder(QStringLiteral("nssdb"));
    // The database has to exist before the CA can be added. The trust string marks it as a trusted
    // CA for TLS, mail and object signing.
    run(QStringLiteral("certutil"), {"-N", "-d", "sql:" + db, "--empty-password"});
    run(QStringLiteral("certutil"), {"-A", "-d", "sql:" + db, "-n", "testca", "-t", "CT,C,C", "-i", caPem});
    return run(QStringLiteral("pdfsig"), {"-nssdir", "sql:" + db, pdf}).output;
}

} // namespace signtest
