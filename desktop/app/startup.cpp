/*
 * Carries the program from its command line to the end of its event loop. parseSwitches first
 * turns the arguments into options and an ordered list of actions without running anything;
 * runStartup then carries out the actions, and an ending one finishes the process there. Otherwise
 * the start goes through the interactive-logon check and the settings resets. After that a running
 * instance gets the launch or post request through its port, or, if there is none, this process
 * builds the tray object and runs the event loop.
 */
#include "app/startup.h"

#include "SCSInterface/firefoxtrust.h"
#include "SCSInterface/localca.h"
#include "SCSInterface/scsserveridentity.h"
#include "app/lumosmartcard.h"
#include "app/myapp.h"
#include "app/posthandover.h"
#include "core/launchrequest.h"
#include "core/localserver.h"
#include "core/messagelogger.h"
#include "core/settings.h"
#include "core/translator.h"
#include "core/versionnumber.h"
#include "core/windowsintegration.h"
#include "dialogs/agencylogo.h"
#include "platform/security.h"
#include "platform/terminationsignals.h"

#include <QGuiApplication>
#include <QMessageBox>
#include <QSslCertificate>
#include <QSystemTrayIcon>
#include <QTextStream>

#include <chrono>

namespace {

// A function rather than a constant, so the text is looked up in the translator installed at the
// time of the call.
QString title() {
    return QObject::tr("Velmora ID");
}

// exec() runs a loop of its own, so the caller waits here until the box is closed, even before the
// main event loop has started.
void showCritical(const QString& text) {
    QMessageBox box(QMessageBox::Critical, title(), text, QMessageBox::Ok);
    box.exec();
}

// Decides both where parseSwitches stops reading and where runStartup returns 0. An action added
// here also needs a case in runEndingAction, whose default does nothing.
bool isEndingAction(SwitchAction action) {
    return action == SwitchAction::Version || action == SwitchAction::InstallScsCa ||
           action == SwitchAction::UninstallScsCa || action == SwitchAction::ConfigureBrowser;
}

// A launch or post URL given on the command line.
void takeUrl(QString& target, const QString& argument, ParsedCommandLine& parsed) {
    // A refused URL becomes an action of its own, so runStartup logs the refusal and goes on as if
    // no address had been given.
    if (hasRefusedUrlCharacters(argument)) {
        parsed.actions.push_back(SwitchAction::RefusedUrl);
        // An earlier switch may have set the target already; clearing it keeps that older value
        // from being used in place of the refused one.
        target.clear();
        return;
    }
    target = argument;
}

// The first two flags of the report are post and install, and the result goes into the install or
// the uninstall slot to match; the other slot stays null. The report may start the same change
// again with elevation.
void runRegistryAction(SwitchAction action) {
    WindowsIntegration& integration = WindowsIntegration::instance();
    RegistryResult result;
    switch (action) {
    case SwitchAction::InstallLaunchProtocol:
        integration.installLaunchProtocol(&result);
        reportProtocolCommandResult(false, true, &result, nullptr);
        break;
    case SwitchAction::UninstallLaunchProtocol:
        integration.uninstallLaunchProtocol(&result);
        reportProtocolCommandResult(false, false, nullptr, &result);
        break;
    case SwitchAction::InstallPostProtocol:
        integration.installPostProtocol(&result);
        reportProtocolCommandResult(true, true, &result, nullptr);
        break;
    case SwitchAction::UninstallPostProtocol:
        integration.uninstallPostProtocol(&result);
        reportProtocolCommandResult(true, false, nullptr, &result);
        break;
    // The start-on-boot changes bypass the protocol report: the integration finishes them itself
    // from the same result.
    case SwitchAction::InstallStartOnBoot:
        integration.setStartOnBoot(true, &result);
        integration.finishStartOnBootChange(true, &result);
        break;
    case SwitchAction::UninstallStartOnBoot:
        integration.setStartOnBoot(false, &result);
        integration.finishStartOnBootChange(false, &result);
        break;
    default:
        break;
    }
}

void runEndingAction(SwitchAction action, QTextStream& out) {
    switch (action) {
    case SwitchAction::Version: {
        const QString text = versionText();
        // Qt::endl flushes the stream, so the text is out before the box below blocks.
        out << text << Qt::endl;
        QMessageBox box(QMessageBox::Information, QStringLiteral("Velmora ID"), text, QMessageBox::Ok);
        box.exec();
        break;
    }
    case SwitchAction::InstallScsCa: {
        SCSServerIdentity identity;
        generateLocalCa(identity);
        break;
    }
    case SwitchAction::UninstallScsCa: {
        SCSServerIdentity identity;
        removeLocalCa(identity);
        break;
    }
    case SwitchAction::ConfigureBrowser: {
        SCSServerIdentity identity;
        const QSslCertificate certificate = loadCaCertificate();
        // Without a certificate there is nothing to hand to the browser, so this is logged and the
        // trust step is left out.
        if (certificate.isNull()) {
            logs::log(QStringLiteral("Could not find ca certificate while configuring browser"),
                      MessageLogger::Information);
        } else {
            configureBrowserTrust(QSslCertificate(certificate));
        }
        break;
    }
    default:
        break;
    }
}

} // namespace

