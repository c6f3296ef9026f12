#pragma once

#include <QObject>
#include <QString>
#include <QSystemTrayIcon>

// Shows the tray icon's balloon messages and tells which message a click was meant for: the
// identifier of the last message shown (-1: a click does nothing).
class TrayMessageClickManager : public QObject {
    Q_OBJECT

public:
    explicit TrayMessageClickManager(QSystemTrayIcon* icon);
    ~TrayMessageClickManager() override;

    void showMessage(const QString& title, const QString& text, QSystemTrayIcon::MessageIcon icon,
                     int millisecondsTimeout, int identifier);
    int lastIdentifier() const { return lastIdentifier_; }

signals:
    void messageClicked(int identifier);

public slots:
    void messageClickedSlot();

private:
    int lastIdentifier_ = -1;
    QSystemTrayIcon* icon_;
    bool ownsIcon_ = false;
};
