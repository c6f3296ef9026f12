#pragma once
// The program's name and version, the local command ports that are open and closed, the state
// of the SCS interface, and the client certificate for the partner service in use.

#include <QDialog>
#include <QList>
#include <QtGlobal>

class CertificateManager;
class QEvent;
class QLabel;
class QPushButton;

class AboutDialog : public QDialog {
    Q_OBJECT

public:
    AboutDialog(CertificateManager* certificateManager, QWidget* parent = nullptr);
    ~AboutDialog() override;

    void clearPorts();
    void addPort(quint16 port, bool open);
    void setScsPortStatus(quint16 port, bool running);
    void retranslateUi();

protected:
    void changeEvent(QEvent* event) override;

private:
    void updatePortLabels();
    void updateScsLabel();
    void updateCertificateLabels();

    CertificateManager* certificateManager_;
    QLabel* titleLabel_;
    QLabel* openPortsLabel_;
    QLabel* closedPortsLabel_;
    QLabel* scsLabel_;
    QLabel* certificateSourceLabel_;
    QLabel* certificateExpiryLabel_;
    QPushButton* closeButton_;
    QList<quint16> openPorts_;
    QList<quint16> closedPorts_;
    quint16 scsPort_ = 0;
    bool scsRunning_ = false;
};