// Takes the application instance, so the application object must have been constructed. quit()
// makes exec() in runStartup return, and the tray object there is then destroyed on the normal way
// out.
void quitOnTerminationSignals() {
    terminationsignals::notify(QCoreApplication::instance(), [] { QCoreApplication::quit(); });
}

// Looking at the last action is enough, because parseSwitches asks after each argument it handles
// and stops at the first ending action. The empty test must come first, as back() on an empty
// vector is undefined.
bool ParsedCommandLine::ends() const {
    return !actions.empty() && isEndingAction(actions.back());
}

// Switch names are compared exactly, including case. For "-devmode -version -reset" the result has
// devmode set and the single action Version; "-reset" is not read and does not appear in ignored.
ParsedCommandLine parseSwitches(const QStringList& arguments) {
    ParsedCommandLine parsed;
    StartupOptions& options = parsed.options;
    const qsizetype count = arguments.size();
    for (qsizetype i = 0; i < count; ++i) {
        const QString& argument = arguments[i];
        // The launch and virtual-card branches include this in their condition, so such a switch
        // without a value matches no branch and ends up as InvalidParameter.
        const bool hasNext = i + 1 < count;
        // After a URL-scheme argument nothing more is read.
        bool stop = false;
        if (argument == QLatin1String("-useInClosedSystem")) {
            parsed.actions.push_back(SwitchAction::UseInClosedSystem);
        } else if (argument == QLatin1String("-devmode")) {
            options.devmode = true;
        } else if (argument == QLatin1String("-reset")) {
            options.reset = true;
        } else if (argument == QLatin1String("-resetToGlobalSettings")) {
            options.resetToGlobalSettings = true;
        } else if ((argument == QLatin1String("-launch") ||
                    argument == QLatin1String("-launchWithCustomCommand")) &&
                   hasNext) {
            const QString& url = arguments[++i];
            // A URL-scheme argument goes through takeUrl and ends the reading; another value is
            // taken as given, and the switches after it still count.
            stop = isSchemeArgument(url);
            if (stop) {
                takeUrl(options.launchCommand, url, parsed);
            } else {
                options.launchCommand = url;
            }
            // The reference was bound before i moved on, so argument is still the switch here and
            // not its URL.
            options.customLaunch = argument == QLatin1String("-launchWithCustomCommand");
        } else if (argument == QLatin1String("-virtualCard") && hasNext) {
            options.virtualCardId = arguments[++i];
            // The flag is separate from the id, so an empty id still turns the virtual card on.
            options.virtualCard = true;
        } else if (argument == QLatin1String("-virtualCardUrl") && hasNext) {
            options.virtualCardUrl = arguments[++i];
        } else if (argument == QLatin1String("-installLUMOSmartCardProtocol")) {
            parsed.actions.push_back(SwitchAction::InstallLaunchProtocol);
            // The argument after the switch is passed over unread, as in the five branches that
            // follow. When the switch is the last argument, i goes past count and the loop simply
            // ends.
            ++i;
        } else if (argument == QLatin1String("-uninstallLUMOSmartCardProtocol")) {
            parsed.actions.push_back(SwitchAction::UninstallLaunchProtocol);
            ++i;
        } else if (argument == QLatin1String("-installLUMOSmartCardPostProtocol")) {
            parsed.actions.push_back(SwitchAction::InstallPostProtocol);
            ++i;
        } else if (argument == QLatin1String("-uninstallLUMOSmartCardPostProtocol")) {
            parsed.actions.push_back(SwitchAction::UninstallPostProtocol);
            ++i;
        } else if (argument == QLatin1String("-installStartOnBoot")) {
            parsed.actions.push_back(SwitchAction::InstallStartOnBoot);
            ++i;
        } else if (argument == QLatin1String("-uninstallStartOnBoot")) {
            parsed.actions.push_back(SwitchAction::UninstallStartOnBoot);
            ++i;
        } else if (argument == QLatin1String("-version")) {
            parsed.actions.push_back(SwitchAction::Version);
        } else if (argument == QLatin1String("-installSCSCA")) {
            parsed.actions.push_back(SwitchAction::InstallScsCa);
        } else if (argument == QLatin1String("-uninstallSCSCA")) {
            parsed.actions.push_back(SwitchAction::UninstallScsCa);
        } else if (argument == QLatin1String("-configureBrowser")) {
            parsed.actions.push_back(SwitchAction::ConfigureBrowser);
        } else if (argument == QLatin1String("-logapdu")) {
            options.logApdu = true;
        } else if (argument == QLatin1String("-post")) {
            // The last argument gives an empty post address.
            const QString address = hasNext ? arguments[++i] : QString();
            stop = isSchemeArgument(address);
            takeUrl(options.postAddress, address, parsed);
        } else if (argument == QLatin1String("-clearlog")) {
            options.clearLog = true;
        } else {
            // Reading goes on after an unknown argument, so several of them give one box each in
            // runStartup. A bare URL-scheme argument also lands here, and it ends the reading.
            parsed.actions.push_back(SwitchAction::InvalidParameter);
            stop = isSchemeArgument(argument);
        }
        if (parsed.ends()) {
            break;
        }
        if (stop) {
            // i stands on the URL by now: for "-launch", a scheme URL and "-reset", i is 1 and
            // mid(2) leaves just "-reset".
            parsed.ignored = arguments.mid(i + 1);
            break;
        }
    }
    return parsed;
}

