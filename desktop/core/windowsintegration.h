#pragma once

#include "core/registryresult.h"

#include <QString>

// Registration of the URL schemes "lumosmartcard://" and "lumosmartcardpost://" and of the
// start-on-boot entry under the local machine's keys, and the restart with administrator
// rights when a change is refused.
class WindowsIntegration {
public:
    // Kinds of change for runElevated, each a command-line switch of the elevated copy.
    enum ElevatedChange : int {
        InstallLaunchProtocol = 0,
        UninstallLaunchProtocol = 1,
        InstallPostProtocol = 2,
        UninstallPostProtocol = 3,
        InstallStartOnBoot = 4,
        UninstallStartOnBoot = 5,
    };

    static WindowsIntegration& instance();

    bool isLaunchProtocolRegistered();
    bool isPostProtocolRegistered();

    void installLaunchProtocol(RegistryResult* result);
    void installPostProtocol(RegistryResult* result);
    void uninstallLaunchProtocol(RegistryResult* result);
    void uninstallPostProtocol(RegistryResult* result);

    void createProtocolKeys(bool post, RegistryResult* result);
    void setProtocolValues(bool post, RegistryResult* result);

    void setStartOnBoot(bool install, RegistryResult* result);
    // Logs the outcome of setStartOnBoot and restarts elevated when it was refused.
    void finishStartOnBootChange(bool install, const RegistryResult* result);

    // Starts the program again with administrator rights and the switch of the change; ends
    // this process when that succeeded. cancelled tells whether the user refused.
    void runElevated(int change, bool* cancelled);

    const QString& launchCommandLine() const { return launchCommand_; }
    const QString& postCommandLine() const { return postCommand_; }
    const QString& startOnBootCommand() const { return startOnBootValue_; }

private:
    WindowsIntegration();

    struct Scheme {
        QString rootKey;
        QString shellKey;
        QString openKey;
        QString commandKey;
        QString description;
    };

    const Scheme& scheme(bool post) const { return post ? post_ : launch_; }
    bool isRegistered(bool post);
    void uninstallProtocol(bool post, RegistryResult* result);

    Scheme launch_;
    Scheme post_;
    QString launchCommand_;
    QString postCommand_;
    QString startOnBootValue_;
};
