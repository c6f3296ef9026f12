/*
 * Gathers a diagnostics report and runs the login and signature tests, writing into two texts its
 * methods share: resultText for short messages to the user, exResultText for the details. A report
 * or test first checks running_, sets it, clears both texts, fills them section by section and
 * hands them over together through emitResults. The tests sign with the register number that
 * certificateChoice stores, so a choice has to come first; without one a test ends false with
 * little more than its heading. The browser section reads the registry through small helpers that
 * answer with an empty string or list when something is absent.
 */
#include "dialogs/diagnosticshelper.h"

#include "Card/cardapdu.h"
#include "Card/cardbuffer.h"
#include "Card/certificatequery.h"
#include "Card/pcsccontext.h"
#include "core/dialogs/dialogrunners.h"
#include "core/messagelogger.h"
#include "core/scexception.h"
#include "core/settings.h"
#include "core/systeminfo.h"
#include "core/versionnumber.h"
#include "core/windowsintegration.h"
#include "dialogs/selfconnectiontester.h"
#include "platform/networktools.h"
#include "platform/registry.h"
#include "server/certificatemanager.h"
#include "server/drivermessage.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QFuture>
#include <QHostAddress>
#include <QHostInfo>
#include <QLocale>
#include <QProcess>
#include <QScopedValueRollback>
#include <QSettings>
#include <QSslCertificate>
#include <QThreadPool>
#include <QUrl>

#include <cstring>
#include <memory>

namespace {

// Given to each of the three tool runs in networkTrace separately, so it does not bound the trace
// as a whole: the waits can add up to about 90 seconds.
constexpr int kCommandWaitMs = 30000;
// Given to each port test. Ports are tested one after another, so three silent ports can hold up
// the report for about 6 seconds.
constexpr int kPortTestTimeoutMs = 2000;

// Turns the enum values from the settings into the plain int set that CertificateQuery is built
// with. Duplicates collapse in the set.
QSet<int> excludedCardTypes() {
    QSet<int> types;
    for (const CardType type : Settings::instance()->excludedCardTypes()) {
        types.insert(int(type));
    }
    return types;
}

// The registry stand-in's root and sub path of a full path; false for an unknown root.
// HKEY_CLASSES_ROOT is the local machine's software classes, as the URL schemes are written.
bool splitRoot(const QString& root, winapi::HKEY& key, QString& prefix) {
    // The first two roots leave prefix untouched, so the caller must pass it in empty. For an
    // unknown root neither output is written.
    if (root == QLatin1String("HKEY_CURRENT_USER")) {
        key = winapi::HKEY_CURRENT_USER;
    } else if (root == QLatin1String("HKEY_LOCAL_MACHINE")) {
        key = winapi::HKEY_LOCAL_MACHINE;
    } else if (root == QLatin1String("HKEY_CLASSES_ROOT")) {
        key = winapi::HKEY_LOCAL_MACHINE;
        prefix = QStringLiteral("SOFTWARE\\Classes");
    } else {
        return false;
    }
    return true;
}

// An open key of the stand-in, closed on scope exit.
class OpenKey {
public:
    // Takes a path already split at its backslashes, root name first. The parts
    // {HKEY_CLASSES_ROOT, abc, shell} open SOFTWARE\Classes\abc\shell under the local machine;
    // {HKEY_CURRENT_USER, Software} opens Software. An empty list, an unknown root or a failed
    // open leaves the handle null, which callers must check because the constructor reports
    // nothing.
    explicit OpenKey(const QStringList& parts) {
        winapi::HKEY root = nullptr;
        QString path;
        if (parts.isEmpty() || !splitRoot(parts.first(), root, path)) {
            return;
        }
        for (qsizetype i = 1; i < parts.size(); ++i) {
            // A backslash goes in only when something precedes it, so a path under a root without
            // prefix does not start with one.
            path += (path.isEmpty() ? QString() : QStringLiteral("\\")) + parts[i];
        }
        if (winapi::RegOpenKeyExW(root, reinterpret_cast<const winapi::WCHAR*>(path.utf16()), 0,
                                  winapi::KEY_READ, &key_) != winapi::LSTATUS(winapi::ERROR_SUCCESS)) {
            // The destructor closes whatever is not null, so a failed open must not leave a value
            // behind here.
            key_ = nullptr;
        }
    }
    ~OpenKey() {
        if (key_ != nullptr) {
            winapi::RegCloseKey(key_);
        }
    }
    // A copy would hold the same handle and close it a second time.
    OpenKey(const OpenKey&) = delete;
    OpenKey& operator=(const OpenKey&) = delete;

