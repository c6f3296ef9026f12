#include "signingpeers.h"

#include "Card/signingcardselection.h"
#include "core/scsexception.h"
#include "support/testenvironment.h"

#define POINTERHOLDER_TRANSITION 4
#include <qpdf/QPDF.hh>

#include <QDir>
#include <QFile>
#include <QProcessEnvironment>

#include <openssl/pem.h>

#include <gtest/gtest.h>

namespace signtest {

namespace {

QString dataDir() {
    return qEnvironmentVariable("VELMORA_TEST_DATA");
}

QString scripts() {
    // The integration tests share this folder's scripts.
    const QString own = dataDir() + QStringLiteral("/services.py");
    return QFile::exists(own) ? dataDir()
                              : QDir::cleanPath(dataDir() + QStringLiteral("/../../signing/data"));
}

} // namespace

Peers& Peers::instance() {
    static Peers peers;
    return peers;
}

Peers::Peers() {
    dir = testenv::freshFolder(QStringLiteral("signing-peers"));
    process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process_.start(QStringLiteral("python3"), {scripts() + QStringLiteral("/services.py"), dir});
    if (!process_.waitForStarted(10000) || !process_.waitForReadyRead(120000)) {
        ADD_FAILURE() << "services.py did not start";
        return;
    }
    const QList<QByteArray> words = process_.readLine().trimmed().split(' ');
    if (words.size() != 3 || words[0] != "READY") {
        ADD_FAILURE() << "services.py: unexpected answer";
        return;
    }
    httpPort = words[1].toInt();
    ocspPort = words[2].toInt();
}

Peers::~Peers() {
    process_.closeWriteChannel();
    if (!process_.waitForFinished(5000)) {
        process_.terminate();
        process_.waitForFinished(5000);
    }
}

void Peers::setTsaMode(const char* mode) const {
    testenv::writeFile(dir + QStringLiteral("/tsa-mode"), QByteArray(mode));
}

QString documents() {
    static const QString folder = [] {
        const QString out = testenv::freshFolder(QStringLiteral("documents"));
        const Command made =
            run(QStringLiteral("python3"), {scripts() + QStringLiteral("/makepdfs.py"), out});
        EXPECT_EQ(made.exitCode, 0) << made.output.toStdString();
        return out;
    }();
    return folder;
}

SoftwareCard::SoftwareCard(const QString& name) : name_(name) {
    QFile file(Peers::instance().dir + QStringLiteral("/%1.key").arg(name));
    file.open(QIODevice::ReadOnly);
    const QByteArray pem = file.readAll();
    scs::BioPtr bio(BIO_new_mem_buf(pem.constData(), int(pem.size())));
    key_.reset(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr));
}

void SoftwareCard::selectScsCertificate(const SCSSelector&, int, CardCertificate& signer,
                                        CardCertificate& firstCa, CardCertificate& secondCa, const QString&,
                                        SigningCardSelection& selection) {
    const QString dir = Peers::instance().dir;
    signer.setCertificateDer(testenv::readFile(dir + QStringLiteral("/%1.der").arg(name_)));
    firstCa.setCertificateDer(testenv::readFile(dir + QStringLiteral("/int.der")));
    secondCa.setCertificateDer(testenv::readFile(dir + QStringLiteral("/root.der")));
    // A card reference that is never looked into.
    QSharedPointer<BufferedCard> card(reinterpret_cast<BufferedCard*>(new int(0)),
                                      [](BufferedCard* p) { delete reinterpret_cast<int*>(p); });
    selection.assign(card, 1, signer.keyAlgorithm() == QSsl::Rsa, signer);
}

QByteArray SoftwareCard::signScsContent(const QByteArray& bytesToSign, const QString& description,
                                        QString& signatureAlgorithm, int, QCryptographicHash::Algorithm,
                                        QByteArray& signature, const QString&, const CardCertificate&,
                                        const QString&, const QSharedPointer<BufferedCard>&, int, bool rsaKey,
                                        const QString& requester, const QString&, const QByteArray&,
                                        const QByteArray&) {
    lastDescription = description;
    lastRequester = requester;
    if (failSigning) {
        throw SCSException(401, QStringLiteral("User cancelled operation"));
    }
    signatureAlgorithm = rsaKey ? QStringLiteral("RSA") : QStringLiteral("ECDSA");
    scs::OpenSslPtr<EVP_MD_CTX, EVP_MD_CTX_free> context(EVP_MD_CTX_new());
    size_t length = 0;
    EVP_DigestSignInit(context.get(), nullptr, EVP_sha256(), nullptr, key_.get());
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

Command run(const QString& program, const QStringList& arguments) {
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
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
        if (!object.isDictionary() || !object.hasKey("/ByteRange")) {
            continue;
        }
        SignatureField field;
        QPDFObjectHandle range = object.getKey("/ByteRange");
        for (int i = 0; i < range.getArrayNItems(); ++i) {
            field.byteRange << range.getArrayItem(i).getIntValue();
        }
        QByteArray contents = QByteArray::fromStdString(object.getKey("/Contents").getStringValue());
        if (contents.size() > 4 && quint8(contents[1]) == 0x82) {
            contents.truncate(4 + (quint8(contents[2]) << 8 | quint8(contents[3])));
        } else if (contents.size() > 3 && quint8(contents[1]) == 0x81) {
            contents.truncate(3 + quint8(contents[2]));
        }
        field.contents = contents;
        field.subFilter = QByteArray::fromStdString(object.getKey("/SubFilter").getName());
        found.append({object.getObjGen().getObj(), field});
    }
    std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& entry : found) {
        fields << entry.second;
    }
    return fields;
}

QByteArray coveredBytes(const QString& pdf, const QList<qint64>& byteRange) {
    const QByteArray all = testenv::readFile(pdf);
    QByteArray covered;
    for (int i = 0; i + 1 < byteRange.size(); i += 2) {
        covered += all.mid(byteRange[i], byteRange[i + 1]);
    }
    return covered;
}

QString pdfsig(const QString& pdf, const QString& caPem, bool offline) {
    const QString db = testenv::freshFolder(QStringLiteral("nssdb"));
    run(QStringLiteral("certutil"), {"-N", "-d", "sql:" + db, "--empty-password"});
    run(QStringLiteral("certutil"), {"-A", "-d", "sql:" + db, "-n", "testca", "-t", "CT,C,C", "-i", caPem});
    QStringList arguments{"-nssdir", "sql:" + db, pdf};
    if (offline) {
        arguments.prepend("-no-ocsp");
    }
    return run(QStringLiteral("pdfsig"), arguments).output;
}

} // namespace signtest
