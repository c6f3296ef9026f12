#pragma once

#include <memory>

#include "core/cryptoki.h"
#include "mutexes/mutex.h"
#include "mutexes/mutexfactory.h"

// The application's four mutex callbacks.
struct AppMutexCallbacks {
    CK_CREATEMUTEX createMutex = nullptr;
    CK_DESTROYMUTEX destroyMutex = nullptr;
    CK_LOCKMUTEX lockMutex = nullptr;
    CK_UNLOCKMUTEX unlockMutex = nullptr;
};

// A mutex of the application, used through its callbacks. It keeps its own copy of the callbacks
// and so stays usable after the factory that made it is gone.
class AppMutex : public Mutex {
public:
    explicit AppMutex(const AppMutexCallbacks& callbacks);
    ~AppMutex() override;

    AppMutex(const AppMutex&) = delete;
    AppMutex& operator=(const AppMutex&) = delete;

    void lock() override;
    void unlock() override;

private:
    AppMutexCallbacks callbacks;
    CK_VOID_PTR handle = nullptr;
};

// Makes AppMutex objects; refuses an incomplete set of callbacks.
class AppMutexFactory : public MutexFactory {
public:
    AppMutexFactory(CK_CREATEMUTEX createMutex, CK_DESTROYMUTEX destroyMutex, CK_LOCKMUTEX lockMutex,
                    CK_UNLOCKMUTEX unlockMutex);

    std::unique_ptr<Mutex> create() override;

private:
    AppMutexCallbacks callbacks;
};