    winapi::HKEY handle() const { return key_; }

    // Lists the direct subkey names, one level deep. A key that could not be opened gives an empty
    // list, the same as a key without subkeys.
    QStringList children() const {
        QStringList names;
        if (key_ == nullptr) {
            return names;
        }
        for (winapi::DWORD index = 0;; ++index) {
            winapi::DWORD size = 0;
            // Each index takes two calls. The first passes no buffer and expects ERROR_MORE_DATA
            // along with the needed length in size; any other answer, such as the one after the
            // last subkey, ends the loop and keeps the names found so far.
            if (winapi::RegEnumKeyExW(key_, index, nullptr, &size) !=
                winapi::LSTATUS(winapi::ERROR_MORE_DATA)) {
                break;
            }
            std::u16string name(size, u'\0');
            if (winapi::RegEnumKeyExW(key_, index, name.data(), &size) !=
                winapi::LSTATUS(winapi::ERROR_SUCCESS)) {
                break;
            }
            // The second call has rewritten size, and that value, not the buffer's length, decides
            // how many characters belong to the name.
            names.append(QString::fromUtf16(name.data(), qsizetype(size)));
        }
        return names;
    }

private:
    winapi::HKEY key_ = nullptr;
};

// Two lower-case digits per byte without separators: the bytes 0x0A 0xFF become "0aff", and empty
// input gives an empty string.
QString lowerHex(const QByteArray& bytes) {
    return QString::fromLatin1(bytes.toHex());
}

} // namespace

// cardBuffer and certificateManager are used later without a null check, so they must be valid and
// outlive this object. tray and commandInterface may be null; the methods that need them check
// first.
DiagnosticsHelper::DiagnosticsHelper(TrayServerAccess* tray, CardBuffer* cardBuffer,
                                     CertificateManager* certificateManager,
                                     CardTestEntries* commandInterface)
    : tray_(tray), cardBuffer_(cardBuffer), certificateManager_(certificateManager),
      commandInterface_(commandInterface) {
    // Host name and resolver are read once, here. A later edit of the settings file does not reach
    // an existing helper.
    const QSettings user(Settings::instance()->userSettingsFileName(), QSettings::IniFormat);
    serviceHostName_ = user.value(QStringLiteral("ServiceHostName"), QStringLiteral("localhost")).toString();
    publicResolver_ = user.value(QStringLiteral("PublicDnsResolver"), QStringLiteral("1.1.1.1")).toString();
}

DiagnosticsHelper::~DiagnosticsHelper() = default;

void DiagnosticsHelper::emitResults() {
    emit sendResults(resultText.toPlainText(), exResultText.toPlainText());
}

// Tells whether a report or test is in progress and logs the refusal under the name given in what.
// It does not set running_ itself; a caller that is let through has to do that.
bool DiagnosticsHelper::refuseWhileRunning(const char* what) {
    if (running_) {
        logs::debug(QStringLiteral("Diagnostics: %1 not started, the diagnostics are still running")
                        .arg(QLatin1String(what)));
    }
    return running_;
}

void DiagnosticsHelper::runDiagnostics() {
    if (refuseWhileRunning("report")) {
        return;
    }
    // Resets running_ on every way out, including an exception from one of the sections. Without
    // that, one failed report would block all later reports and tests of this helper.
    const QScopedValueRollback<bool> running(running_, true);
    resultText.clear();
    exResultText.clear();
    versionInfo();
    readersAndCardsInfo();
    checkServiceDns();
    httpsCertificateInfo();
    openPortsInfo();
    urlProtocolInfo();
    osInfo();
    browserInfo();
    networkTrace();
    // The sections write to resultText only for findings meant for the summary, so an empty text
    // here becomes a plain OK. Lines that went to exResultText alone, such as a failed nslookup,
    // do not change that.
    if (resultText.toPlainText().isEmpty()) {
        resultText.append(tr("OK"));
    }
    emitResults();
}

// Compares the running version with the latest one known to the settings; no request goes out from
// here. The two summary messages are independent, so an outdated version whose update check time
// is missing yields both.
void DiagnosticsHelper::versionInfo() {
    Settings* settings = Settings::instance();
    const VersionNumber current = VersionNumber::current();
    exResultText.append(QStringLiteral("Velmora ID version: ") + current.toString());
    exResultText.append(QStringLiteral("Available for update: ") + settings->latestVersion().toString());
    const QDateTime checked = settings->releaseCheckTime();
    // An invalid time means that no check is recorded. The line then keeps its label with nothing
    // after it, and the summary asks the user to check.
    exResultText.append(
        QStringLiteral("Version checked: ") +
        (checked.isValid() ? checked.toString(QStringLiteral("yyyy-MM-dd hh:mm")) : QString()));
    if (current < settings->latestVersion()) {
        resultText.append(tr("Velmora ID update is available."));
    }
    if (!checked.isValid()) {
        resultText.append(
            tr("Velmora ID updates have never been checked. Please check for updates by clicking update."));
    }
    // The empty line separates this section from the next one; the other sections end the same
    // way.
    exResultText.append(QString());
}

