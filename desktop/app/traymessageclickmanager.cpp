/*
 * Remembers the identifier of the message shown last and emits it when the icon reports a click,
 * so a newer message takes over the clicks from an older one.
 */
#include "app/traymessageclickmanager.h"

#include "core/messagelogger.h"

TrayMessageClickManager::TrayMessageClickManager(QSystemTrayIcon* icon) : QObject(nullptr), icon_(icon) {
    if (icon_ != nullptr) {
        connect(icon_, &QSystemTrayIcon::messageClicked, this, &TrayMessageClickManager::messageClickedSlot);
    } else {
        MessageLogger::instance()->log(QStringLiteral("Trayicon was null at TrayMessageClickManager"),
                                       MessageLogger::Information, true);
        // The substitute keeps icon_ non-null for showMessage. The destructor deletes only this
        // one; an icon passed in stays with its owner.
        icon_ = new QSystemTrayIcon();
        ownsIcon_ = true;
    }
}

TrayMessageClickManager::~TrayMessageClickManager() {
    if (ownsIcon_) {
        delete icon_;
    }
}

void TrayMessageClickManager::showMessage(const QString& title, const QString& text,
                                          QSystemTrayIcon::MessageIcon icon, int millisecondsTimeout,
                                          int identifier) {
    lastIdentifier_ = identifier;
    icon_->showMessage(title, text, icon, millisecondsTimeout);
}

void TrayMessageClickManager::messageClickedSlot() {
    if (lastIdentifier_ != -1) {
        emit messageClicked(lastIdentifier_);
    }
}
