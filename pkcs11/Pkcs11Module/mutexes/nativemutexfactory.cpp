/*
 * Gives every caller a new error-checking mutex of its own.
 */
#include "mutexes/nativemutexfactory.h"

#include "mutexes/nativemutex.h"

std::unique_ptr<Mutex> NativeMutexFactory::create() {
    return std::make_unique<NativeMutex>();
}
