/*
 * Carries termination signals from the signal handler to the event loop through a pipe. The signal
 * handler writes a byte, the socket notifier wakes on it, empties the pipe and calls the handler.
 */
#include "platform/terminationsignals.h"

#include <QObject>
#include <QSocketNotifier>

#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace terminationsignals {

namespace {

int g_pipe[2] = {-1, -1};

// Only what is safe in a signal handler: one byte into the pipe.
void onSignal(int) {
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(g_pipe[1], &byte, 1);
}

} // namespace

bool notify(QObject* parent, std::function<void()> handler) {
    // An open read end marks the installation as done; the handler of a later call is dropped.
    if (g_pipe[0] >= 0) {
        return true;
    }
    // Non-blocking ends keep the signal handler from waiting on a full pipe and let the read loop
    // below stop once the pipe is empty.
    if (::pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        return false;
    }
    auto* notifier = new QSocketNotifier(g_pipe[0], QSocketNotifier::Read, parent);
    QObject::connect(notifier, &QSocketNotifier::activated, [handler = std::move(handler)] {
        // Draining first means that several signals arriving before the loop runs lead to one
        // handler call.
        char byte = 0;
        while (::read(g_pipe[0], &byte, 1) > 0) {
        }
        handler();
    });
    // Installed last, so that the pipe exists before the first signal can write to it.
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
        ::sigaction(signal, &action, nullptr);
    }
    return true;
}

} // namespace terminationsignals
