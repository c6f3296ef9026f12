/*
 * Ends a reply that is still running when the timer fires, then quits the caller's loop; after the
 * reply has ended, a firing timer only schedules this object's deletion.
 */
#include "server/replytimeout.h"

#include <QNetworkReply>
#include <QTimerEvent>

ReplyTimeout::ReplyTimeout(QNetworkReply* reply) : QObject(reply) {}

ReplyTimeout::~ReplyTimeout() {
    if (timer.isActive()) {
        timer.stop();
    }
}

void ReplyTimeout::timerEvent(QTimerEvent* event) {
    if (!timer.isActive() || event->timerId() != timer.timerId()) {
        return;
    }
    auto* reply = static_cast<QNetworkReply*>(parent());
    if (reply->isRunning()) {
        if (mode == 0) {
            reply->abort();
        } else {
            reply->close();
        }
        timer.stop();
        loop.quit();
    }
    deleteLater();
}
