/*
 * Drives the simulated cards for the tests: a script inserts them and handles their logs, while
 * certificates are read from the fixture's folder. A Session first writes the mode to the global
 * Settings, then opens a context and connects the card, by its reader's name or as "Virtual".
 * Signatures are checked outside the card code by running the openssl program on files in a fresh
 * folder. Folder, script and URL come from environment variables that must be set before the tests
 * run.
 */
#include "simulatedcards.h"

#include "Card/pcsc.h"
#include "core/settings.h"
#include "support/processresult.h"
#include "support/testenvironment.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QThread>

#include <gtest/gtest.h>

#include <openssl/bn.h>
#include <openssl/ecdsa.h>

#include <stdexcept>
#include <vector>

namespace sim {

const QList<Profile>& profiles() {
    // An entry's position must equal its index: tests fetch a profile with at(index) and pass the
    // same number on as the card number.
    static const QList<Profile> list = {
        {0, "fineid-id-rsa", true, "HENKILOKORTTI", "1.2.246.517.4.1.5", 1, Key::Rsa, Key::Rsa, Key::Ec},
        {1, "fineid-id-ec", true, "HENKILOKORTTI", "1.2.246.517.4.1.7", 2, Key::Ec, Key::Ec, Key::Rsa},
        {2, "org-rsa", false, "ORGANISAATIOKORTTI", "1.2.246.517.4.2.6.1", 0, Key::Rsa, Key::Rsa,
         std::nullopt},
        {3, "org-ec", false, "ORGANISATION CARD", "1.2.246.517.4.2.4.1", 0, Key::Ec, Key::Ec, std::nullopt},
        {4, "pro-rsa3072", false, "AMMATTIKORTTI", "1.2.246.517.4.2.7.1", 0, Key::Rsa, Key::Rsa,
         std::nullopt},
        {5, "fineid-id-v30", true, "IDENTITY CARD", "1.2.246.517.4.1.4", 0, Key::Rsa, Key::Rsa, Key::Ec},
    };
    return list;
}

// The reference points into the static list and stays valid. An unknown name throws, with that
// name as the message.
const Profile& profile(const char* name) {
    for (const Profile& p : profiles()) {
        if (qstrcmp(p.name, name) == 0) {
            return p;
        }
    }
    throw std::logic_error(name);
}

QString cardEnv(const QStringList& arguments) {
    const testenv::ProgramResult result =
        testenv::runProgram(qEnvironmentVariable("CARDSIM_ENV_SCRIPT"), arguments);
    // Marks the test as failed but does not stop it; the caller still gets whatever output there
    // was.
    if (!result.failure.isEmpty()) {
        ADD_FAILURE() << "card-env.sh " << arguments.join(' ').toStdString() << ": "
                      << result.failure.toStdString();
    }
    return QString::fromUtf8(result.out);
}

QStringList apduLog(int card) {
    QStringList lines = cardEnv({"log", QString::number(card)}).split('\n', Qt::SkipEmptyParts);
    // Only a leading "ok" is the script's own answer and is dropped; the lines after it are the
    // log, oldest position kept.
    if (!lines.isEmpty() && lines.first() == QLatin1String("ok")) {
        lines.removeFirst();
    }
    return lines;
}

void resetApduLog(int card) {
    cardEnv({"reset-log", QString::number(card)});
}

// Card 3 with "auth" reads pki/card3/auth.der below CARDSIM_DIR.
QByteArray cardFile(int card, const char* name) {
    return testenv::readFile(qEnvironmentVariable("CARDSIM_DIR") +
                             QStringLiteral("/pki/card%1/%2.der").arg(card).arg(name));
}

QByteArray caFile(const char* name) {
    return testenv::readFile(qEnvironmentVariable("CARDSIM_DIR") +
                             QStringLiteral("/pki/ca/%1.der").arg(name));
}

ModeScope::ModeScope(Mode mode, int card) {
    Settings* settings = Settings::instance();
    settings->setVirtualCard(mode == Mode::Virtual);
    settings->setVirtualCardUrl(qEnvironmentVariable("CARDSIM_URL"));
    settings->setSimulatorId(QStringLiteral("card%1").arg(card));
}

// Turns off virtual mode only; the URL and the simulator id stay until the next scope overwrites
// them. Scopes must not overlap, because the first to end would switch the mode for the other too.
ModeScope::~ModeScope() {
    Settings::instance()->setVirtualCard(false);
}

std::wstring readerName(int card) {
    PcscContext context;
    DWORD length = 0;
    // The first call, without a buffer, only asks for the length that the second one needs.
    if (PCSC::listReaders(context.handle(), nullptr, nullptr, &length) != SCARD_S_SUCCESS) {
        return {};
    }
    std::vector<wchar_t> names(length);
    if (PCSC::listReaders(context.handle(), nullptr, names.data(), &length) != SCARD_S_SUCCESS) {
        return {};
    }
    const std::wstring wanted = L"Velmora Sim Reader " + std::to_wstring(card);
    // The list holds names that each end in a zero, with an empty name after the last, so each
    // step skips one name and its zero.
    for (const wchar_t* name = names.data(); *name != L'\0'; name += std::wcslen(name) + 1) {
        const std::wstring text(name);
        // A match needs the whole name or a space after it; a bare prefix would take reader 10 for
        // reader 1. No match gives an empty string.
        if (text == wanted || text.starts_with(wanted + L" ")) {
            return text;
        }
    }
    return {};
}

bool waitForCard(int card, bool present) {
    // Looked up once, before the polling, so the reader must already be listed when this is
    // called.
    const std::wstring reader = readerName(card);
    for (int attempt = 0; attempt < 150; ++attempt) {
        PcscContext context;
        winapi::SCARD_READERSTATEW state;
        state.szReader = reader.c_str();
        // With the state given as unaware and a time-out of 0, the query reports the present state
        // at once instead of waiting for a change. 150 attempts with 100 ms between them make
        // about 15 seconds.
        state.dwCurrentState = SCARD_STATE_UNAWARE;
        if (winapi::SCardGetStatusChangeW(context.handle(), 0, &state, 1) == SCARD_S_SUCCESS &&
            ((state.dwEventState & SCARD_STATE_PRESENT) != 0) == present) {
            return true;
        }
        QThread::msleep(100);
    }
    return false;
}

// All cards go in before the first wait, so pcscd can notice them side by side rather than one
// after the other.
void insertAllCards() {
    for (const Profile& p : profiles()) {
        cardEnv({"insert", QString::number(p.index)});
    }
    for (const Profile& p : profiles()) {
        EXPECT_TRUE(waitForCard(p.index, true)) << p.name;
    }
}

// The member order matters: mode_ sets the Settings before the context is opened and the card
// connects.
Session::Session(Mode mode, int card) : mode_(mode, card) {
    card_ = std::make_unique<BufferedCard>(
        mode == Mode::Virtual ? std::wstring(L"Virtual") : readerName(card), nullptr);
    card_->connect(context_.handle());
}

Session::~Session() {
    // Runs before the members are destroyed, so the context is still open while the card
    // disconnects.
    card_->disconnect();
}

namespace {

// Splits the raw signature in the middle: 96 bytes give r and s of 48 bytes each. DER stores them
// as integers, so their encoded lengths can differ from that.
QByteArray ecdsaDer(const QByteArray& raw) {
    const int half = static_cast<int>(raw.size() / 2);
    ECDSA_SIG* sig = ECDSA_SIG_new();
    BIGNUM* r = BN_bin2bn(reinterpret_cast<const unsigned char*>(raw.constData()), half, nullptr);
    BIGNUM* s = BN_bin2bn(reinterpret_cast<const unsigned char*>(raw.constData()) + half, half, nullptr);
    // The signature object owns r and s from here on, so only sig is freed below.
    ECDSA_SIG_set0(sig, r, s);
    // A null pointer makes i2d_ECDSA_SIG allocate the buffer itself, which is why it is released
    // with OPENSSL_free.
    unsigned char* der = nullptr;
    const int length = i2d_ECDSA_SIG(sig, &der);
    QByteArray result(reinterpret_cast<const char*>(der), length);
    OPENSSL_free(der);
    ECDSA_SIG_free(sig);
    return result;
}

QString run(const QStringList& arguments, const QString& outputFile = QString()) {
    QProcess process;
    if (!outputFile.isEmpty()) {
        process.setStandardOutputFile(outputFile);
    }
    // With an output file the error text stays out of it, so that the key file holds only the key.
    // Without one, both streams are merged for the failure message.
    process.setProcessChannelMode(outputFile.isEmpty() ? QProcess::MergedChannels
                                                       : QProcess::SeparateChannels);
    process.start(QStringLiteral("openssl"), arguments);
    process.waitForFinished(60000);
    if (process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0) {
        return {};
    }
    return QStringLiteral("openssl %1: ").arg(arguments.join(' ')) + process.readAll() +
           process.readAllStandardError();
}

} // namespace

QString opensslVerify(const QByteArray& certificateDer, const QByteArray& hash, const char* digest,
                      const QByteArray& signature, bool ecdsa, bool pss) {
    const QString folder = testenv::freshFolder(QStringLiteral("verify"));
    testenv::writeFile(folder + "/cert.der", certificateDer);
    testenv::writeFile(folder + "/hash.bin", hash);
    // openssl expects ECDSA signatures as DER; RSA signatures go in unchanged.
    testenv::writeFile(folder + "/sig.bin", ecdsa ? ecdsaDer(signature) : signature);
    QString failure = run({"x509", "-inform", "DER", "-in", folder + "/cert.der", "-pubkey", "-noout"},
                          folder + "/pub.pem");
    if (!failure.isEmpty()) {
        return failure;
    }
    // pkeyutl takes the input as a finished hash and does not hash it again; the digest option
    // names the algorithm it was made with.
    QStringList arguments = {"pkeyutl",
                             "-verify",
                             "-pubin",
                             "-inkey",
                             folder + "/pub.pem",
                             "-in",
                             folder + "/hash.bin",
                             "-sigfile",
                             folder + "/sig.bin",
                             "-pkeyopt",
                             QStringLiteral("digest:") + digest};
    // Without these options an RSA key is checked with PKCS #1 v1.5 padding. The automatic salt
    // length is read from the signature, so no particular length is required of the card.
    if (pss) {
        arguments << "-pkeyopt"
                  << "rsa_padding_mode:pss"
                  << "-pkeyopt"
                  << "rsa_pss_saltlen:auto";
    }
    return run(arguments);
}

} // namespace sim