// Lists what the card buffer holds and warns about certificates that have expired or will within
// six months. An SCException ends the listing, but entries already written stay in the report.
void DiagnosticsHelper::readersAndCardsInfo() {
    exResultText.append(QStringLiteral("Available readers and cards:"));
    try {
        const QList<BufferedCardPointer> cards = cardBuffer_->cardsFromBuffer();
        int counted = 0;
        const QDateTime now = QDateTime::currentDateTime();
        for (const BufferedCardPointer& card : cards) {
            exResultText.append(QStringLiteral("Reader: ") + card->readerName());
            exResultText.append(QStringLiteral("Serial: ") + lowerHex(card->serialNumber()));
            exResultText.append(QStringLiteral("Manufacturer: ") + card->manufacturer());
            exResultText.append(QStringLiteral("Version: ") + lowerHex(card->version()));
            exResultText.append(QStringLiteral("Label: ") + card->label());
            exResultText.append(QStringLiteral("CertName: ") + card->subjectName());
            exResultText.append(QStringLiteral("IssuerName: ") + card->issuerName());
            exResultText.append(QStringLiteral("NFCSerial: ") + lowerHex(card->uid()));
            // Only entries with a certificate at (0, 0) count as cards. An expired one counts as
            // well, because the expiry is looked at after the increment, so it brings an expiry
            // message and not "No smart cards found".
            if (card->hasValidCertificate(0, 0)) {
                ++counted;
                const CardCertificate certificate = card->certificateAt(0, 0);
                const QDateTime expiry = certificate.certificate().expiryDate();
                const QString longDate = QLocale::system().toString(expiry.date(), QLocale::LongFormat);
                if (expiry < now) {
                    exResultText.append(QStringLiteral("Expired: ") +
                                        expiry.toString(QStringLiteral("yyyy-MM-dd")));
                    resultText.append(tr("Card ") + certificate.subjectName + tr(" certificate expired ") +
                                      longDate);
                } else {
                    // Near expiry adds a warning but does not replace the "Valid until" line. With
                    // today at 1 January, a certificate ending on 1 March gets both, one ending on
                    // 1 December only the line, and one that ended yesterday only the expired
                    // texts.
                    if (expiry < now.addMonths(6)) {
                        resultText.append(tr("Card ") + certificate.subjectName +
                                          tr(" certificate will expire ") + longDate + QStringLiteral("."));
                    }
                    exResultText.append(QStringLiteral("Valid until: ") +
                                        expiry.toString(QStringLiteral("yyyy-MM-dd")));
                }
            }
            exResultText.append(QString());
        }
        // An empty buffer is reported as missing readers. The counter is then zero too, so the
        // summary also says that no cards were found.
        if (cards.isEmpty()) {
            resultText.append(tr("No smart card readers found"));
            exResultText.append(QString());
        }
        if (counted == 0) {
            resultText.append(tr("No smart cards found"));
            exResultText.append(QString());
        }
    } catch (const SCException& e) {
        exResultText.append(QStringLiteral("Exception in checking readers: %1 OS error:%2")
                                .arg(int(e.code()))
                                .arg(e.detail()));
        resultText.append(tr("Error in reading smart cards"));
        exResultText.append(QString());
    }
}

// Looks the service host up and expects the loopback address among the answers. The lookup blocks
// this thread until it is done.
void DiagnosticsHelper::checkServiceDns() {
    const QHostInfo info = QHostInfo::fromName(serviceHostName_);
    exResultText.append(QStringLiteral("DNS query ") + serviceHostName_ + QStringLiteral(":"));
    bool loopback = false;
    for (const QHostAddress& address : info.addresses()) {
        exResultText.append(address.toString());
        // The comparison is on the exact text, and one match among several addresses is enough. A
        // host that resolves only to ::1 counts as an error, as does a failed lookup, which leaves
        // the address list empty.
        loopback = loopback || address.toString() == QLatin1String("127.0.0.1");
    }
    if (!loopback) {
        resultText.append(serviceHostName_ + tr(" dns resolve error"));
    }
    exResultText.append(QString());
}

