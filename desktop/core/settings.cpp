/*
 * Keeps the program's settings in memory, backed by a user INI file and a machine-wide one. A
 * single table of keys drives the work: load() merges the machine-wide values after a version
 * change, sets the built-in values and then reads each readable key, while resetToDefaults() and
 * applyGlobalSettings() walk the same rows to rewrite the files. Changed values go to the user
 * file through writeUser(), which skips a write that would change nothing. instance() creates the
 * shared object on first use. The excluded readers have a mutex of their own, taken wherever that
 * set is read or replaced.
 */
#include "core/settings.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QMutexLocker>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QUrl>

#include <algorithm>

// Set by the registering constructor and cleared by the destructor of that same object.
Settings* Settings::instance_ = nullptr;

namespace {

// Together with kApplication this decides the folder of the user's data, and it also locates the
// machine-wide file. Changing either text makes the program look elsewhere and miss the existing
// settings.
const QString kOrganisation = QStringLiteral("Velmora Oy");
const QString kOrganisationDomain = QStringLiteral("velmora.fi");
const QString kApplication = QStringLiteral("Velmora ID");
const QString kGlobalApplication = QStringLiteral("VelmoraIDDefaults");
const QString kUserFileName = QStringLiteral("/VelmoraID.ini");
const QString kServerAddress = QStringLiteral("https://lumo.velmora.fi/");
const QString kUpdateServerAddress = QStringLiteral("https://update.velmora.fi/");
// Marks a machine-wide LaunchCommand whose remaining text belongs under the Command key; load()
// does the redirecting.
const QString kAddLaunch = QStringLiteral("ADDLAUNCH=");

// The keys of the settings files; each is written here once.
namespace key {
// These texts are what stands in the files. After a changed spelling the stored value is no longer
// found and the built-in one applies.
constexpr char CurrentVersion[] = "CurrentVersion";
constexpr char KeepOldSettings[] = "KeepOldSettings";
constexpr char LatestVersion[] = "LatestVersion";
constexpr char ReleaseDate[] = "ReleaseDate";
constexpr char ReleaseCheckTime[] = "ReleaseCheckTime";
constexpr char Language[] = "language";
constexpr char NotifyUpdate[] = "NotifyUpdate";
constexpr char NotifyPartialConnection[] = "NotifyPartialConnection";
constexpr char ShowLogin[] = "ShowLogin";
constexpr char AllowLogging[] = "AllowLogging";
constexpr char DebugLog[] = "DebugLog";
constexpr char ErrorlogPath[] = "ErrorlogPath";
constexpr char WaitCardTimeout[] = "WaitCardTimeout";
constexpr char LoginAutoRetryCount[] = "LoginAutoRetryCount";
constexpr char CleanCertStoreOnCardRemoval[] = "CleanCertStoreOnCardRemoval";
constexpr char ExcludedReaders[] = "ExcludedReaders";
constexpr char ExcludedCardTypes[] = "ExcludedCardTypes";
constexpr char StartOnBoot[] = "startOnBoot";
constexpr char TimeStampServer[] = "timeStampServer";
constexpr char UpdateServerAddress[] = "UpdateServerAddress";
constexpr char ServerAddress[] = "ServerAddress";
constexpr char RegisterCards[] = "RegisterCards";
constexpr char InstallMoivaRoot[] = "InstallMoivaRoot";
constexpr char InstallShortcut[] = "InstallShortcut";
constexpr char LaunchCommand[] = "LaunchCommand";
constexpr char Command[] = "Command";
constexpr char HttpServerPort[] = "HttpServerPort";
constexpr char HttpServerRandomPorts[] = "HttpServerRandomPorts";
constexpr char HttpsTimeout[] = "HttpsTimeout";
constexpr char Pin1BufferTimeout[] = "Pin1BufferTimeout";
constexpr char DisableOldTLS[] = "DisableOldTLS";
constexpr char EncryptedCertificatePassword[] = "EncryptedCertificatePassword";
constexpr char ValidityPollInterval[] = "ValidityPollInterval";
constexpr char UseInClosedSystem[] = "UseInClosedSystem";
constexpr char AllowedOrigins[] = "AllowedOrigins";
} // namespace key

// One text of items separated by ",", double quotes removed, empty items dropped.
QStringList portItems(const QString& text) {
    QString cleaned = text;
    cleaned.remove('"');
    return cleaned.split(',', Qt::SkipEmptyParts);
}

// Accepts 0 to 65535 with surrounding spaces. For "abc" or "65536" it returns false and leaves
// port untouched, so callers can simply skip the item.
bool toPort(const QString& text, std::uint16_t& port) {
    bool ok = false;
    const int value = text.trimmed().toInt(&ok, 10);
    if (!ok || value < 0 || value > 65535) {
        return false;
    }
    port = std::uint16_t(value);
    return true;
}

// An empty result means: no item at all, the built-in list stays.
bool parsePorts(const QString& text, QList<std::uint16_t>& ports) {
    const QStringList items = portItems(text);
    if (items.isEmpty()) {
        return false;
    }
    // Cleared only once there is at least one item. From here the text replaces the list, and
    // invalid items are left out: "8080,abc" gives just 8080.
    ports.clear();
    for (const QString& item : items) {
        std::uint16_t port = 0;
        if (toPort(item, port)) {
            ports.append(port);
        }
    }
    return true;
}

bool parsePortRanges(const QString& text, QList<PortRange>& ranges) {
    const QStringList items = portItems(text);
    if (items.isEmpty()) {
        return false;
    }
    ranges.clear();
    for (const QString& item : items) {
        // A single number becomes a range of one port, and reversed ends are swapped:
        // "50000-49152, 8080" gives 49152 to 50000 and 8080 to 8080. An item with three parts,
        // such as "1-2-3", matches neither branch and is skipped.
        const QStringList parts = item.split('-', Qt::SkipEmptyParts);
        std::uint16_t a = 0;
        std::uint16_t b = 0;
        if (parts.size() == 1 && toPort(parts[0], a)) {
            ranges.append({a, a});
        } else if (parts.size() == 2 && toPort(parts[0], a) && toPort(parts[1], b)) {
            ranges.append({std::min(a, b), std::max(a, b)});
        }
    }
    return true;
}

bool inRange(const QString& text, int low, int high) {
    bool ok = false;
    const int value = text.toInt(&ok, 10);
    // Both ends are included. Text that is not a number, the empty text among it, is out of range.
    return ok && value >= low && value <= high;
}

QStringList sortedList(const QSet<QString>& set) {
    QStringList list(set.begin(), set.end());
    // A QSet has no fixed order; sorting gives the same set the same stored list each time.
    list.sort();
    return list;
}

const QMap<QString, CardType>& cardTypeMap() {
    // Each type has three names, and any of them may stand in a file. The keys must be upper case,
    // because cardTypeFromString() upper-cases its input before the lookup. The order of the keys
    // matters too: cardTypeToString() returns the first one that has the type.
    static const QMap<QString, CardType> map{
        {QStringLiteral("ORGANISAATIOKORTTI"), OrganisationCard},
        {QStringLiteral("ORGANISATION CARD"), OrganisationCard},
        {QStringLiteral("ORGANISATIONSKORT"), OrganisationCard},
        {QStringLiteral("AMMATTIKORTTI"), ProfessionalCard},
        {QStringLiteral("PROFESSIONAL CARD"), ProfessionalCard},
        {QStringLiteral("YRKESKORT"), ProfessionalCard},
        {QStringLiteral("HENKILOSTOKORTTI"), PersonnelCard},
        {QStringLiteral("PERSONNEL CARD"), PersonnelCard},
        {QStringLiteral("PERSONALKORT"), PersonnelCard},
        {QStringLiteral("HENKILOKORTTI"), IdentityCard},
        {QStringLiteral("IDENTITY CARD"), IdentityCard},
        {QStringLiteral("IDENTITETSKORT"), IdentityCard},
        {QStringLiteral("TOIMIJAKORTTI"), OperatorCard},
        {QStringLiteral("OPERATOR CARD"), OperatorCard},
        {QStringLiteral("AKTORSKORT"), OperatorCard},
        {QStringLiteral("EI TUETTU"), NotSupported},
        {QStringLiteral("NOT SUPPORTED"), NotSupported},
        {QString::fromUtf8("ST\u00d6DS INTE"), NotSupported},
    };
    return map;
}

// The origin (scheme, host and any port) of the partner service's address.
QStringList defaultOrigins(const QString& serverAddress) {
    const QUrl url(serverAddress);
    // An address without a scheme, such as "host.example", parses as a path with no host and gives
    // no origin at all.
    if (!url.isValid() || url.host().isEmpty()) {
        return {};
    }
    QString origin = url.scheme().toLower() + QStringLiteral("://") + url.host().toLower();
    if (url.port() != -1) {
        origin += QLatin1Char(':') + QString::number(url.port());
    }
    return {origin};
}

} // namespace

