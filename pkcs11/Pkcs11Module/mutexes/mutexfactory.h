#pragma once

#include <memory>

#include "mutexes/mutex.h"

// Makes the module's mutexes of one kind.
class MutexFactory {
public:
    virtual ~MutexFactory() = default;
    virtual std::unique_ptr<Mutex> create() = 0;
};
