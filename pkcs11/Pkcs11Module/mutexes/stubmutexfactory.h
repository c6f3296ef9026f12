/*
 * Lets code written against MutexFactory run without real locking.
 */
#pragma once

#include "mutexes/mutexfactory.h"

// Makes StubMutex objects.
class StubMutexFactory : public MutexFactory {
public:
    std::unique_ptr<Mutex> create() override;
};
