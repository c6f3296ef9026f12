#pragma once
// The termination requests of the system (SIGTERM, SIGINT, SIGHUP here) delivered to the event
// loop: the handler runs on the thread of `parent`, never inside the signal handler.

#include <functional>

class QObject;

namespace terminationsignals {

// Installs the signal handlers once per process; later calls do nothing. False when the
// notification pipe cannot be made.
bool notify(QObject* parent, std::function<void()> handler);

} // namespace terminationsignals
