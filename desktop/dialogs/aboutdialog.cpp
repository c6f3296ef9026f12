/*
 * Shows the program version, the state of the local ports and the certificate in use. Callers push
 * port states in through clearPorts, addPort and setScsPortStatus, which store them and redraw the
 * labels concerned. The certificate is instead read from the CertificateManager whenever the texts
 * are rebuilt. Because the state is stored apart from the label texts, retranslateUi can write
 * everything again in a new language.
 */
#include "dialogs/aboutdialog.h"

#include "core/versionnumber.h"
#include "dialogs/agencylogo.h"
#include "server/certificatemanager.h"

#include <QEvent>
#include <QFont>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

// The certificate manager may be null and is not owned. The labels must exist before retranslateUi
// runs at the end, since it writes into them.
AboutDialog::AboutDialog(CertificateManager* certificateManager, QWidget* parent)
    : QDialog(parent), certificateManager_(certificateManager), titleLabel_(new QLabel(this)),
      openPortsLabel_(new QLabel(this)), closedPortsLabel_(new QLabel(this)), scsLabel_(new QLabel(this)),
      certificateSourceLabel_(new QLabel(this)), certificateExpiryLabel_(new QLabel(this)),
      closeButton_(new QPushButton(this)) {
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);

    titleLabel_->setWordWrap(true);
    titleLabel_->setAlignment(Qt::AlignCenter);
    QFont font = titleLabel_->font();
    font.setPointSizeF(font.pointSizeF() * 2);
    titleLabel_->setFont(font);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(titleLabel_);
    auto* ports = new QHBoxLayout();
    ports->addWidget(openPortsLabel_, 0, Qt::AlignTop);
    ports->addWidget(closedPortsLabel_, 0, Qt::AlignTop);
    layout->addLayout(ports);
    layout->addWidget(scsLabel_);
    layout->addWidget(certificateSourceLabel_);
    layout->addWidget(certificateExpiryLabel_);
    layout->addWidget(closeButton_);
    auto* logo = new QLabel(this);
    logo->setPixmap(agencyLogo());
    layout->addWidget(logo);

    connect(closeButton_, &QPushButton::clicked, this, &QDialog::close);
    retranslateUi();
}

AboutDialog::~AboutDialog() = default;

// To be called before a fresh round of addPort, which only appends and would otherwise list a port
// twice.
void AboutDialog::clearPorts() {
    openPorts_.clear();
    closedPorts_.clear();
    updatePortLabels();
}

void AboutDialog::addPort(quint16 port, bool open) {
    (open ? openPorts_ : closedPorts_).append(port);
    updatePortLabels();
}

// The port is kept even when nothing runs there, because the failure text names it too.
void AboutDialog::setScsPortStatus(quint16 port, bool running) {
    scsPort_ = port;
    scsRunning_ = running;
    updateScsLabel();
}

void AboutDialog::retranslateUi() {
    setWindowTitle(tr("Velmora ID \u2013 About"));
    titleLabel_->setText(QStringLiteral("Velmora ID ") + VersionNumber::currentText() +
                         QStringLiteral("\nVelmora Oy"));
    closeButton_->setText(tr("Close"));
    updatePortLabels();
    updateScsLabel();
    updateCertificateLabels();
}

// Qt sends LanguageChange when a translator is installed or removed, as loadTranslator does. The
// event still goes on to QDialog for its own handling.
void AboutDialog::changeEvent(QEvent* event) {
    if (event->type() == QEvent::LanguageChange) {
        retranslateUi();
    }
    QDialog::changeEvent(event);
}

void AboutDialog::updatePortLabels() {
    // Puts the heading on the first line and each port on its own line below. Without ports the
    // heading stands alone.
    const auto text = [](const QString& heading, const QList<quint16>& ports) {
        QString result = heading + QStringLiteral("\n");
        for (const quint16 port : ports) {
            result += QString::number(port) + QStringLiteral("\n");
        }
        return result;
    };
    openPortsLabel_->setText(text(tr("Open ports:"), openPorts_));
    closedPortsLabel_->setText(text(tr("Closed ports:"), closedPorts_));
}

void AboutDialog::updateScsLabel() {
    scsLabel_->setText(scsRunning_ ? tr("SCS interface: running in port %1.").arg(scsPort_)
                                   : tr("SCS interface: cannot connect to port %1.").arg(scsPort_));
}

// Called only from retranslateUi, so a change of certificate shows the next time the texts are
// rebuilt.
void AboutDialog::updateCertificateLabels() {
    if (certificateManager_ == nullptr) {
        // Without a manager there is no source to name, so an earlier text is removed.
        certificateSourceLabel_->clear();
        certificateExpiryLabel_->setText(tr("Certificate expires: Error, can not load certificate!"));
        return;
    }
    // The source is told by the bundle's file name alone: a name other than the built-in one
    // counts as coming from LUMO.
    const bool builtIn = certificateManager_->currentBundleInfo().fileName ==
                         QLatin1String(CertificateManager::kBuiltInFileName);
    certificateSourceLabel_->setText(builtIn ? tr("Using built-in certificate.")
                                             : tr("Using certificate from LUMO."));
    const QSslCertificate certificate = certificateManager_->currentBundle().certificate;
    // A bundle can be present without a usable certificate; the source line then stays and only
    // the expiry line reports the error. The date format is fixed and does not follow the
    // language.
    certificateExpiryLabel_->setText(
        certificate.isNull()
            ? tr("Certificate expires: Error, can not load certificate!")
            : tr("Certificate expires: ") + certificate.expiryDate().toString(QStringLiteral("yyyy-MM-dd")));
}
