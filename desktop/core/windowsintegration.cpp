/*
 * Writes, checks and removes the registry entries that let Windows start this program for two URL
 * schemes and at boot. The singleton's constructor builds the key paths and command lines once,
 * and the other methods use them unchanged. Installing a scheme creates its chain of keys and then
 * fills in the values. Each step puts the Windows status codes into a RegistryResult; for start on
 * boot, finishStartOnBootChange reads them afterwards and goes to runElevated when access was
 * denied.
 */
#include "core/windowsintegration.h"

#include "core/messagelogger.h"
#include "platform/registry.h"
#include "platform/shell.h"

#include <QCoreApplication>
#include <QDir>

#include <cstdlib>
#include <string>

using namespace winapi;

namespace {

// The 32-bit view of the Run key, spelled out in the path. Installing and uninstalling both use
// this constant, so they work on the same entry.
const QString kRunKey = QStringLiteral("SOFTWARE\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Run");
const QString kRunValue = QStringLiteral("Velmora ID");
const QString kProgramName = QStringLiteral("VelmoraID");

// Indexed by ElevatedChange, so the order here must follow the enum: InstallStartOnBoot is 4 and
// picks "-installStartOnBoot".
const char* const kSwitches[] = {
    "-installLUMOSmartCardProtocol",
    "-uninstallLUMOSmartCardProtocol",
    "-installLUMOSmartCardPostProtocol",
    "-uninstallLUMOSmartCardPostProtocol",
    "-installStartOnBoot",
    "-uninstallStartOnBoot",
};

std::u16string wide(const QString& text) {
    return text.toStdU16String();
}

// Status codes are signed in the Windows API but are kept unsigned in RegistryResult, where they
// are compared with the ERROR_ constants.
std::uint32_t status(LSTATUS value) {
    return std::uint32_t(value);
}

// A REG_SZ value: UTF-16 with the terminating null counted in the size.
LSTATUS setString(HKEY key, const QString& name, const QString& text) {
    // The size is in bytes and includes the terminator: three characters give (3 + 1) * 2 = 8, an
    // empty text gives 2. An empty name writes the key's default value.
    const std::u16string data = wide(text);
    return RegSetValueExW(key, wide(name).c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(data.c_str()),
                          DWORD((data.size() + 1) * sizeof(char16_t)));
}

// Accepts the null handle that a failed open leaves behind. Resetting the handle lets a caller use
// the same variable for its next key without keeping a closed handle in it.
void closeKey(HKEY& key) {
    if (key != nullptr) {
        RegCloseKey(key);
        key = nullptr;
    }
}

} // namespace

// Created on first use and never destroyed. The constructor asks for the application's folder, so
// the application object must exist before the first call.
WindowsIntegration& WindowsIntegration::instance() {
    static WindowsIntegration* integration = new WindowsIntegration();
    return *integration;
}

WindowsIntegration::WindowsIntegration() {
    launch_.rootKey = QStringLiteral("Software\\Classes\\LumoSmartCard");
    launch_.description = QStringLiteral("URL:LumoSmartCard Protocol");
    post_.rootKey = QStringLiteral("Software\\Classes\\LumoSmartCardPost");
    post_.description = QStringLiteral("URL:LumoSmartCardPost Protocol");
    // Each path extends the one before it, so the post scheme ends at
    // "Software\Classes\LumoSmartCardPost\shell\open\command". The loop goes over pointers because
    // it fills in the members themselves.
    for (Scheme* s : {&launch_, &post_}) {
        s->shellKey = s->rootKey + "\\shell";
        s->openKey = s->shellKey + "\\open";
        s->commandKey = s->openKey + "\\command";
    }

    const QString program =
        QDir::toNativeSeparators(QCoreApplication::applicationDirPath()) + QDir::separator() + kProgramName;
    // The URL that the scheme hands over stays one quoted argument.
    launchCommand_ = "\"" + program + "\" -launch \"%1\"";
    // Joined with + and not with arg(), which would replace the %1 that Windows itself fills with
    // the URL.
    postCommand_ = "\"" + program + "\" -post \"%1\"";
    // Quoted as well: unquoted, a program folder with blanks in its name would be read as a
    // shorter program path followed by arguments.
    startOnBootValue_ = "\"" + program + "\"";
}

// Looks only for the scheme's root key, not for its command. A failed open, whatever the cause,
// counts as not registered.
bool WindowsIntegration::isRegistered(bool post) {
    try {
        HKEY key = nullptr;
        const LSTATUS result =
            RegOpenKeyExW(HKEY_LOCAL_MACHINE, wide(scheme(post).rootKey).c_str(), 0, KEY_READ, &key);
        closeKey(key);
        return result == LSTATUS(ERROR_SUCCESS);
    } catch (...) {
        logs::warning("An exception occurred while reading protocol registers!");
        return false;
    }
}

