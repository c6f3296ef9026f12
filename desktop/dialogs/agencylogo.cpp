#include "dialogs/agencylogo.h"

#include <QImage>
#include <QString>
#include <QThreadPool>

#include <future>
#include <memory>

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
    if (decoding().valid()) {
        return;
    }
    // On Qt's global thread pool, which the application object waits for when it is destroyed:
    // the decoding (Qt's image reading, plug-in and library-path look-ups) never runs on into the
    // application object's destruction and the exit of the process.
    auto promise = std::make_shared<std::promise<QImage>>();
    decoding() = promise->get_future().share();
    QThreadPool::globalInstance()->start([promise] { promise->set_value(decodeScaledLogo()); });
}

QPixmap agencyLogo() {
    prefetchAgencyLogo();
    return QPixmap::fromImage(decoding().get());
}
