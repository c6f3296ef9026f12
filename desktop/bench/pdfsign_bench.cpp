// One document signing for scripts/bench-pdfsign.sh: DocumentSigner::signPdf over a PDF file with
// a software key in place of the card, on the offscreen platform, answering the signer's closing
// message box. Not a test: it checks no limits.
//
//   desktop_pdfsign_bench INPUT.pdf KEY.pem SIGNER.der CA.der ROOT.der [TSA-URL]
//
// Prints "signed OUTPUT MILLISECONDS" (the time inside signPdf) and exits 0, or prints the
// signer's messages and exits 1. Run it with a private HOME: it writes the time-stamp setting.

#include "Card/scscardaccess.h"
#include "Card/signingcardselection.h"
#include "SCSInterface/opensslptr.h"
#include "core/settings.h"
#include "signing/documentsigner.h"

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QMessageBox>
#include <QTimer>

#include <openssl/evp.h>
#include <openssl/pem.h>

#include <cstdio>
#include <stdexcept>

namespace {

QByteArray readFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Signs with a key file as the card would with its key.
class SoftwareKey : public ScsCardAccess {
public:
    SoftwareKey(const QString& key, QByteArray signer, QByteArray ca, QByteArray root)
        : signer_(std::move(signer)), ca_(std::move(ca)), root_(std::move(root)) {
        const QByteArray pem = readFile(key);
        scs::BioPtr bio(BIO_new_mem_buf(pem.constData(), int(pem.size())));
        key_.reset(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr));
    }

    bool valid() const { return bool(key_) && !signer_.isEmpty() && !ca_.isEmpty() && !root_.isEmpty(); }

    void selectScsCertificate(const SCSSelector&, int, CardCertificate& signer, CardCertificate& firstCa,
                              CardCertificate& secondCa, const QString&,
                              SigningCardSelection& selection) override {
        signer.setCertificateDer(signer_);
        firstCa.setCertificateDer(ca_);
        secondCa.setCertificateDer(root_);
        // A card reference that nothing looks into.
        QSharedPointer<BufferedCard> card(reinterpret_cast<BufferedCard*>(new int(0)),
                                          [](BufferedCard* p) { delete reinterpret_cast<int*>(p); });
        selection.assign(card, 1, signer.keyAlgorithm() == QSsl::Rsa, signer);
    }

    QByteArray signScsContent(const QByteArray& bytesToSign, const QString&, QString& signatureAlgorithm, int,
                              QCryptographicHash::Algorithm, QByteArray& signature, const QString&,
                              const CardCertificate&, const QString&, const QSharedPointer<BufferedCard>&,
                              int, bool rsaKey, const QString&, const QString&, const QByteArray&,
                              const QByteArray&) override {
        signatureAlgorithm = rsaKey ? QStringLiteral("RSA") : QStringLiteral("ECDSA");
        scs::OpenSslPtr<EVP_MD_CTX, EVP_MD_CTX_free> context(EVP_MD_CTX_new());
        size_t length = 0;
        const auto* data = reinterpret_cast<const unsigned char*>(bytesToSign.constData());
        if (EVP_DigestSignInit(context.get(), nullptr, EVP_sha256(), nullptr, key_.get()) != 1 ||
            EVP_DigestSign(context.get(), nullptr, &length, data, size_t(bytesToSign.size())) != 1) {
            throw std::runtime_error("signing failed");
        }
        signature.resize(qsizetype(length));
        if (EVP_DigestSign(context.get(), reinterpret_cast<unsigned char*>(signature.data()), &length, data,
                           size_t(bytesToSign.size())) != 1) {
            throw std::runtime_error("signing failed");
        }
        signature.resize(qsizetype(length));
        return signature;
    }

private:
    QByteArray signer_;
    QByteArray ca_;
    QByteArray root_;
    scs::EvpPkeyPtr key_;
};

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 6) {
        std::fprintf(stderr, "usage: %s INPUT.pdf KEY.pem SIGNER.der CA.der ROOT.der [TSA-URL]\n", argv[0]);
        return 2;
    }
    SoftwareKey key(args[2], readFile(args[3]), readFile(args[4]), readFile(args[5]));
    if (!key.valid()) {
        std::fprintf(stderr, "cannot read the key or the certificates\n");
        return 2;
    }
    Settings::instance()->setTimeStampServer(args.size() > 6 ? args[6] : QString());

    // The signer ends with a message box (and asks when revocation data or a time stamp is
    // missing): each one is noted and answered with its accepting button.
    QStringList messages;
    QTimer answer;
    QObject::connect(&answer, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box != nullptr && box->isVisible()) {
            messages << box->text();
            if (QAbstractButton* ok = box->button(QMessageBox::Ok)) {
                ok->click();
            } else {
                box->accept();
            }
        }
    });
    answer.start(1);
    // The tray application has its widgets warm when the user signs: a first message box, answered
    // like the others, loads what the signer's closing message would load otherwise.
    {
        QMessageBox warm(QMessageBox::Information, QStringLiteral("warm-up"), QStringLiteral("warm-up"),
                         QMessageBox::Ok);
        warm.exec();
        messages.clear();
    }

    DocumentSigner signer;
    QElapsedTimer elapsed;
    elapsed.start();
    signer.signPdf(&key, args[1], 0);
    const qint64 milliseconds = elapsed.elapsed();
    if (signer.lastOutput().isEmpty() || messages.size() != 1) {
        std::fprintf(stderr, "not signed: %s\n", qPrintable(messages.join(QStringLiteral(" | "))));
        return 1;
    }
    std::printf("signed %s %lld\n", qPrintable(signer.lastOutput()), static_cast<long long>(milliseconds));
    return 0;
}
