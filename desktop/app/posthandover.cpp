/*
 * Repeats one HTTP send through a single manager until it gives something other than Failed or the
 * attempts run out, blocking the calling thread meanwhile.
 */
#include "app/posthandover.h"

#include "core/messagelogger.h"
#include "server/httpmanager.h"

#include <thread>

int sendPortWithRetries(std::uint16_t port, const QString& postAddress, std::chrono::milliseconds pause) {
    MessageLogger* logger = MessageLogger::instance();
    HTTPManager manager(nullptr);
    int result = HTTPManager::Failed;
    for (int attempt = 1; attempt <= 5; ++attempt) {
        logger->log(QString::number(attempt) + QStringLiteral(". try to send port data to server."),
                    MessageLogger::Information, true);
        result = manager.sendPostCommand(port, postAddress);
        if (result != HTTPManager::Failed) {
            break;
        }
        // The pause follows the fifth failure too: with the 3 seconds that runStartup passes, five
        // failures sleep 15 seconds in total.
        logger->log(QStringLiteral("Try to send port data again after a few second"),
                    MessageLogger::Information, true);
        // sleep_for resumes after a signal until the whole pause has passed.
        std::this_thread::sleep_for(pause);
    }
    return result;
}
