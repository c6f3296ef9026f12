/*
 * Keeps one process-wide observer pointer, not owned, atomic for use across threads.
 */
#include "Card/observer.h"

#include <atomic>

namespace {
std::atomic<Observer*> g_registered{nullptr};
}

Observer* registeredObserver() {
    return g_registered.load();
}

void setRegisteredObserver(Observer* observer) {
    g_registered.store(observer);
}