// Makes a separate object that does not become the shared instance. The parent is set afterwards
// because the delegated constructor takes none.
Settings::Settings(const QString& dataDir, QObject* parent) : Settings(dataDir, false) {
    setParent(parent);
    if (!QFileInfo::exists(globalSettingsFileName())) {
        qDebug() << "Global settings file does not exist:" << globalSettingsFileName();
    }
}

Settings::Settings(const QString& dataDir, bool registerInstance)
    : languages_{{QStringLiteral("en"), QStringLiteral("English")},
                 {QStringLiteral("fi"), QStringLiteral("suomi")},
                 {QStringLiteral("sv"), QStringLiteral("svenska")}},
      userSettings_(dataDir + kUserFileName, QSettings::IniFormat),
      globalSettings_(QSettings::IniFormat, QSettings::SystemScope, kOrganisation, kGlobalApplication),
      dataDir_(dataDir) {
    // Stored first: what loading logs reaches the logger, which reads this instance.
    if (registerInstance) {
        instance_ = this;
    }
    construct();
}

void Settings::construct() {
    // The user file can hold the encrypted certificate password: owner-only from the start.
    // Qt keeps the permissions of an existing file when it rewrites it.
    const QString userFile = dataDir_ + kUserFileName;
    // The folder has to exist first, or the file below could not be created with its restricted
    // permissions.
    QDir().mkpath(dataDir_);
    if (!QFileInfo::exists(userFile)) {
        // Creates an empty file, so that the permissions are in place before QSettings writes any
        // value to it.
        QFile file(userFile);
        if (file.open(QIODevice::WriteOnly, QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
            file.close();
        }
    } else {
        // A file that is already there is brought to the same permissions each time a Settings
        // object is made.
        QFile::setPermissions(userFile, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    }

    // Filled in before load(), which takes its fallback values from here. Members not assigned
    // here keep the values they have in Defaults.
    defaults_.language = QStringLiteral("en");
    defaults_.errorlogPath = dataDir_ + "/Error.log";
    defaults_.serverAddress = kServerAddress;
    defaults_.updateServerAddress = kUpdateServerAddress;
    // "0" is also what load() puts in place of a timeout or retry count outside its range.
    defaults_.waitCardTimeout = QStringLiteral("0");
    defaults_.loginAutoRetryCount = QStringLiteral("0");
    defaults_.httpServerPorts = {44304, 54984, 64007};
    // Both ends belong to the range, so this offers 65535 - 49152 + 1 = 16384 ports.
    defaults_.httpServerRandomPorts = {{49152, 65535}};

    load();
}

Settings::~Settings() {
    // Destroying an object that was not registered must leave the shared pointer alone.
    if (instance_ == this) {
        instance_ = nullptr;
    }
}

Settings* Settings::instance() {
    // The constructor sets the pointer before it loads, so a call arriving from within loading
    // gets the object under construction instead of making a second one.
    if (instance_ != nullptr) {
        return instance_;
    }
    // These names must be set before the folder is asked for, because Qt builds the
    // AppLocalDataLocation path from them.
    QCoreApplication::setOrganizationName(kOrganisation);
    QCoreApplication::setOrganizationDomain(kOrganisationDomain);
    QCoreApplication::setApplicationName(kApplication);
    const QString dataDir = QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation);
    auto* settings = new Settings(dataDir, true);
    // Reported once the instance exists, so the logger that this message creates finds it.
    if (!QFileInfo::exists(settings->globalSettingsFileName())) {
        qDebug() << "Global settings file does not exist:" << settings->globalSettingsFileName();
    }
    return settings;
}

QString Settings::userSettingsFileName() const {
    return userSettings_.fileName();
}

QString Settings::globalSettingsFileName() const {
    return globalSettings_.fileName();
}

void Settings::writeUser(const QString& key, const QVariant& value) {
    // The file as it is now (another writer may have changed it): when it already holds the
    // value in its written form, writing it again would only replace the file with the same
    // bytes and wait for the disk, which every start did for the values it sets.
    userSettings_.sync();
    if (userSettings_.contains(key)) {
        const QVariant stored = userSettings_.value(key);
        // A list of two or more items has an empty toString(), so two different lists would look
        // equal. Lists are therefore written without comparing.
        const bool lists =
            stored.typeId() == QMetaType::QStringList || value.typeId() == QMetaType::QStringList;
        // Values from an INI file come back as text, so the comparison uses text as well: a stored
        // "30" equals the number 30, and "true" equals the bool true.
        if (!lists && stored.toString() == value.toString()) {
            return;
        }
    }
    userSettings_.setValue(key, value);
    // Brings the change to disk now instead of leaving it to a later event loop pass.
    userSettings_.sync();
}

// Changes memory only, no file. The latest version, release date and check time are not touched
// here; resetToDefaults() clears those itself, and load() reads them anew.
void Settings::applyBuiltInDefaults() {
    language_ = defaults_.language;
    errorlogPath_ = defaults_.errorlogPath;
    serverAddress_ = defaults_.serverAddress;
    waitCardTimeout_ = defaults_.waitCardTimeout;
    loginAutoRetryCount_ = defaults_.loginAutoRetryCount;
    timeStampServer_ = defaults_.timeStampServer;
    updateServerAddress_ = defaults_.updateServerAddress;
    // Derived from the built-in server address, so the allowed origin follows when that address
    // changes.
    allowedOrigins_ = defaultOrigins(defaults_.serverAddress);

    notifyUpdate_ = defaults_.notifyUpdate;
    notifyPartialConnection_ = defaults_.notifyPartialConnection;
    showLogin_ = defaults_.showLogin;
    allowLogging_ = defaults_.allowLogging;
    debugLog_ = defaults_.debugLog;
    disableOldTLS_ = defaults_.disableOldTLS;
    registerCards_ = defaults_.registerCards;
    installMoivaRoot_ = defaults_.installMoivaRoot;
    installShortcut_ = defaults_.installShortcut;
    cleanCertStoreOnCardRemoval_ = defaults_.cleanCertStoreOnCardRemoval;
    startOnBoot_ = defaults_.startOnBoot;

    // These settings have no member in Defaults; their built-in value is the empty text, as in the
    // table of keys. The encoded text and the decoded commands are cleared together because they
    // must stay in step.
    loginLaunchCommand_.clear();
    customLaunchCommandsText_.clear();
    encryptedCertificatePassword_.clear();
    customLaunchCommands_.clear();

    httpServerPorts_ = defaults_.httpServerPorts;
    httpServerRandomPorts_ = defaults_.httpServerRandomPorts;
    {
        // Held only for this assignment, since excludedReaders() may be copying the set on another
        // thread.
        QMutexLocker locker(&excludedReadersMutex_);
        excludedReaders_ = defaults_.excludedReaders;
    }
    excludedCardTypes_ = defaults_.excludedCardTypes;

    httpsTimeout_ = defaults_.httpsTimeout;
    pin1BufferTimeout_ = defaults_.pin1BufferTimeout;
    validityPollInterval_ = defaults_.validityPollInterval;
    useInClosedSystem_ = defaults_.useInClosedSystem;
    // Has no row in the table of keys, so each load() and each reset turns it off.
    virtualCard_ = false;
}

// The table of keys ------------------------------------------------------------------------------

namespace {

void assign(bool& target, const QVariant& stored) {
    target = stored.toBool();
}

// An atomic does not bind to the bool& overload, so Key::plain() needs this one for atomic
// members.
void assign(std::atomic<bool>& target, const QVariant& stored) {
    target = stored.toBool();
}

void assign(int& target, const QVariant& stored) {
    // Text that is not a number gives 0 here, unlike in the HttpsTimeout and Pin1BufferTimeout
    // rows, which then keep the built-in value.
    target = stored.toInt();
}

void assign(QString& target, const QVariant& stored) {
    target = stored.toString();
}

} // namespace

// One row of the table: the name in the files, where the key takes part, its built-in value and
// how a stored value becomes current. Loading, resetting and applying all follow the rows, so a
// key's behaviour is changed in its row and not in those methods.
struct Settings::Key {
    // Where a key takes part besides load() (which reads every key that has `read`).
    enum Place : unsigned {
        ResetUser = 1,      // resetToDefaults() writes the built-in value to the user file
        ResetGlobal = 2,    // resetToDefaults() writes the built-in value to the machine-wide file
        FromGlobal = 4,     // applyGlobalSettings() copies the machine-wide value (or the built-in one)
        BuiltInOnApply = 8, // applyGlobalSettings() writes the built-in value
        Optional = 16,      // stored only once saved: reset removes it, apply copies only what exists
        GlobalFallback = 32 // load() takes the machine-wide value when the user file has none
    };
    // 1 + 2 + 4 = 7. The remaining flags are exceptions that a row has to name itself.
    static constexpr unsigned Everywhere = ResetUser | ResetGlobal | FromGlobal;

    // Only the pointer is stored, so it must refer to text that lives as long as the table, as the
    // constants in the key namespace do.
    const char* name;
    unsigned places;
    // The built-in value in its stored form.
    QVariant (*builtIn)(const Settings&);
    // Makes the stored value (or the built-in one) current; null: load() never reads the key.
    void (*read)(Settings&, const QVariant&);

    // A value stored as it is held, with its built-in value in Defaults.
    template <auto member, auto fallback>
    static Key plain(const char* name, unsigned places) {
        // The members are template arguments, so the lambdas capture nothing and can convert to
        // the plain function pointers of the row.
        return {name, places, [](const Settings& s) { return QVariant::fromValue(s.defaults_.*fallback); },
                [](Settings& s, const QVariant& stored) { assign(s.*member, stored); }};
    }
};

const QList<Settings::Key>& Settings::keys() {
    using D = Defaults;
    constexpr unsigned all = Key::Everywhere;
    const auto text = [](const Settings&) { return QVariant(QString()); };
    // Built at the first call and shared by all Settings objects. The rows hold no object's data;
    // the object is passed to builtIn and read instead.
    static const QList<Key> table{
        {key::CurrentVersion, Key::ResetUser | Key::ResetGlobal | Key::FromGlobal,
         [](const Settings&) { return QVariant(VersionNumber::currentText()); }, nullptr},
        {key::KeepOldSettings, Key::ResetGlobal, [](const Settings&) { return QVariant(false); }, nullptr},
        {key::LatestVersion, Key::ResetUser | Key::BuiltInOnApply, text,
         [](Settings& s, const QVariant& stored) { s.latestVersion_ = VersionNumber(stored.toString()); }},
        {key::ReleaseDate, Key::ResetUser | Key::BuiltInOnApply, text,
         [](Settings& s, const QVariant& stored) {
             // Must use the format setReleaseDate() writes with. Text that does not fit it,
             // including the empty built-in value, gives an invalid date.
             s.releaseDate_ = QDate::fromString(stored.toString(), s.dateFormat_);
         }},
        {key::ReleaseCheckTime, Key::ResetUser | Key::BuiltInOnApply, text,
         [](Settings& s, const QVariant& stored) {
             // The same pairing holds here with setReleaseCheckTime() and dateTimeFormat_.
             s.releaseCheckTime_ = QDateTime::fromString(stored.toString(), s.dateTimeFormat_);
         }},
        {key::Language, all, [](const Settings& s) { return QVariant(s.defaults_.language); },
         [](Settings& s, const QVariant& stored) {
             const QString language = stored.toString();
             // Only a code from languages_ is taken over. With an unknown one, such as "xx", the
             // built-in language set just before stays.
             for (const auto& entry : s.languages_) {
                 if (entry.first == language) {
                     s.language_ = language;
                 }
             }
         }},
        Key::plain<&Settings::notifyUpdate_, &D::notifyUpdate>(key::NotifyUpdate, all),
        Key::plain<&Settings::notifyPartialConnection_, &D::notifyPartialConnection>(
            key::NotifyPartialConnection, all),
        Key::plain<&Settings::showLogin_, &D::showLogin>(key::ShowLogin, all),
        Key::plain<&Settings::allowLogging_, &D::allowLogging>(key::AllowLogging, all),
        Key::plain<&Settings::debugLog_, &D::debugLog>(key::DebugLog, all),
        Key::plain<&Settings::errorlogPath_, &D::errorlogPath>(key::ErrorlogPath,
                                                               Key::ResetUser | Key::FromGlobal),
        {key::WaitCardTimeout, all, [](const Settings& s) { return QVariant(s.defaults_.waitCardTimeout); },
         [](Settings& s, const QVariant& stored) {
             const QString value = stored.toString();
             // "30" is kept, while "121", "0" and "abc" all become "0".
             s.waitCardTimeout_ = inRange(value, 1, 120) ? value : QStringLiteral("0");
         }},
        {key::LoginAutoRetryCount, all,
         [](const Settings& s) { return QVariant(s.defaults_.loginAutoRetryCount); },
         [](Settings& s, const QVariant& stored) {
             const QString value = stored.toString();
             // Here 1 to 5 is accepted: "5" is kept and "6" becomes "0".
             s.loginAutoRetryCount_ = inRange(value, 1, 5) ? value : QStringLiteral("0");
         }},
        Key::plain<&Settings::cleanCertStoreOnCardRemoval_, &D::cleanCertStoreOnCardRemoval>(
            key::CleanCertStoreOnCardRemoval, all),
        {key::ExcludedReaders, all,
         [](const Settings& s) { return QVariant(sortedList(s.defaults_.excludedReaders)); },
         [](Settings& s, const QVariant& stored) {
             const QStringList readers = stored.toStringList();
             // Locked after the conversion, so that other threads wait only while the set is
             // replaced.
             QMutexLocker locker(&s.excludedReadersMutex_);
             s.excludedReaders_ = QSet<QString>(readers.begin(), readers.end());
         }},
        {key::ExcludedCardTypes, all,
         [](const Settings& s) { return QVariant(cardTypeNames(s.defaults_.excludedCardTypes)); },
         [](Settings& s, const QVariant& stored) {
             // A name that is not in the card type map enters the set as NotSupported instead of
             // being dropped.
             s.excludedCardTypes_ = cardTypesFromNames(stored.toStringList());
         }},
        Key::plain<&Settings::startOnBoot_, &D::startOnBoot>(key::StartOnBoot, all),
        Key::plain<&Settings::timeStampServer_, &D::timeStampServer>(key::TimeStampServer, all),
        Key::plain<&Settings::updateServerAddress_, &D::updateServerAddress>(
            key::UpdateServerAddress, Key::ResetUser | Key::FromGlobal | Key::Optional),
        // Never taken from a file: the built-in address always applies.
        {key::ServerAddress, Key::ResetUser | Key::ResetGlobal | Key::BuiltInOnApply,
         [](const Settings& s) { return QVariant(s.defaults_.serverAddress); }, nullptr},
        Key::plain<&Settings::registerCards_, &D::registerCards>(key::RegisterCards, all),
        Key::plain<&Settings::installMoivaRoot_, &D::installMoivaRoot>(key::InstallMoivaRoot, all),
        Key::plain<&Settings::installShortcut_, &D::installShortcut>(key::InstallShortcut, all),
        // Stored as Base64.
        {key::LaunchCommand, all, text,
         [](Settings& s, const QVariant& stored) {
             // Undoes the encoding of setLoginLaunchCommand(): Base64 text to bytes, then UTF-8 to
             // characters.
             s.loginLaunchCommand_ = QString::fromUtf8(QByteArray::fromBase64(stored.toString().toUtf8()));
         }},
        {key::Command, all, text,
         [](Settings& s, const QVariant& stored) {
             // The encoded text is kept beside the decoded commands because
             // setCustomLaunchCommands() compares against it to detect a change.
             s.customLaunchCommandsText_ = stored.toString();
             s.customLaunchCommands_ = LaunchCommand::decodeList(s.customLaunchCommandsText_);
         }},
        // An empty list keeps the built-in ports.
        {key::HttpServerPort, Key::ResetUser | Key::FromGlobal, text,
         [](Settings& s, const QVariant& stored) { parsePorts(stored.toString(), s.httpServerPorts_); }},
        {key::HttpServerRandomPorts, Key::FromGlobal, text,
         [](Settings& s, const QVariant& stored) {
             // The result is not needed: for text without items the ranges simply stay as
             // applyBuiltInDefaults() set them.
             parsePortRanges(stored.toString(), s.httpServerRandomPorts_);
         }},
        {key::HttpsTimeout, Key::ResetUser,
         [](const Settings& s) { return QVariant(s.defaults_.httpsTimeout); },
         [](Settings& s, const QVariant& stored) {
             bool ok = false;
             const int value = stored.toInt(&ok);
             // An unreadable number leaves the built-in timeout, which load() has put in place
             // beforehand.
             if (ok) {
                 s.httpsTimeout_ = value;
             }
         }},
        {key::Pin1BufferTimeout, all,
         [](const Settings& s) { return QVariant(s.defaults_.pin1BufferTimeout); },
         [](Settings& s, const QVariant& stored) {
             bool ok = false;
             const int value = stored.toInt(&ok);
             if (ok) {
                 // Limits the value instead of rejecting it: -5 becomes 0 and 5000 becomes 3600.
                 s.pin1BufferTimeout_ = std::clamp(value, 0, 3600);
             }
         }},
        Key::plain<&Settings::disableOldTLS_, &D::disableOldTLS>(key::DisableOldTLS, all),
        {key::EncryptedCertificatePassword, all, text,
         [](Settings& s, const QVariant& stored) { s.encryptedCertificatePassword_ = stored.toString(); }},
        Key::plain<&Settings::validityPollInterval_, &D::validityPollInterval>(
            key::ValidityPollInterval, Key::ResetGlobal | Key::FromGlobal),
        Key::plain<&Settings::useInClosedSystem_, &D::useInClosedSystem>(key::UseInClosedSystem,
                                                                         Key::ResetGlobal | Key::FromGlobal),
        // By default the origin of the partner service.
        {key::AllowedOrigins, Key::GlobalFallback,
         [](const Settings& s) { return QVariant(defaultOrigins(s.defaults_.serverAddress)); },
         [](Settings& s, const QVariant& stored) { s.allowedOrigins_ = stored.toStringList(); }},
    };
    return table;
}

void Settings::load() {
    QSettings& user = userSettings_;
    QSettings& global = globalSettings_;
    const QString programVersion = VersionNumber::currentText();

    // Differs after a version change and also with a new, empty user file. Only then are the
    // machine-wide values copied in; on other starts the user file stays as it is.
    if (user.value(key::CurrentVersion, QString()).toString() != programVersion) {
        const bool keepOld = global.value(key::KeepOldSettings, false).toBool();
        // Taken before the loop, so that keys the loop itself adds do not count as the user's old
        // settings.
        const QStringList userKeys = user.allKeys();
        bool addLaunchApplied = false;
        for (const QString& name : global.allKeys()) {
            // With KeepOldSettings the user's value wins, and only keys missing from the user file
            // are filled in.
            if (keepOld && userKeys.contains(name)) {
                continue;
            }
            const QVariant value = global.value(name);
            // The commands taken from an ADDLAUNCH entry must survive. If Command comes later it
            // is skipped here; if it came earlier, the redirect below has overwritten it.
            if (name == QLatin1String(key::Command) && addLaunchApplied) {
                continue;
            }
            // For example, "ADDLAUNCH=abc" stores an empty LaunchCommand and puts "abc" under
            // Command. Copied as it stands, it would later be decoded as Base64.
            if (name == QLatin1String(key::LaunchCommand) && value.toString().startsWith(kAddLaunch)) {
                user.setValue(key::LaunchCommand, QString());
                user.setValue(key::Command, value.toString().mid(kAddLaunch.size()));
                addLaunchApplied = true;
                continue;
            }
            user.setValue(name, value);
        }
        // Set after the loop, because the machine-wide file can hold a CurrentVersion of its own
        // that the copying would bring along. With the program's version stored, the merge does
        // not run again on the next load.
        user.setValue(key::CurrentVersion, programVersion);
        user.sync();
    }

    // Has to precede the reading: several read functions leave their member alone when the stored
    // value is unusable, and then this value counts.
    applyBuiltInDefaults();

    for (const Key& entry : keys()) {
        // Such keys are only written to the files; CurrentVersion, KeepOldSettings and
        // ServerAddress are the ones.
        if (entry.read == nullptr) {
            continue;
        }
        QVariant fallback = entry.builtIn(*this);
        if (entry.places & Key::GlobalFallback) {
            // The order for these keys is user file, machine-wide file, built-in value. The other
            // keys skip the middle step, as their machine-wide values arrive by copying.
            fallback = global.value(entry.name, fallback);
        }
        entry.read(*this, user.value(entry.name, fallback));
    }
}

void Settings::resetToDefaults() {
    // applyBuiltInDefaults() leaves these three alone, so they are cleared here. No load() follows
    // a reset; memory and files are set separately to matching values.
    latestVersion_ = VersionNumber();
    releaseDate_ = QDate();
    releaseCheckTime_ = QDateTime();
    applyBuiltInDefaults();

    // Without administrator rights the machine-wide writes fail, silently; the user file is
    // reset anyway.
    QSettings& user = userSettings_;
    QSettings& global = globalSettings_;
    for (const Key& entry : keys()) {
        // Comes from defaults_ or a constant, not from the current members, so what the user had
        // set has no influence.
        const QVariant value = entry.builtIn(*this);
        if (entry.places & Key::ResetUser) {
            // An optional key is not stored: its built-in value applies until one is saved.
            if (entry.places & Key::Optional) {
                user.remove(entry.name);
            } else {
                user.setValue(entry.name, value);
            }
        }
        if (entry.places & Key::ResetGlobal) {
            global.setValue(entry.name, value);
        }
    }
    user.sync();
    // Only here are the machine-wide values flushed; whether that succeeded is not checked.
    global.sync();
}

void Settings::applyGlobalSettings() {
    QSettings& user = userSettings_;
    QSettings& global = globalSettings_;
    for (const Key& entry : keys()) {
        if (entry.places & Key::FromGlobal) {
            if (!(entry.places & Key::Optional)) {
                // Writes a value even when the machine-wide file has none. The user's own setting
                // is thus replaced by the built-in one.
                user.setValue(entry.name, global.value(entry.name, entry.builtIn(*this)));
            } else if (global.contains(entry.name)) {
                user.setValue(entry.name, global.value(entry.name));
            } else {
                // Without a machine-wide value the user's value goes as well, and load() then
                // falls back to the built-in one.
                user.remove(entry.name);
            }
        } else if (entry.places & Key::BuiltInOnApply) {
            // Empties the stored latest version, release date and check time, and puts the
            // built-in server address back.
            user.setValue(entry.name, entry.builtIn(*this));
        }
    }
    user.sync();

    // Makes the new file contents current. CurrentVersion was copied too, so if the machine-wide
    // file names another version, load() also runs its merge.
    load();
}

QSet<QString> Settings::excludedReaders() const {
    // The lock covers the copying of the set; the caller then works on its own copy without it.
    QMutexLocker locker(&excludedReadersMutex_);
    return excludedReaders_;
}

// Setters -------------------------------------------------------------------------------------

void Settings::setLanguage(const QString& value) {
    // The code is not checked against languages_ here; load() ignores one that is not in that
    // list.
    update(language_, value, key::Language);
}

void Settings::setNotifyUpdate(bool value) {
    update(notifyUpdate_, value, key::NotifyUpdate);
}

void Settings::setNotifyPartialConnection(bool value) {
    update(notifyPartialConnection_, value, key::NotifyPartialConnection);
}

void Settings::setShowLogin(bool value) {
    update(showLogin_, value, key::ShowLogin);
}

void Settings::setCleanCertStoreOnCardRemoval(bool value) {
    update(cleanCertStoreOnCardRemoval_, value, key::CleanCertStoreOnCardRemoval);
}

void Settings::setAllowLogging(bool value) {
    update(allowLogging_, value, key::AllowLogging);
}

void Settings::setDebugLog(bool value) {
    update(debugLog_, value, key::DebugLog);
}

void Settings::setStartOnBoot(bool value) {
    update(startOnBoot_, value, key::StartOnBoot);
}

void Settings::setTimeStampServer(const QString& value) {
    update(timeStampServer_, value, key::TimeStampServer);
}

void Settings::setUpdateServerAddress(const QString& value) {
    update(updateServerAddress_, value, key::UpdateServerAddress);
}

void Settings::setErrorlogPath(const QString& value) {
    update(errorlogPath_, value, key::ErrorlogPath);
}

void Settings::setWaitCardTimeout(const QString& value) {
    // An empty text means "0". Other text is not checked here, but the next load() turns anything
    // outside 1 to 120 into "0".
    update(waitCardTimeout_, value.isEmpty() ? QStringLiteral("0") : value, key::WaitCardTimeout);
}

void Settings::setLoginAutoRetryCount(const QString& value) {
    // As with the card timeout, the range, here 1 to 5, is applied only by load().
    update(loginAutoRetryCount_, value.isEmpty() ? QStringLiteral("0") : value, key::LoginAutoRetryCount);
}

void Settings::setEncryptedCertificatePassword(const QString& value) {
    encryptedCertificatePassword_ = value;
    // Called without comparing with the member first; writeUser() itself skips the write when the
    // file already holds the value.
    writeUser(key::EncryptedCertificatePassword, value);
}

void Settings::setValidityPollInterval(int value) {
    validityPollInterval_ = value;
    writeUser(key::ValidityPollInterval, value);
}

void Settings::setUseInClosedSystem(bool value) {
    useInClosedSystem_ = value;
    writeUser(key::UseInClosedSystem, value);
}

void Settings::setLatestVersion(const VersionNumber& value) {
    if (!(value == latestVersion_)) {
        latestVersion_ = value;
        writeUser(key::LatestVersion, value.toString());
    }
}

void Settings::setReleaseDate(const QDate& value) {
    if (value != releaseDate_) {
        releaseDate_ = value;
        // Written in the format load() parses with; changing dateFormat_ makes dates already
        // stored unreadable.
        writeUser(key::ReleaseDate, value.toString(dateFormat_));
    }
}

void Settings::setReleaseCheckTime(const QDateTime& value) {
    if (value != releaseCheckTime_) {
        releaseCheckTime_ = value;
        // Whatever dateTimeFormat_ leaves out is lost at the next load, when the time is read back
        // from this text.
        writeUser(key::ReleaseCheckTime, value.toString(dateTimeFormat_));
    }
}

void Settings::setLoginLaunchCommand(const QString& value) {
    if (value != loginLaunchCommand_) {
        loginLaunchCommand_ = value;
        // UTF-8 keeps all characters, and Base64 output is plain ASCII, so fromLatin1 loses
        // nothing: "a b" is stored as "YSBi". load() reverses both steps.
        writeUser(key::LaunchCommand, QString::fromLatin1(value.toUtf8().toBase64()));
    }
}

void Settings::setCustomLaunchCommands(const QList<LaunchCommand>& value) {
    // Changes are detected on the encoded text, which is also what the file holds, so the commands
    // themselves need no comparison.
    const QString encoded = LaunchCommand::encodeList(value);
    if (encoded == customLaunchCommandsText_) {
        return;
    }
    writeUser(key::Command, encoded);
    customLaunchCommandsText_ = encoded;
    customLaunchCommands_ = value;
}

void Settings::setExcludedReaders(const QSet<QString>& value) {
    QSet<QString> trimmed;
    for (const QString& name : value) {
        // Names that differ only in surrounding spaces become one entry.
        trimmed.insert(name.trimmed());
    }
    {
        // Comparison and replacement happen under one lock. It ends with this block, before
        // writeUser(), so that threads reading the set do not wait for the disk.
        QMutexLocker locker(&excludedReadersMutex_);
        if (trimmed == excludedReaders_) {
            return;
        }
        excludedReaders_ = trimmed;
    }
    writeUser(key::ExcludedReaders, sortedList(trimmed));
}

void Settings::setExcludedCardTypes(const QSet<CardType>& value) {
    if (value != excludedCardTypes_) {
        excludedCardTypes_ = value;
        // Stores one name per type, the one cardTypeToString() picks; load() maps it back to the
        // same type.
        writeUser(key::ExcludedCardTypes, cardTypeNames(value));
    }
}

// Launch commands, ports, card types and reader names ------------------------------------------

LaunchCommand Settings::findLaunchCommand(const QString& id) const {
    for (const LaunchCommand& command : customLaunchCommands_) {
        if (command.id == id) {
            return command;
        }
    }
    // No match gives a default-constructed command, which the caller has to tell from a real one.
    // If an id occurs twice, the first command is returned.
    return {};
}

int Settings::randomPortCount() const {
    int count = 0;
    for (const PortRange& range : httpServerRandomPorts_) {
        // The ends are inclusive, hence the + 1: 100 to 102 counts 3. Ranges that overlap are
        // counted separately.
        count += int(range.last) - int(range.first) + 1;
    }
    return count;
}

// Treats the ranges as one continuous row of ports, for indexes from 0 to randomPortCount() - 1.
// Any other index gives 0.
std::uint16_t Settings::randomPortAt(int index) const {
    if (index < 0) {
        return 0;
    }
    for (const PortRange& range : httpServerRandomPorts_) {
        const int size = int(range.last) - int(range.first) + 1;
        if (index < size) {
            return std::uint16_t(range.first + index);
        }
        // Moves the index on to the next range. With 100 to 102 and 200 to 201, index 3 is past
        // the first 3 ports, becomes 0 and gives 200.
        index -= size;
    }
    return 0;
}

QString Settings::normalizeReaderName(const QString& name) {
    // Each thread matches with its own compiled expression.
    thread_local const QRegularExpression trailingNumber(QStringLiteral("\\s+\\d*$"));
    QString result = name;
    // Drops one trailing number with the spaces before it, or trailing spaces alone: "Reader A 0"
    // becomes "Reader A", and "Reader 00 1" becomes "Reader 00". Digits attached to a word, as in
    // "Reader2", stay.
    result.remove(trailingNumber);
    return result;
}

QString Settings::cardTypeToString(CardType type) {
    const auto& map = cardTypeMap();
    // The map is sorted by name, so the alphabetically first name of a type is returned, whatever
    // its language: OperatorCard gives "AKTORSKORT".
    for (auto it = map.cbegin(); it != map.cend(); ++it) {
        if (it.value() == type) {
            return it.key();
        }
    }
    qDebug() << "No string representation for card type" << int(type);
    // This text is itself a key of the map, so it reads back as NotSupported.
    return QStringLiteral("NOT SUPPORTED");
}

CardType Settings::cardTypeFromString(const QString& name) {
    const auto& map = cardTypeMap();
    // Upper-casing makes the lookup ignore case: "Identity Card" is found. Surrounding spaces are
    // not removed here, so callers trim first where they may occur.
    const auto it = map.constFind(name.toUpper());
    if (it == map.cend()) {
        qDebug() << "Card type" << name << "not supported";
        return NotSupported;
    }
    return it.value();
}

QStringList Settings::cardTypeNames(const QSet<CardType>& types) {
    QStringList names;
    // The names come in the order of the set, which is not fixed.
    for (CardType type : types) {
        names.append(cardTypeToString(type));
    }
    return names;
}

QSet<CardType> Settings::cardTypesFromNames(const QStringList& names) {
    QSet<CardType> types;
    for (const QString& name : names) {
        // Names of one type in different languages collapse into a single entry.
        types.insert(cardTypeFromString(name.trimmed()));
    }
    return types;
}
