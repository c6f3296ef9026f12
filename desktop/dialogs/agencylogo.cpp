#include "dialogs/agencylogo.h"

#include <QImage>
#include <QString>

#include <future>

namespace {

// The multilingual picture; the Finnish one where the multilingual one is not built in.
QImage decodeScaledLogo() {
    QImage logo(QStringLiteral(":/images/Halsi_logo_multilang.png"));
    if (logo.isNull()) {
        logo = QImage(QStringLiteral(":/images/Halsi_logo_fi.png"));
    }
    if (logo.isNull()) {
        return logo;
    }
    return logo.scaled(logo.width() / 10, logo.height() / 10, Qt::KeepAspectRatio, Qt::SmoothTransformation);
}

std::shared_future<QImage>& decoding() {
    static std::shared_future<QImage> result;
    return result;
}

} // namespace

void prefetchAgencyLogo() {
    if (!decoding().valid()) {
        decoding() = std::async(std::launch::async, &decodeScaledLogo).share();
    }
}

QPixmap agencyLogo() {
    prefetchAgencyLogo();
    return QPixmap::fromImage(decoding().get());
}
