/*
 * Lets the module lock through mutex callbacks that the application supplies. The factory checks
 * the callbacks once, and each mutex then creates its own handle with them, passes it to every
 * lock and unlock, and destroys it at the end.
 */
#include "mutexes/appmutex.h"

#include "core/ckrnames.h"
#include "core/errorhandling.h"
#include "core/logging.h"
#include "core/pkcsexception.h"

// If this constructor throws, the destructor does not run, so destroyMutex is not called for a
// handle that was never made.
AppMutex::AppMutex(const AppMutexCallbacks& callbacks) : callbacks(callbacks) {
    checkRv(SOURCE_LOCATION, callbacks.createMutex(&handle));
}

AppMutex::~AppMutex() {
    const CK_RV rv = callbacks.destroyMutex(handle);
    if (rv != CKR_OK) {
        // A destructor cannot report the failure to the application.
        try {
            // Logging can throw too, and an exception that leaves a destructor ends the process.
            logMessage<LogLevel::ERROR>("DestroyMutex failed: {}", ckrName(rv));
        } catch (...) {
        }
    }
}

void AppMutex::lock() {
    checkRv(SOURCE_LOCATION, callbacks.lockMutex(handle));
}

void AppMutex::unlock() {
    checkRv(SOURCE_LOCATION, callbacks.unlockMutex(handle));
}

AppMutexFactory::AppMutexFactory(CK_CREATEMUTEX createMutex, CK_DESTROYMUTEX destroyMutex,
                                 CK_LOCKMUTEX lockMutex, CK_UNLOCKMUTEX unlockMutex)
    : callbacks{createMutex, destroyMutex, lockMutex, unlockMutex} {
    // One missing callback is enough for a refusal, so AppMutex can call all four without null
    // checks.
    if (!createMutex || !destroyMutex || !lockMutex || !unlockMutex) {
        throw PkcsException(SOURCE_LOCATION, CKR_ARGUMENTS_BAD);
    }
}

std::unique_ptr<Mutex> AppMutexFactory::create() {
    return std::make_unique<AppMutex>(callbacks);
}