bool WindowsIntegration::isLaunchProtocolRegistered() {
    return isRegistered(false);
}

bool WindowsIntegration::isPostProtocolRegistered() {
    return isRegistered(true);
}

// The keys must come first, because setProtocolValues opens keys without creating them. The two
// steps fill separate fields, status1 to status4 and status5 to status7, so one result holds the
// codes of both.
void WindowsIntegration::installLaunchProtocol(RegistryResult* result) {
    createProtocolKeys(false, result);
    setProtocolValues(false, result);
}

void WindowsIntegration::installPostProtocol(RegistryResult* result) {
    createProtocolKeys(true, result);
    setProtocolValues(true, result);
}

void WindowsIntegration::uninstallLaunchProtocol(RegistryResult* result) {
    uninstallProtocol(false, result);
}

void WindowsIntegration::uninstallPostProtocol(RegistryResult* result) {
    uninstallProtocol(true, result);
}

void WindowsIntegration::createProtocolKeys(bool post, RegistryResult* result) {
    RegistryResult local;
    // A caller that wants no details may pass null; the codes then go to the local result and are
    // dropped.
    RegistryResult& r = result != nullptr ? *result : local;
    try {
        const Scheme& s = scheme(post);
        std::uint32_t* statuses[] = {&r.status1, &r.status2, &r.status3, &r.status4};
        const QString* keys[] = {&s.rootKey, &s.shellKey, &s.openKey, &s.commandKey};
        // Goes from the root key down to the command key, so status1 belongs to the root and
        // status4 to the command. A key that already exists is opened and keeps its content, which
        // makes repeated installation harmless.
        for (int i = 0; i < 4; ++i) {
            HKEY key = nullptr;
            *statuses[i] =
                status(RegCreateKeyExW(HKEY_LOCAL_MACHINE, wide(*keys[i]).c_str(), 0, nullptr,
                                       REG_OPTION_NON_VOLATILE, KEY_WRITE, nullptr, &key, nullptr));
            closeKey(key);
        }
        // Here and in the methods below, ok means that no exception was thrown. A refusal by
        // Windows shows only in the status fields.
        r.ok = true;
    } catch (...) {
        // "occured" is the intended spelling of this text; keep it.
        logs::warning("An exception occured while creating protocol keys!");
        r.ok = false;
    }
}

void WindowsIntegration::setProtocolValues(bool post, RegistryResult* result) {
    RegistryResult local;
    RegistryResult& r = result != nullptr ? *result : local;
    try {
        const Scheme& s = scheme(post);
        HKEY key = nullptr;
        RegOpenKeyExW(HKEY_LOCAL_MACHINE, wide(s.rootKey).c_str(), 0, KEY_SET_VALUE, &key);
        r.status5 = status(setString(key, QString(), s.description));
        // Windows takes a class key for a URL scheme when it has a value of this name; the value's
        // text may be empty.
        r.status6 = status(setString(key, QStringLiteral("URL Protocol"), QString()));
        closeKey(key);

        RegOpenKeyExW(HKEY_LOCAL_MACHINE, wide(s.commandKey).c_str(), 0, KEY_SET_VALUE, &key);
        r.status7 = status(setString(key, QString(), post ? postCommand_ : launchCommand_));
        closeKey(key);
        r.ok = true;
    } catch (...) {
        // "occured" is the intended spelling of this text; keep it.
        logs::warning("An exception occured while setting values for protocol register!");
        r.ok = false;
    }
}

void WindowsIntegration::uninstallProtocol(bool post, RegistryResult* result) {
    RegistryResult local;
    RegistryResult& r = result != nullptr ? *result : local;
    try {
        const Scheme& s = scheme(post);
        // Deepest key first, because RegDeleteKeyW refuses a key that still has subkeys. For the
        // same reason the last status, that of the root key, also shows whether the keys below it
        // are gone.
        for (const QString* key : {&s.commandKey, &s.openKey, &s.shellKey, &s.rootKey}) {
            r.status1 = status(RegDeleteKeyW(HKEY_LOCAL_MACHINE, wide(*key).c_str()));
        }
        r.ok = true;
    } catch (...) {
        // "occured" is the intended spelling of this text; keep it.
        logs::warning("An exception occured while uninstalling protocol!");
        r.ok = false;
    }
}

