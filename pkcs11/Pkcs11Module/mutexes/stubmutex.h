#pragma once

#include "mutexes/mutex.h"

// A mutex that does nothing, for applications that do not call the module from several threads.
class StubMutex : public Mutex {
public:
    void lock() override;
    void unlock() override;
};
