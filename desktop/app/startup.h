#pragma once
// The start of the program after the application object exists: the command-line switches,
// the interactive-logon check, the settings resets, the hand-over to a running instance and the
// tray object with its event loop.

#include "core/registryresult.h"

#include <QString>
#include <QStringList>

#include <vector>

class QTextStream;
class QSslCertificate;

// The plain HTTP address of the card simulator of the virtual-card mode.
inline constexpr const char* kDefaultVirtualCardUrl = "http://cardsim.velmora.internal:9080";

// Start-up values collected from the command line.
struct StartupOptions {
    bool devmode = false;
    bool reset = false;
    bool resetToGlobalSettings = false;
    QString launchCommand;
    bool customLaunch = false;
    bool virtualCard = false;
    QString virtualCardId;
    QString virtualCardUrl = QString::fromLatin1(kDefaultVirtualCardUrl);
    bool logApdu = false;
    QString postAddress;
    bool clearLog = false;
};

// What a switch does at once, while the switches are read, in the order they were given.
enum class SwitchAction {
    UseInClosedSystem,
    InstallLaunchProtocol,
    UninstallLaunchProtocol,
    InstallPostProtocol,
    UninstallPostProtocol,
    InstallStartOnBoot,
    UninstallStartOnBoot,
    InvalidParameter, // the "Invalid command line parameters." box
    RefusedUrl,       // a launch or post URL with quotes, blanks or control characters
    // The ending switches: reading stops at them and the program ends with exit code 0.
    Version,
    InstallScsCa,
    UninstallScsCa,
    ConfigureBrowser,
};

struct ParsedCommandLine {
    StartupOptions options;
    std::vector<SwitchAction> actions;
    // Arguments after a URL-scheme argument, which are not read.
    QStringList ignored;

    // The ending switch that stopped the reading, if any.
    bool ends() const;
};

// Reads the switches (the arguments after the program name) from left to right. Reading stops
// at an ending switch, and after the URL-scheme argument of "-launch", "-launchWithCustomCommand"
// or "-post": a URL opened through the schemes is exactly one argument, and nothing after it
// is taken as a switch.
ParsedCommandLine parseSwitches(const QStringList& arguments);

// The text "-version" prints and shows.
QString versionText();

// Whether the process belongs to an interactive logon.
bool isInteractiveSession();

// Logs the outcome of one URL-scheme switch and restarts elevated when it was refused.
void reportProtocolCommandResult(bool post, bool install, const RegistryResult* installResult,
                                 const RegistryResult* uninstallResult);

// Gives the local CA certificate to the browsers' trust stores ("-configureBrowser").
void configureBrowserTrust(const QSslCertificate& caCertificate);

// Ends the event loop on SIGTERM, SIGINT and SIGHUP, so that the tray object shuts down in order
// (the end of a session, Ctrl-C) instead of the process just ending.
void quitOnTerminationSignals();

// Everything of the start after the logger, settings and translator are set up: returns the
// process exit code. The arguments are those after the program name; out receives "-version".
int runStartup(const QStringList& arguments, QTextStream& out);