void DiagnosticsHelper::httpsCertificateInfo() {
    exResultText.append(QStringLiteral("Velmora ID HTTPS certificate:"));
    const QSslCertificate certificate = certificateManager_->currentBundle().certificate;
    // Everything below reads the certificate, so without one the section ends here, after its
    // separator line.
    if (certificate.isNull()) {
        resultText.append(tr("Velmora ID certificate not found"));
        exResultText.append(QString());
        return;
    }
    exResultText.append(QStringLiteral("Using certificate: ") +
                        certificateManager_->currentBundleInfo().fileName);
    // A failing thumbprint costs only its own line; expiry and chain are still reported.
    try {
        exResultText.append(QStringLiteral("Thumbprint: ") + CertificateManager::thumbprint(certificate));
    } catch (const std::exception&) {
        exResultText.append(QStringLiteral("Error in thumbprint calculation."));
    }
    const QDateTime expiry = certificate.expiryDate();
    const QDateTime now = QDateTime::currentDateTime();
    const QString expiryText = expiry.toString(QStringLiteral("yyyy-MM-dd"));
    if (expiry < now) {
        exResultText.append(QStringLiteral("Expired: ") + expiryText);
        resultText.append(tr("Velmora ID certificate expired on ") + expiryText + QStringLiteral(". ") +
                          tr("Update this software."));
    } else {
        // Works like the card expiry: a certificate with three months left gets the summary
        // warning and the "Valid until" line, an expired one neither of them.
        if (expiry < now.addMonths(6)) {
            resultText.append(tr("Velmora ID certificate will expire on ") + expiryText +
                              QStringLiteral(". ") + tr("Update this software soon."));
        }
        exResultText.append(QStringLiteral("Valid until: ") + expiryText);
    }
    QSslCertificate leaf;
    QList<QSslCertificate> chain;
    QList<QSslError> errors;
    // Fills chain as well as answering yes or no. The chain is printed below whichever answer
    // came, so a failed verification still shows the certificates that were found.
    if (certificateManager_->verifyBundleChain(true, &leaf, &chain, &errors)) {
        exResultText.append(QStringLiteral("Certificate chain of HTTPS certificate is trusted."));
    } else {
        exResultText.append(QStringLiteral(
            "ERROR: Certificate chain of HTTPS certificate is not trusted or cannot be verified."));
    }
    exResultText.append(QStringLiteral("Certificate chain of HTTPS certificate: "));
    for (const QSslCertificate& link : chain) {
        const QStringList names = link.subjectInfo(QSslCertificate::CommonName);
        if (!names.isEmpty()) {
            exResultText.append(QStringLiteral("> ") + names.first());
        }
    }
    // The last certificate's issuer is added because it need not be in the chain itself. A leaf
    // and an intermediate issued by a root print three names: leaf, intermediate, root.
    if (!chain.isEmpty()) {
        const QStringList issuers = chain.last().issuerInfo(QSslCertificate::CommonName);
        if (!issuers.isEmpty()) {
            exResultText.append(QStringLiteral("> ") + issuers.first());
        }
    }
    exResultText.append(QString());
}

// Connects to each open port of the command server in turn and notes whether it answered. The
// event loop runs during the wait, so other slots can be called in the middle of the report;
// running_ keeps a second report or test from starting then.
void DiagnosticsHelper::openPortsInfo() {
    exResultText.append(QStringLiteral("Velmora ID open HTTPS ports:"));
    try {
        SelfConnectionTester tester(serviceHostName_);
        // Without a tray the list is empty, and the summary then says that no ports are open.
        const QList<std::uint16_t> ports =
            tray_ != nullptr ? tray_->commandServerPorts() : QList<std::uint16_t>();
        const QList<std::uint16_t>& defaults = Settings::instance()->httpServerPorts();
        bool anyDefault = false;
        for (const std::uint16_t port : ports) {
            const bool isDefault = defaults.contains(port);
            anyDefault = anyDefault || isDefault;
            // A stored call with a promise on the global pool, the same as QtConcurrent's.
            QPromise<bool> promise;
            QFuture<bool> task = promise.future();
            promise.start();
            // The task holds promise and tester by reference, and both live in this method. The
            // wait below must therefore not be cut short, for example by a break or an early
            // return, while the task is still running.
            QThreadPool::globalInstance()->start([&promise, &tester, port] {
                tester.testPort(promise, kPortTestTimeoutMs, int(port));
                promise.finish();
            });
            // The command server under test answers on this thread.
            while (!task.isFinished()) {
                // Waiting without handling events would keep the server from answering, and the
                // test would run into its timeout even on a working port.
                QCoreApplication::processEvents();
            }
            // A task can finish without having stored a result. The count is checked first because
            // result() may only be read when there is one; no result counts as a failed
            // connection.
            const bool answered = task.resultCount() > 0 && task.result();
            exResultText.append(QStringLiteral("%1 port: %2 connection %3")
                                    .arg(isDefault ? QStringLiteral("default") : QStringLiteral("random"))
                                    .arg(port)
                                    .arg(answered ? QStringLiteral("succeeded") : QStringLiteral("failed")));
        }
        // The summary depends on which ports are open, not on whether the connections worked. Open
        // ports that are all outside the default list give the first message, an empty list gives
        // the second, and one default port among them gives none.
        if (!ports.isEmpty() && !anyDefault) {
            resultText.append(tr("Velmora ID has no default ports open. Use login from menu."));
        } else if (ports.isEmpty()) {
            resultText.append(tr("Velmora ID has no ports open."));
        }
    } catch (const std::exception&) {
        exResultText.append(QStringLiteral("Error while trying to get port information!"));
    }
    exResultText.append(QString());
}

