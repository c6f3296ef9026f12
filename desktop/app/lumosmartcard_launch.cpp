// Launch requests and the post hand-over of the tray object.

#include "app/lumosmartcard.h"

#include "app/posthandover.h"
#include "core/launchrequest.h"
#include "core/messagelogger.h"

#include <QAction>

#include <chrono>

namespace {

void logNoPorts() {
    MessageLogger::instance()->log(QStringLiteral("No server ports are open in Velmora ID."),
                                   MessageLogger::Error, true);
}

} // namespace

void LumoSmartCard::launch(const QString& request, bool custom) {
    const std::uint16_t port = firstOpenPort();
    // Without an open port the request is logged and dropped; it is not kept for a later retry.
    if (port == 0) {
        logNoPorts();
        return;
    }
    runLaunchCommand(port, request, custom);
}

void LumoSmartCard::loginLaunchCommand() {
    // sender() is the menu action that was triggered. It is null on a direct call, and the cast
    // also gives null for a sender that is not an action.
    const auto* action = qobject_cast<const QAction*>(sender());
    if (action == nullptr) {
        return;
    }
    launch(action->data().toString(), false);
}

QString LumoSmartCard::replacePortPlaceholder(const QString& text) const {
    const std::uint16_t port = firstOpenPort();
    if (port == 0) {
        logNoPorts();
        return {};
    }
    QString result = text;
    // Both spellings are replaced, since the braces may already be percent-encoded in a URL. With
    // port 50000, "p={PORT}" and "p=%7BPORT%7D" both become "p=50000".
    result.replace(QStringLiteral("{PORT}"), QString::number(port));
    result.replace(QStringLiteral("%7BPORT%7D"), QString::number(port));
    return result;
}

void LumoSmartCard::postPortData(const QString& postAddress) {
    const std::uint16_t port = firstOpenPort();
    if (port == 0) {
        logNoPorts();
        return;
    }
    // The port is looked up once, above, and this same value is handed over for the retries.
    sendPortWithRetries(port, postAddress, std::chrono::seconds(2));
}