// Installing fills status1 to status3, uninstalling status2 and status4. finishStartOnBootChange
// picks the fields by the same flag, so both calls must get the same value of install.
void WindowsIntegration::setStartOnBoot(bool install, RegistryResult* result) {
    RegistryResult local;
    RegistryResult& r = result != nullptr ? *result : local;
    if (install) {
        try {
            HKEY key = nullptr;
            // Creates the Run key where it is missing and otherwise just opens it; the value is
            // written through a second handle below.
            r.status1 = status(RegCreateKeyExW(HKEY_LOCAL_MACHINE, wide(kRunKey).c_str(), 0, nullptr,
                                               REG_OPTION_NON_VOLATILE, KEY_WRITE, nullptr, &key, nullptr));
            closeKey(key);
        } catch (...) {
            // "occured" is the intended spelling of this text; keep it.
            logs::warning("An exception occured while creating start on boot key in registry!");
            r.ok = false;
            return;
        }
        try {
            HKEY key = nullptr;
            r.status2 =
                status(RegOpenKeyExW(HKEY_LOCAL_MACHINE, wide(kRunKey).c_str(), 0, KEY_SET_VALUE, &key));
            r.status3 = status(setString(key, kRunValue, startOnBootValue_));
            closeKey(key);
            r.ok = true;
        } catch (...) {
            // "occured" is the intended spelling of this text; keep it.
            logs::warning("An exception occured while setting start on boot value in registry!");
            r.ok = false;
        }
        return;
    }
    try {
        HKEY key = nullptr;
        r.status2 = status(RegOpenKeyExW(HKEY_LOCAL_MACHINE, wide(kRunKey).c_str(), 0, KEY_SET_VALUE, &key));
        // Deletes only this program's value, since the Run key is shared with other programs.
        r.status4 = status(RegDeleteValueW(key, wide(kRunValue).c_str()));
        closeKey(key);
        r.ok = true;
    } catch (...) {
        // "occured" is the intended spelling of this text; keep it.
        logs::warning("An exception occured while deleting start on boot value in registry!");
        r.ok = false;
    }
}

void WindowsIntegration::finishStartOnBootChange(bool install, const RegistryResult* result) {
    MessageLogger* logger = MessageLogger::instance();
    if (result != nullptr) {
        QList<std::uint32_t> statuses;
        // Only the fields that setStartOnBoot set for this direction are read; the others say
        // nothing about this change.
        if (install) {
            statuses = {result->status1, result->status2, result->status3};
        } else {
            statuses = {result->status2, result->status4};
        }
        // Looked for in the whole list before other errors, because a refused open makes the call
        // after it fail with a different code. With access denied in status2 and another error in
        // status4, the change is still retried with administrator rights.
        if (statuses.contains(ERROR_ACCESS_DENIED)) {
            bool cancelled = false;
            runElevated(install ? InstallStartOnBoot : UninstallStartOnBoot, &cancelled);
            if (cancelled) {
                logger->log(
                    "User cancelled the elevation to admin rights while installing or uninstalling start on "
                    "boot!",
                    MessageLogger::Warning);
            }
            // Reached only when no elevated copy was started, so the change was not made and the
            // success line must not be logged.
            return;
        }
        for (std::uint32_t s : statuses) {
            if (s != ERROR_SUCCESS) {
                logger->log("Something went wrong while installing or uninstalling start on boot!",
                            MessageLogger::Warning);
                return;
            }
        }
    }
    logger->log("Installing or uninstalling start on boot succeeded.", MessageLogger::Information);
}

void WindowsIntegration::runElevated(int change, bool* cancelled) {
    if (cancelled != nullptr) {
        *cancelled = false;
    }
    // Keeps the index into kSwitches within 0 to 5; other numbers do nothing.
    if (change < InstallLaunchProtocol || change > UninstallStartOnBoot) {
        return;
    }
    try {
        // A path that does not fit is no path: a truncated one would name another file.
        WCHAR path[260];
        const DWORD length = GetModuleFileNameW(nullptr, path, 260);
        // Zero means failure, and a path cut to fit returns the full buffer size of 260, so the
        // longest accepted path has 259 characters.
        if (length == 0 || length >= 260) {
            return;
        }
        // Kept in a variable because info stores only a pointer to the text, which must live until
        // ShellExecuteExW returns.
        const std::u16string parameters = wide(QString::fromLatin1(kSwitches[change]));
        SHELLEXECUTEINFOW info{};
        info.cbSize = sizeof(info);
        // The verb that makes Windows ask the user for administrator rights.
        info.lpVerb = u"runas";
        info.lpFile = path;
        info.lpParameters = parameters.c_str();
        info.lpDirectory = nullptr;
        info.nShow = SW_NORMAL;
        if (ShellExecuteExW(&info)) {
            // The elevated copy makes the change; this process ends here, without clean-up.
            std::_Exit(1);
        }
        // Read straight after the failed call, before another API call can overwrite it. Refusing
        // the prompt is the user's choice, so it is reported through cancelled and not logged
        // here.
        if (GetLastError() == ERROR_CANCELLED) {
            if (cancelled != nullptr) {
                *cancelled = true;
            }
            return;
        }
        logs::warning("Something went wrong while elevating to admin rights!");
    } catch (...) {
        // "occured" is the intended spelling of this text; keep it.
        logs::warning("An exception occured while elevating to admin rights!");
    }
}