// Reports whether the two URL schemes are registered. A missing registration shows up only in the
// details, not in the summary.
void DiagnosticsHelper::urlProtocolInfo() {
    exResultText.append(QString());
    exResultText.append(QStringLiteral("Protocols: "));
    WindowsIntegration& integration = WindowsIntegration::instance();
    const auto state = [](bool registered) {
        return registered ? QStringLiteral("registered") : QStringLiteral("not registered");
    };
    exResultText.append(QStringLiteral("Protocol lumosmartcard:// is ") +
                        state(integration.isLaunchProtocolRegistered()));
    exResultText.append(QStringLiteral("Protocol lumosmartcardpost:// is ") +
                        state(integration.isPostProtocolRegistered()));
    exResultText.append(QString());
}

void DiagnosticsHelper::osInfo() {
    exResultText.append(QStringLiteral("OS Information: ") + getOSType() + QStringLiteral(", ") +
                        getOSVersion() + QStringLiteral(", ") + getOSVersionCode());
    exResultText.append(QString());
}

// Walks down from the root and looks for each part among the subkeys of the level above. For
// HKEY_CURRENT_USER\Software\Mozilla it finds Software under the root, then Mozilla under
// Software. Names must match exactly, including upper and lower case, and an empty part, as from a
// trailing backslash, is not found.
bool DiagnosticsHelper::registryKeyExists(const QString& path) {
    const QStringList parts = path.split(u'\\', Qt::KeepEmptyParts);
    QStringList current{parts.first()};
    for (qsizetype i = 1; i < parts.size(); ++i) {
        const OpenKey key(current);
        if (key.handle() == nullptr || !key.children().contains(parts[i], Qt::CaseSensitive)) {
            return false;
        }
        current.append(parts[i]);
    }
    winapi::HKEY root = nullptr;
    QString prefix;
    // Decides the case of a bare root name, for which the loop does not run. With more parts the
    // root has already been opened by then, so the answer is true.
    return splitRoot(parts.first(), root, prefix);
}

QStringList DiagnosticsHelper::registrySubkeys(const QString& path) {
    if (!registryKeyExists(path)) {
        return {};
    }
    return OpenKey(path.split(u'\\', Qt::KeepEmptyParts)).children();
}

// Reads one value as text; the name "." stands for the key's default value. A missing key, a
// missing value, a type not handled below and a value that is itself empty all look alike to the
// caller: an empty string.
QString DiagnosticsHelper::registryValue(const QString& path, const QString& name) {
    if (!registryKeyExists(path)) {
        return {};
    }
    const OpenKey key(path.split(u'\\', Qt::KeepEmptyParts));
    if (key.handle() == nullptr) {
        return {};
    }
    const QString valueName = name == QLatin1String(".") ? QString() : name;
    const auto* wideName = reinterpret_cast<const winapi::WCHAR*>(valueName.utf16());
    winapi::DWORD type = 0;
    winapi::DWORD size = 0;
    // The first query passes no buffer and only learns the size in bytes, which the buffer for the
    // second query is then made from.
    if (winapi::RegQueryValueExW(key.handle(), wideName, nullptr, &type, nullptr, &size) !=
        winapi::LSTATUS(winapi::ERROR_SUCCESS)) {
        return {};
    }
    QByteArray data(qsizetype(size), '\0');
    if (winapi::RegQueryValueExW(key.handle(), wideName, nullptr, &type,
                                 reinterpret_cast<winapi::BYTE*>(data.data()),
                                 &size) != winapi::LSTATUS(winapi::ERROR_SUCCESS)) {
        return {};
    }
    if (type == winapi::REG_SZ || type == winapi::REG_EXPAND_SZ) {
        // The size counts bytes, two per character, and may include the terminator. "ab" stored
        // with its terminator has 6 bytes, gives 3 characters and is cut back to 2. Variables in a
        // REG_EXPAND_SZ text are not expanded.
        QString text =
            QString::fromUtf16(reinterpret_cast<const char16_t*>(data.constData()), data.size() / 2);
        while (text.endsWith(QChar(u'\0'))) {
            text.chop(1);
        }
        return text;
    }
    if (type == winapi::REG_DWORD && data.size() == 4) {
        // Copying the bytes avoids reading a number through a pointer that may not be aligned for
        // it. The result is decimal text.
        quint32 value = 0;
        std::memcpy(&value, data.constData(), 4);
        return QString::number(value);
    }
    return {};
}

