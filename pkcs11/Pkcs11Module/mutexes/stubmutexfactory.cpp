/*
 * Hands out a new do-nothing mutex on each call.
 */
#include "mutexes/stubmutexfactory.h"

#include "mutexes/stubmutex.h"

std::unique_ptr<Mutex> StubMutexFactory::create() {
    return std::make_unique<StubMutex>();
}
