/*
 * Supplies operating-system mutexes to code that knows only MutexFactory.
 */
#pragma once

#include "mutexes/mutexfactory.h"

// Makes NativeMutex objects.
class NativeMutexFactory : public MutexFactory {
public:
    std::unique_ptr<Mutex> create() override;
};