void DiagnosticsHelper::browserInfo() {
    exResultText.append(QStringLiteral("Default browser:"));
    const QString startMenu = registryValue(
        QStringLiteral("HKEY_CURRENT_USER\\Software\\Clients\\StartMenuInternet"), QStringLiteral("."));
    if (!startMenu.isEmpty()) {
        exResultText.append(startMenu);
    }
    const QString progId = registryValue(
        QStringLiteral(
            "HKEY_CURRENT_"
            "USER\\SOFTWARE\\Microsoft\\Windows\\Shell\\Associations\\UrlAssociations\\https\\UserChoice"),
        QStringLiteral("Progid"));
    // The program id becomes part of the registry paths below, so they are only read when there is
    // one.
    if (!progId.isEmpty()) {
        exResultText.append(QStringLiteral("Progid: ") + progId);
        exResultText.append(QStringLiteral("FriendlyTypeName: ") +
                            registryValue(QStringLiteral("HKEY_CLASSES_ROOT\\") + progId,
                                          QStringLiteral("FriendlyTypeName")));
        exResultText.append(QStringLiteral("Command: ") +
                            registryValue(QStringLiteral("HKEY_CLASSES_ROOT\\") + progId +
                                              QStringLiteral("\\shell\\open\\command"),
                                          QStringLiteral(".")));
    }
    exResultText.append(QString());
    exResultText.append(QStringLiteral("Installed browsers:"));
    QStringList browsers =
        registrySubkeys(QStringLiteral("HKEY_LOCAL_MACHINE\\SOFTWARE\\Clients\\StartMenuInternet"));
    // Browsers can be registered for the machine or for the user. The machine's list comes first,
    // and a name present in both is printed once.
    for (const QString& name :
         registrySubkeys(QStringLiteral("HKEY_CURRENT_USER\\Software\\Clients\\StartMenuInternet"))) {
        if (!browsers.contains(name, Qt::CaseSensitive)) {
            browsers.append(name);
        }
    }
    for (const QString& name : browsers) {
        exResultText.append(name);
    }
    exResultText.append(QString());

    exResultText.append(QStringLiteral("Installed browsers versions:"));
    const QString ieKey = QStringLiteral("HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Internet Explorer");
    QString ie = registryValue(ieKey, QStringLiteral("svcVersion"));
    if (ie.isEmpty()) {
        ie = registryValue(ieKey, QStringLiteral("Version"));
    }
    bool ieNumber = false;
    const int ieVersion = ie.toInt(&ieNumber, 10);
    if (ieNumber && ieVersion > 0) {
        exResultText.append(QStringLiteral("IE: ") + ie);
    }

    const QString uninstall =
        QStringLiteral("HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall");
    QString firefox = registryValue(QStringLiteral("HKEY_CURRENT_USER\\Software\\Mozilla\\Mozilla Firefox"),
                                    QStringLiteral("CurrentVersion"));
    if (firefox.isEmpty()) {
        // The uninstall entries carry the version in the key name, so they are searched by prefix.
        // The search goes on past matches without a DisplayVersion and stops at the first that has
        // one.
        for (const QString& name : registrySubkeys(uninstall)) {
            if (name.startsWith(QLatin1String("Mozilla Firefox"), Qt::CaseSensitive)) {
                firefox =
                    registryValue(uninstall + QStringLiteral("\\") + name, QStringLiteral("DisplayVersion"));
                if (!firefox.isEmpty()) {
                    break;
                }
            }
        }
    }
    if (!firefox.isEmpty()) {
        exResultText.append(QStringLiteral("FF: ") + firefox);
    }

    QString chrome =
        registryValue(uninstall + QStringLiteral("\\Google Chrome"), QStringLiteral("DisplayVersion"));
    if (chrome.isEmpty()) {
        chrome = registryValue(QStringLiteral("HKEY_CURRENT_USER\\Software\\Google\\Chrome\\BLBeacon"),
                               QStringLiteral("Version"));
    }
    if (!chrome.isEmpty()) {
        exResultText.append(QStringLiteral("Chrome: ") + chrome);
    }

    for (const QString& name : registrySubkeys(QStringLiteral(
             "HKEY_CLASSES_ROOT\\Local Settings\\Software\\Microsoft\\Windows\\CurrentVersion\\"
             "AppModel\\PackageRepository\\Packages"))) {
        if (!name.startsWith(QLatin1String("Microsoft.MicrosoftEdge_"))) {
            continue;
        }
        const QStringList parts = name.split(u'_', Qt::KeepEmptyParts);
        if (parts.size() > 2 && !parts[1].isEmpty()) {
            exResultText.append(QStringLiteral("Edge: ") + parts[1]);
            break;
        }
    }

    const QString vivaldi = registryValue(QStringLiteral("HKEY_CURRENT_USER\\Software\\Vivaldi\\BLBeacon"),
                                          QStringLiteral("version"));
    if (!vivaldi.isEmpty()) {
        exResultText.append(QStringLiteral("Vivaldi: ") + vivaldi);
    }
    exResultText.append(QString());
}

