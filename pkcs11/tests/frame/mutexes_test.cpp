/*
 * Checks the three mutex factories against one another's contract. The application-supplied kind
 * runs against recording callbacks, which show the handles passed, the calls made and how failing
 * results come back as exceptions. The stub kind must not block, and the native kind must exclude
 * other threads and refuse misuse by its owner. The callbacks share one global record, which the
 * fixture resets before each test that uses them.
 */
#include <chrono>
#include <future>
#include <memory>
#include <system_error>
#include <thread>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "core/pkcsexception.h"
#include "mutexes/appmutex.h"
#include "mutexes/nativemutexfactory.h"
#include "mutexes/stubmutexfactory.h"

namespace {

// A recording stand-in for the application's callbacks.
struct Calls {
    int created = 0;
    int destroyed = 0;
    std::vector<CK_VOID_PTR> locked;
    std::vector<CK_VOID_PTR> unlocked;
    // These are the results the callbacks hand back. A test sets one to an error to simulate a
    // failing application.
    CK_RV createResult = CKR_OK;
    CK_RV lockResult = CKR_OK;
    CK_RV destroyResult = CKR_OK;
};
// This is global because the lock, unlock and destroy callbacks receive nothing but the mutex
// handle and so have no other way to reach the record.
Calls calls;
// The addresses of the elements serve as handles and their values are not used. There is room for
// eight mutexes per test, since the creation count is the index.
int handleStorage[8];

CK_RV createMutex(CK_VOID_PTR_PTR mutex) {
    // A failure leaves before the handle is written or the count is raised, so a failed creation
    // does not show up as a created mutex.
    if (calls.createResult != CKR_OK) {
        return calls.createResult;
    }
    *mutex = &handleStorage[calls.created++];
    return CKR_OK;
}
CK_RV destroyMutex(CK_VOID_PTR) {
    // The call is counted even when the result is an error, so a test can tell a failed destroy
    // from one that was not attempted.
    ++calls.destroyed;
    return calls.destroyResult;
}
CK_RV lockMutex(CK_VOID_PTR mutex) {
    calls.locked.push_back(mutex);
    return calls.lockResult;
}
CK_RV unlockMutex(CK_VOID_PTR mutex) {
    calls.unlocked.push_back(mutex);
    return CKR_OK;
}

class AppMutexes : public testing::Test {
protected:
    void SetUp() override { calls = Calls{}; }
};

TEST_F(AppMutexes, LockAndUnlockUseCreatedHandle) {
    AppMutexFactory factory(createMutex, destroyMutex, lockMutex, unlockMutex);
    auto first = factory.create();
    auto second = factory.create();
    EXPECT_EQ(calls.created, 2);
    second->lock();
    second->unlock();
    // The second mutex must pass the second handle. A handle shared between the mutexes would show
    // up here as element 0.
    EXPECT_EQ(calls.locked, std::vector<CK_VOID_PTR>{&handleStorage[1]});
    EXPECT_EQ(calls.unlocked, std::vector<CK_VOID_PTR>{&handleStorage[1]});
    first.reset();
    // Only the first mutex is gone at this point; the second lives until the end of the test.
    EXPECT_EQ(calls.destroyed, 1);
}

TEST_F(AppMutexes, IncompleteCallbacksRefusedWithoutCalls) {
    // Each set lacks a different callback, so all four have to be checked.
    const std::vector<std::tuple<CK_CREATEMUTEX, CK_DESTROYMUTEX, CK_LOCKMUTEX, CK_UNLOCKMUTEX>> sets{
        {nullptr, destroyMutex, lockMutex, unlockMutex},
        {createMutex, nullptr, lockMutex, unlockMutex},
        {createMutex, destroyMutex, nullptr, unlockMutex},
        {createMutex, destroyMutex, lockMutex, nullptr},
    };
    for (const auto& [c, d, l, u] : sets) {
        try {
            AppMutexFactory factory(c, d, l, u);
            FAIL();
        } catch (const PkcsException& e) {
            EXPECT_EQ(e.rv(), CKR_ARGUMENTS_BAD);
            EXPECT_NE(std::string(e.what()).find(" at appmutex:"), std::string::npos) << e.what();
        }
    }
    // The refusal comes from the constructor, before any callback is run.
    EXPECT_EQ(calls.created + calls.destroyed, 0);
}

TEST_F(AppMutexes, CallbackFailuresBecomePkcsExceptions) {
    AppMutexFactory factory(createMutex, destroyMutex, lockMutex, unlockMutex);
    calls.createResult = CKR_HOST_MEMORY;
    try {
        factory.create();
        FAIL();
    } catch (const PkcsException& e) {
        EXPECT_EQ(e.rv(), CKR_HOST_MEMORY);
    }
    EXPECT_EQ(calls.destroyed, 0); // nothing was created, so nothing is destroyed
    calls.createResult = CKR_OK;
    auto mutex = factory.create();
    calls.lockResult = CKR_MUTEX_BAD;
    try {
        mutex->lock();
        FAIL();
    } catch (const PkcsException& e) {
        EXPECT_EQ(e.rv(), CKR_MUTEX_BAD);
    }
}

TEST_F(AppMutexes, MutexOutlivesFactory) {
    auto factory = std::make_unique<AppMutexFactory>(createMutex, destroyMutex, lockMutex, unlockMutex);
    auto mutex = factory->create();
    mutex->lock();
    // The factory goes away while the mutex is locked. Unlocking and destroying must still reach
    // the callbacks, so the mutex may not depend on its factory.
    factory.reset();
    mutex->unlock();
    mutex.reset();
    EXPECT_EQ(calls.unlocked.size(), 1u);
    EXPECT_EQ(calls.destroyed, 1);
}

TEST_F(AppMutexes, DestroyFailureIsNotThrown) {
    AppMutexFactory factory(createMutex, destroyMutex, lockMutex, unlockMutex);
    auto mutex = factory.create();
    calls.destroyResult = CKR_MUTEX_BAD;
    // Anything the failed destroy writes to stderr is collected here and dropped, since the test
    // makes no claim about it.
    testing::internal::CaptureStderr();
    // The callback's error must stay inside the destructor: an exception leaving a destructor
    // normally ends the process.
    EXPECT_NO_THROW(mutex.reset());
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(calls.destroyed, 1);
}

// Without locking the stub never waits: while this thread holds it, another thread locks it
// twice and returns. That thread runs on its own, so a stub that blocks fails the test at the
// deadline instead of hanging it.
TEST(StubMutexes, LockTwiceDoesNotBlock) {
    StubMutexFactory factory;
    std::shared_ptr<Mutex> mutex = factory.create();
    EXPECT_NO_THROW(mutex->lock());
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> finished = done->get_future();
    // The thread is detached and may outlive a test that timed out. It therefore holds its own
    // shared references to the mutex and the promise instead of referring to locals.
    std::thread([mutex, done] {
        try {
            mutex->lock();
            mutex->lock();
            mutex->unlock();
            mutex->unlock();
            done->set_value();
        } catch (...) {
            // An exception leaving a thread would end the process, so it is stored and rethrown by
            // finished.get() in the test's own thread.
            done->set_exception(std::current_exception());
        }
    }).detach();
    // ASSERT returns on a timeout, so the get() below, which would wait without limit, is not
    // reached.
    ASSERT_EQ(finished.wait_for(std::chrono::seconds(60)), std::future_status::ready)
        << "the stub mutex blocked a second locker";
    EXPECT_NO_THROW(finished.get());
    EXPECT_NO_THROW(mutex->unlock());
}

TEST(NativeMutexes, SecondLockBySameThreadFails) {
    NativeMutexFactory factory;
    auto mutex = factory.create();
    mutex->lock();
    try {
        mutex->lock();
        FAIL() << "second lock succeeded";
    } catch (const std::system_error& e) {
        // Relocking by the owner must be reported as a deadlock error instead of waiting forever.
        EXPECT_EQ(e.code(), std::errc::resource_deadlock_would_occur);
    }
    // The failed second lock changes nothing: the first one is still held, and a single unlock
    // releases it.
    mutex->unlock();
#if !defined(__SANITIZE_THREAD__)
    // ThreadSanitizer reports the unlock of a mutex nobody holds before the mutex refuses it.
    EXPECT_THROW(mutex->unlock(), std::system_error); // not held any more
#endif
}

TEST(NativeMutexes, ExcludesOtherThreads) {
    NativeMutexFactory factory;
    auto mutex = factory.create();
    int counter = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 10000; ++i) {
                mutex->lock();
                // The counter is a plain int with the mutex as its only protection, so overlapping
                // increments could be lost and leave the total below 4 × 10000.
                ++counter;
                mutex->unlock();
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(counter, 40000);
}

} // namespace