QString versionText() {
    return QStringLiteral(
               "Velmora ID %1\nCopyright (C) Velmora Oy. All rights reserved.\nhttps://www.velmora.fi/")
        .arg(VersionNumber::currentText());
}

// Builds the SID of the Windows INTERACTIVE group and asks whether the caller's token has it. If
// the SID cannot be built or the check itself fails, the answer is true, so only a definite "not a
// member" stops the start.
bool isInteractiveSession() {
    winapi::SID_IDENTIFIER_AUTHORITY authority = winapi::SECURITY_NT_AUTHORITY;
    winapi::PSID group = nullptr;
    if (!winapi::AllocateAndInitializeSid(&authority, 1, winapi::SECURITY_INTERACTIVE_RID, 0, 0, 0, 0, 0, 0,
                                          0, &group)) {
        return true;
    }
    winapi::BOOL member = 0;
    const bool checked = winapi::CheckTokenMembership(nullptr, group, &member) != 0;
    // A SID from AllocateAndInitializeSid has to be released with FreeSid; member already holds
    // the answer.
    winapi::FreeSid(group);
    return !checked || member != 0;
}

// Reads only the result that matches install; if that one is null, nothing is logged or elevated.
// An install is judged by all seven statuses, an uninstall by status1 alone.
void reportProtocolCommandResult(bool post, bool install, const RegistryResult* installResult,
                                 const RegistryResult* uninstallResult) {
    constexpr std::uint32_t kAccessDenied = 5;
    const QString failed =
        QStringLiteral("Something went wrong while installing or uninstalling protocols using "
                       "command line!");
    // "unstalling" is the intended spelling of this text; keep it.
    const QString succeeded =
        QStringLiteral("Installing or unstalling protocols using command line is done successfully.");
    bool elevate = false;
    int change = 0;
    if (install && installResult != nullptr) {
        const RegistryResult& r = *installResult;
        const std::uint32_t statuses[] = {r.status1, r.status2, r.status3, r.status4,
                                          r.status5, r.status6, r.status7};
        bool anyFailed = false;
        for (const std::uint32_t status : statuses) {
            // One denied status is enough. With 0, 5 and zeros for the rest, both flags become
            // true, but elevate suppresses the outcome text and the elevated run follows instead.
            elevate = elevate || status == kAccessDenied;
            anyFailed = anyFailed || status != 0;
        }
        change = post ? WindowsIntegration::InstallPostProtocol : WindowsIntegration::InstallLaunchProtocol;
        if (!elevate) {
            logs::log(anyFailed ? failed : succeeded,
                      anyFailed ? MessageLogger::Warning : MessageLogger::Information);
        }
    } else if (!install && uninstallResult != nullptr) {
        const std::uint32_t status = uninstallResult->status1;
        elevate = status == kAccessDenied;
        change =
            post ? WindowsIntegration::UninstallPostProtocol : WindowsIntegration::UninstallLaunchProtocol;
        if (!elevate) {
            logs::log(status != 0 ? failed : succeeded,
                      status != 0 ? MessageLogger::Warning : MessageLogger::Information);
        }
    }
    if (elevate) {
        bool cancelled = false;
        // Both branches that can set elevate also set change, so the initial 0 does not get here.
        WindowsIntegration::instance().runElevated(change, &cancelled);
        if (cancelled) {
            logs::log(QStringLiteral(
                          "User cancelled the elevation to admin rights while installing or uninstalling "
                          "protocols using command line!"),
                      MessageLogger::Warning);
        }
    }
}

