/*
 * Implements the module's lock with an error-checking POSIX mutex and turns the error codes of its
 * set-up, lock and unlock into std::system_error.
 */
#include "mutexes/nativemutex.h"

#include <system_error>

namespace {

// The pthread functions return the error number and do not set errno.
void throwIfFailed(int error, const char* what) {
    if (error != 0) {
        throw std::system_error(error, std::generic_category(), what);
    }
}

} // namespace

NativeMutex::NativeMutex() {
    pthread_mutexattr_t attributes;
    throwIfFailed(pthread_mutexattr_init(&attributes), "pthread_mutexattr_init");
    const int typeResult = pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_ERRORCHECK);
    // A failed settype skips the initialisation and carries its error on, so the attributes are
    // destroyed on both paths before anything throws.
    const int initResult = typeResult == 0 ? pthread_mutex_init(&mutex, &attributes) : typeResult;
    pthread_mutexattr_destroy(&attributes);
    throwIfFailed(initResult, "pthread_mutex_init");
}

NativeMutex::~NativeMutex() {
    pthread_mutex_destroy(&mutex);
}

void NativeMutex::lock() {
    throwIfFailed(pthread_mutex_lock(&mutex), "mutex lock");
}

void NativeMutex::unlock() {
    throwIfFailed(pthread_mutex_unlock(&mutex), "mutex unlock");
}
