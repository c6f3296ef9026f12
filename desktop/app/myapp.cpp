/*
 * Turns file-open events into launch requests on the tray object and leaves other events to
 * QApplication.
 */
#include "app/myapp.h"

#include "app/lumosmartcard.h"
#include "core/messagelogger.h"

#include <QFileOpenEvent>

MyApp::MyApp(int& argc, char** argv) : QApplication(argc, argv) {}

MyApp::~MyApp() = default;

bool MyApp::event(QEvent* event) {
    if (event->type() == QEvent::FileOpen) {
        const QString url = static_cast<QFileOpenEvent*>(event)->url().toString();
        MessageLogger::instance()->log(QStringLiteral("input url ") + url, MessageLogger::Debug, true);
        // With no tray set the URL is only logged, yet the event still counts as handled.
        if (tray_ != nullptr) {
            tray_->launch(url, false);
        }
        return true;
    }
    return QApplication::event(event);
}