// Runs the lookup with the default resolver, the lookup with the public one, and the route trace,
// all through one QProcess and each blocking until it returns. Both lookups share a try block, so
// a failure of the first skips the second; the trace has its own and runs in either case.
void DiagnosticsHelper::networkTrace() {
    QProcess process;
    try {
        exResultText.append(QStringLiteral("nslookup ") + serviceHostName_ + QStringLiteral(":"));
        exResultText.append(
            nettools::runTool(process, nettools::nameLookup(serviceHostName_), kCommandWaitMs));
        exResultText.append(QString());
        exResultText.append(QStringLiteral("nslookup ") + serviceHostName_ + QStringLiteral(" ") +
                            publicResolver_ + QStringLiteral(":"));
        exResultText.append(nettools::runTool(
            process, nettools::nameLookupAt(serviceHostName_, publicResolver_), kCommandWaitMs));
    } catch (const nettools::ToolError& e) {
        exResultText.append(QStringLiteral("nslookup failed"));
        exResultText.append(e.text());
    }
    exResultText.append(QString());
    exResultText.append(QStringLiteral("tracert ") + serviceHostName_ + QStringLiteral(":"));
    try {
        exResultText.append(
            nettools::runTool(process, nettools::routeTrace(serviceHostName_), kCommandWaitMs));
    } catch (const nettools::ToolError& e) {
        exResultText.append(QStringLiteral("tracert failed."));
        exResultText.append(e.text());
    }
}

// Finds the cards that match the query, asks the user if there are several, and announces the
// chosen certificate. With no match or a cancelled choice no signal is sent and the earlier
// register number stays in force.
void DiagnosticsHelper::certificateChoice() {
    try {
        PcscContext context;
        cardBuffer_->updateCardCertificates(0, 0);
        Settings* settings = Settings::instance();
        const CertificateQuery query(0, registerNumber_, {}, 2, excludedCardTypes(),
                                     settings->excludedReaders());
        const QList<BufferedCardPointer> cards = cardBuffer_->findCards(context.handle(), query);
        if (cards.isEmpty()) {
            return;
        }
        BufferedCardPointer chosen = cards.first();
        if (cards.size() > 1) {
            QStringList names;
            // The names keep the order of cards, because the row the dialog returns is used as an
            // index into that list.
            for (const BufferedCardPointer& card : cards) {
                names.append(card->certificateAt(0, 0).subjectName);
            }
            const int row = runSelectDialog(tr("Select certificate:"), names, 30);
            if (row < 0 || row >= cards.size()) {
                return;
            }
            chosen = cards.at(row);
        }
        const CardCertificate certificate = chosen->certificateAt(0, 0);
        // Stored before the signal, so a slot that starts a test at once already works with the
        // new card. The next call of this method also builds its query with this number.
        registerNumber_ = certificate.serialNumber();
        emit sendCardCertificate(certificate);
    } catch (const SCException&) {
        // No card, a cancelled or timed-out choice or a PC/SC failure: nothing is chosen.
    }
}

