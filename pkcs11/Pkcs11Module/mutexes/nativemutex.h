#pragma once

#include <pthread.h>

#include "mutexes/mutex.h"

// An operating-system mutex, not recursive. It checks its owner: a second lock by the thread that
// holds it fails with a resource-deadlock error instead of blocking forever, and an unlock by a
// thread that does not hold it fails as well.
class NativeMutex : public Mutex {
public:
    NativeMutex();
    ~NativeMutex() override;

    NativeMutex(const NativeMutex&) = delete;
    NativeMutex& operator=(const NativeMutex&) = delete;

    void lock() override;
    void unlock() override;

private:
    pthread_mutex_t mutex;
};