void configureBrowserTrust(const QSslCertificate& caCertificate) {
    // The outcome is in the log of the trust integration.
    configureFirefoxTrust(caCertificate, nullptr, nullptr);
}

int runStartup(const QStringList& arguments, QTextStream& out) {
    Settings* settings = Settings::instance();
    const ParsedCommandLine parsed = parseSwitches(arguments);
    const StartupOptions& options = parsed.options;
    // The actions run before the interactive-logon check, so a registry switch takes effect even
    // when that check then ends the start with 1.
    for (const SwitchAction action : parsed.actions) {
        switch (action) {
        case SwitchAction::UseInClosedSystem:
            settings->setUseInClosedSystem(true);
            break;
        case SwitchAction::InvalidParameter:
            showCritical(QObject::tr("Invalid command line parameters."));
            break;
        case SwitchAction::RefusedUrl:
            logs::log(QStringLiteral(
                          "A launch or post address with quotes, blanks or control characters was refused"),
                      MessageLogger::Warning);
            break;
        default:
            if (isEndingAction(action)) {
                runEndingAction(action, out);
                return 0;
            }
            runRegistryAction(action);
            break;
        }
    }
    if (!parsed.ignored.isEmpty()) {
        // Only the number of arguments is logged, not their text.
        logs::log(QStringLiteral("Arguments after the URL were ignored: %1").arg(parsed.ignored.size()),
                  MessageLogger::Warning);
    }

    if (!isInteractiveSession()) {
        return 1;
    }
    // With both reset switches the defaults come first and the global settings are applied after
    // them.
    if (options.reset) {
        settings->resetToDefaults();
    }
    if (options.resetToGlobalSettings) {
        settings->applyGlobalSettings();
    }
    // Either reset can change the language, so the translator is loaded again before later boxes
    // look up their texts.
    if (options.reset || options.resetToGlobalSettings) {
        loadTranslator(settings->language());
    }
    if (options.clearLog) {
        settings->setShowClearLogButton(true);
    }

    QString error;
    const std::uint16_t port = askRunningInstanceForPort(error);
    // A nonzero port means another instance answered, and this process only hands over its
    // request. Zero with an error text is a failed query; zero without one means this process
    // becomes the running instance.
    if (port != 0) {
        // The launch command has precedence: if a post address was given as well, only the launch
        // is handed over.
        if (!options.launchCommand.isEmpty()) {
            runLaunchCommand(port, options.launchCommand, options.customLaunch);
            return 0;
        }
        // A second start with nothing to hand over ends with 1.
        if (options.postAddress.isEmpty()) {
            return 1;
        }
        sendPortWithRetries(port, options.postAddress, std::chrono::seconds(3));
        return 0;
    }
    if (!error.isEmpty()) {
        showCritical(QObject::tr("Cannot get port from other instance.") + QLatin1Char(' ') + error);
        return 1;
    }
    // This start builds the tray object: the about and readers-and-cards dialogs' logo is
    // decoded meanwhile.
    prefetchAgencyLogo();
    if (!QSystemTrayIcon::isSystemTrayAvailable()) {
        showCritical(QObject::tr("Could not detect any system tray on this system."));
        return 1;
    }

    // Otherwise closing the last open dialog would end the event loop, and the tray icon with it.
    QGuiApplication::setQuitOnLastWindowClosed(false);
    // Set before the tray object is built, so the values are in place when its constructor runs.
    // The URL is the default unless "-virtualCardUrl" replaced it.
    settings->setSimulatorId(options.virtualCardId);
    settings->setVirtualCardUrl(options.virtualCardUrl);

    // A local object that lives until this function returns, while MyApp keeps a plain pointer to
    // it between the two setTray calls.
    LumoSmartCard tray(options.devmode, options.launchCommand, options.logApdu, options.postAddress,
                       options.customLaunch, options.virtualCard, nullptr);
    tray.setWindowFlags(Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    quitOnTerminationSignals();
    auto* app = qobject_cast<MyApp*>(QCoreApplication::instance());
    if (app != nullptr) {
        app->setTray(&tray);
    }
    const int code = QApplication::exec();
    if (app != nullptr) {
        // Cleared while the tray object still exists, so a file-open event during its destruction
        // cannot reach it through MyApp.
        app->setTray(nullptr);
    }
    return code;
}