void DiagnosticsHelper::openTestSite() {
    if (tray_ == nullptr) {
        return;
    }
    // The tray puts the actual port in place of {PORT}. An empty answer means there is no address
    // to open, and no browser is started.
    const QString address = tray_->replacePortPlaceholder(QStringLiteral("https://") + serviceHostName_ +
                                                          QStringLiteral(":{PORT}"));
    if (address.isEmpty()) {
        return;
    }
    logs::log(QStringLiteral("Opening default browser with url:") + address, MessageLogger::Information);
    QDesktopServices::openUrl(QUrl(address));
}

bool DiagnosticsHelper::signatureTest() {
    return runCardTest(true);
}

bool DiagnosticsHelper::loginTest() {
    return runCardTest(false);
}

// Shared body of both tests: signs with the chosen card and the selected hash algorithm, and
// returns true only when the answer carries error code 0. Logging is forced on for the duration so
// that the log shows the whole exchange.
bool DiagnosticsHelper::runCardTest(bool signature) {
    if (refuseWhileRunning(signature ? "signature test" : "login test")) {
        return false;
    }
    const QScopedValueRollback<bool> running(running_, true);
    resultText.clear();
    exResultText.clear();
    Settings* settings = Settings::instance();
    // The three switches are saved before any of them is changed, since the user's own choice has
    // to come back after the test.
    const bool allowLogging = settings->allowLogging();
    const bool debugLog = settings->debugLog();
    const bool apduLogging = apduLoggingEnabled;
    settings->setAllowLogging(true);
    settings->setDebugLog(true);
    apduLoggingEnabled = true;

    exResultText.append(QString());
    exResultText.append(signature ? QStringLiteral("Signature test results:")
                                  : QStringLiteral("Login test results:"));
    logs::log(signature ? QStringLiteral("------------------- Starting signature test ------------------")
                        : QStringLiteral("------------------- Starting Login test ------------------"),
              MessageLogger::Information);
    bool result = false;
    try {
        logs::log((signature ? QStringLiteral("Test signature %1 with registernumber: %2")
                             : QStringLiteral("Test login %1 with registernumber: %2"))
                      .arg(testHashAlgorithmName, registerNumber_),
                  MessageLogger::Information);
        if (!registerNumber_.isEmpty() && commandInterface_ != nullptr) {
            // The pointer takes over the returned message and frees it on every way out of the
            // block, including an exception.
            const std::unique_ptr<DriverMessage> answer(
                signature
                    ? commandInterface_->signForSignatureTest(registerNumber_, QStringLiteral("test"),
                                                              testHashAlgorithm)
                    : commandInterface_->signForLoginTest(registerNumber_, QString(), testHashAlgorithm));
            // A missing answer is treated like a card that was not found, so the failure branch
            // always has a code to print.
            const int code = answer ? answer->ErrorCode : int(SCException::NoCardFound);
            if (code != 0) {
                if (signature) {
                    exResultText.append(QStringLiteral("%1 Signature test failed with errorcode: %2")
                                            .arg(testHashAlgorithmName)
                                            .arg(code));
                    logs::log(QStringLiteral("Signature test failed with errorcode: ") +
                                  QString::number(code),
                              MessageLogger::Error);
                } else {
                    const QString text = QStringLiteral("%1 Login test failed with errorcode: %2")
                                             .arg(testHashAlgorithmName)
                                             .arg(code);
                    exResultText.append(text);
                    logs::log(text, MessageLogger::Error);
                }
            } else {
                result = true;
                exResultText.append(signature
                                        ? QStringLiteral("%1 Signature test OK").arg(testHashAlgorithmName)
                                        : QStringLiteral("%1 Login test OK").arg(testHashAlgorithmName));
                // "succesfully" is the intended spelling of this text; keep it.
                logs::log(signature
                              ? QStringLiteral("%1 Signature tested succesfully").arg(testHashAlgorithmName)
                              : QStringLiteral("%1 Login tested succesfully").arg(testHashAlgorithmName),
                          MessageLogger::Information);
            }
        }
    } catch (const std::exception&) {
        // Needed because the exception may come after result was set to true, from writing or
        // logging the success text.
        result = false;
        const QString text = signature ? QStringLiteral("Signature test failed with exception")
                                       : QStringLiteral("Login test failed with exception");
        (signature ? resultText : exResultText).append(text);
        logs::log(text, MessageLogger::Error);
    }
    logs::log(signature ? QStringLiteral("------------------- Signature test ended ------------------")
                        : QStringLiteral("------------------- Login test ended ------------------"),
              MessageLogger::Information);
    // Put back only after the closing log line, which would otherwise be lost for a user who has
    // logging switched off. The catch above lets a failed test reach this point too.
    apduLoggingEnabled = apduLogging;
    settings->setAllowLogging(allowLogging);
    settings->setDebugLog(debugLog);
    emitResults();
    return result;
}
