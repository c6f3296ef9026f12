/*
 * Loads the built PKCS #11 module with dlopen and drives it through its exported functions and
 * function lists, checking return codes and the exact text logged to standard error. One library
 * handle serves the whole suite, so module state outlives a single test. The fixture therefore
 * brings the module back to a known uninitialised state before each test and only then clears the
 * callback counters. Calls that may log run inside a capture, whose text is either matched as a
 * whole or dropped.
 */
#include <dlfcn.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/cryptoki.h"

namespace {

// Matches the bracketed time stamp with seven fractional digits and the space after it. The tests
// use regex_match, which must consume the whole output, so an unexpected extra log line fails them
// too.
const std::string linePrefix = R"(\[\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\.\d{7}\] )";

// The application's mutex callbacks, counting their calls.
std::atomic<int> created{0};
std::atomic<int> destroyed{0};
std::atomic<int> locked{0};
std::atomic<int> unlocked{0};
// Only the addresses are used, as distinct non-null mutex values; the callbacks never read or
// write the elements.
int handles[64];

// The old count picks the element: the first call hands out handles[0] and leaves created at 1.
// The 65th call would wrap round to handles[0] again.
CK_RV appCreate(CK_VOID_PTR_PTR mutex) {
    *mutex = &handles[created++ % 64];
    return CKR_OK;
}
CK_RV appDestroy(CK_VOID_PTR) {
    ++destroyed;
    return CKR_OK;
}
// Counts without really locking, which is enough here because the tests call the module from one
// thread.
CK_RV appLock(CK_VOID_PTR) {
    ++locked;
    return CKR_OK;
}
CK_RV appUnlock(CK_VOID_PTR) {
    ++unlocked;
    return CKR_OK;
}
// Leaves the output pointer unwritten and returns a code that can be recognised when C_Initialize
// passes it on.
CK_RV failingCreate(CK_VOID_PTR_PTR) {
    return CKR_HOST_MEMORY;
}

// Fixture that keeps the module loaded for the suite and fetches the function list anew for each
// test.
class Module : public testing::Test {
protected:
    static void SetUpTestSuite() {
        // RTLD_NOW makes an unresolved symbol fail here and not in the middle of a test.
        // RTLD_LOCAL keeps the module's symbols out of the global scope, so they are reached
        // through dlsym or the function lists.
        handle = dlopen(VELMORA_PKCS11_MODULE, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(handle, nullptr) << dlerror();
    }
    static void TearDownTestSuite() {
        // The handle is still null if dlopen failed, and then there is nothing to close.
        if (handle != nullptr) {
            dlclose(handle);
            handle = nullptr;
        }
    }

    void SetUp() override {
        auto getFunctionList = symbol<CK_C_GetFunctionList>("C_GetFunctionList");
        ASSERT_NE(getFunctionList, nullptr);
        ASSERT_EQ(getFunctionList(&list), CKR_OK);
        // Start every test uninitialised with native module mutexes, whatever an earlier test in
        // this process left behind, so that the callback counters see this test's calls only.
        stderrOf([&] {
            // Ends whatever an earlier test left initialised. The result is ignored because the
            // module may already be finalised.
            list->C_Finalize(nullptr);
            InitializeArgs native{nullptr, nullptr, nullptr, nullptr, CKF_OS_LOCKING_OK, nullptr};
            // C_Finalize keeps the mutexes, so it takes another C_Initialize to replace
            // application callbacks from an earlier test.
            list->C_Initialize(&native);
            list->C_Finalize(nullptr);
        });
        // Must come after the round above: replacing old application mutexes calls appDestroy,
        // which would otherwise be counted against the new test.
        created = destroyed = locked = unlocked = 0;
    }

    void TearDown() override {
        // Leave the module uninitialised for the next test (it may already be).
        testing::internal::CaptureStderr();
        // Neither the result nor any log line matters here, as many tests have already finalised
        // the module themselves.
        list->C_Finalize(nullptr);
        testing::internal::GetCapturedStderr();
    }

    // The caller names the function type, which nothing checks against the export. The result is
    // null when the module does not export the name.
    template <typename F>
    static F symbol(const char* name) {
        return reinterpret_cast<F>(dlsym(handle, name));
    }

    // Runs f while capturing the standard error stream; returns what was written.
    template <typename F>
    static std::string stderrOf(F&& f) {
        // GoogleTest allows one standard error capture at a time, so f must not call stderrOf
        // itself.
        testing::internal::CaptureStderr();
        f();
        return testing::internal::GetCapturedStderr();
    }

    // Static because the library is loaded once per suite, whereas list is set again by every
    // SetUp.
    static inline void* handle = nullptr;
    CK_FUNCTION_LIST_PTR list = nullptr;
};

TEST_F(Module, InitializeWithEachKindOfLocking) {
    // With useArgs false, C_Initialize receives a null pointer and args is ignored. createCalls is
    // the number of mutexes the module should request from the application.
    struct Case {
        const char* name;
        InitializeArgs args;
        bool useArgs;
        const char* logLine;
        int createCalls;
    };
    // Callbacks take precedence over CKF_OS_LOCKING_OK when both are given, and each such
    // initialisation creates three mutexes.
    const Case cases[] = {
        {"null arguments", {}, false, "Using stub mutexes", 0},
        {"no locking", {nullptr, nullptr, nullptr, nullptr, 0, nullptr}, true, "Using stub mutexes", 0},
        {"os locking",
         {nullptr, nullptr, nullptr, nullptr, CKF_OS_LOCKING_OK, nullptr},
         true,
         "Using native mutexes",
         0},
        {"application callbacks",
         {appCreate, appDestroy, appLock, appUnlock, 0, nullptr},
         true,
         "Using mutexes provided by the application",
         3},
        {"application callbacks and os locking",
         {appCreate, appDestroy, appLock, appUnlock, CKF_OS_LOCKING_OK, nullptr},
         true,
         "Using mutexes provided by the application",
         3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // SetUp clears the counter once per test, not per row; without this the last row would see
        // 6 instead of 3.
        created = 0;
        // The table is const, while C_Initialize takes a pointer to a modifiable record.
        InitializeArgs args = c.args;
        CK_RV rv = CKR_GENERAL_ERROR;
        const std::string out = stderrOf([&] { rv = list->C_Initialize(c.useArgs ? &args : nullptr); });
        EXPECT_EQ(rv, CKR_OK);
        // logLine goes into the pattern unescaped, which works because these texts hold only
        // letters and spaces. A new text with special characters would need escaping.
        EXPECT_TRUE(std::regex_match(out, std::regex(linePrefix + R"(\[INFO\] )" + c.logLine + "\n"))) << out;
        EXPECT_EQ(created, c.createCalls);
        // Initialisation may already have used the mutexes, so the count is noted here to isolate
        // the lock taken by C_Finalize.
        const int lockedBefore = locked;
        EXPECT_EQ(list->C_Finalize(nullptr), CKR_OK);
        if (c.createCalls > 0) {
            EXPECT_EQ(locked, lockedBefore + 1); // C_Finalize holds the library mutex
            // Equal totals show that every lock so far has been released, including the one held
            // during C_Finalize.
            EXPECT_EQ(unlocked, locked);
        }
    }
}

// Create and destroy are given but lock and unlock are missing; the callbacks count only as a
// complete set.
TEST_F(Module, IncompleteCallbackSetRefused) {
    InitializeArgs args{appCreate, appDestroy, nullptr, nullptr, 0, nullptr};
    CK_RV rv = CKR_OK;
    const std::string out = stderrOf([&] { rv = list->C_Initialize(&args); });
    EXPECT_EQ(rv, CKR_ARGUMENTS_BAD);
    // The set is judged before the first mutex is requested, so nothing has to be undone.
    EXPECT_EQ(created, 0);
    // Two lines are expected in this order: the kind of mutex is logged first, and only then does
    // the incomplete set raise the error.
    EXPECT_TRUE(std::regex_match(
        out,
        std::regex(linePrefix + R"(\[INFO\] Using mutexes provided by the application\n)" + linePrefix +
                   R"(\[ERROR\] Pkcs exception: PKCS exception 7 \(CKR_ARGUMENTS_BAD\) at appmutex:\d+\n)")))
        << out;
    // Still not initialised.
    CK_SLOT_ID slots[4];
    CK_ULONG count = 4;
    stderrOf([&] { EXPECT_EQ(list->C_GetSlotList(CK_FALSE, slots, &count), CKR_CRYPTOKI_NOT_INITIALIZED); });
}

// The callback's own code must come back unchanged, and the failed attempt must leave the module
// uninitialised, which the second call confirms.
TEST_F(Module, FailedCreateMutexReturnsItsResult) {
    InitializeArgs args{failingCreate, appDestroy, appLock, appUnlock, 0, nullptr};
    stderrOf([&] { EXPECT_EQ(list->C_Initialize(&args), CKR_HOST_MEMORY); });
    stderrOf([&] { EXPECT_EQ(list->C_Finalize(nullptr), CKR_CRYPTOKI_NOT_INITIALIZED); });
}

TEST_F(Module, DoubleInitialisation) {
    stderrOf([&] { ASSERT_EQ(list->C_Initialize(nullptr), CKR_OK); });
    const std::string out =
        stderrOf([&] { EXPECT_EQ(list->C_Initialize(nullptr), CKR_CRYPTOKI_ALREADY_INITIALIZED); });
    // The repeated call is refused without a log line, and the successful C_Finalize below shows
    // that the first initialisation survived it.
    EXPECT_EQ(out, "");
    EXPECT_EQ(list->C_Finalize(nullptr), CKR_OK);
}

TEST_F(Module, ReinitialisationReplacesApplicationMutexes) {
    InitializeArgs args{appCreate, appDestroy, appLock, appUnlock, 0, nullptr};
    stderrOf([&] { ASSERT_EQ(list->C_Initialize(&args), CKR_OK); });
    ASSERT_EQ(list->C_Finalize(nullptr), CKR_OK);
    EXPECT_EQ(destroyed, 0); // the mutexes outlive C_Finalize
    stderrOf([&] { ASSERT_EQ(list->C_Initialize(&args), CKR_OK); });
    // Three mutexes per initialisation: 3 + 3 = 6 created. The second initialisation destroyed the
    // first set, hence 3 destroyed.
    EXPECT_EQ(created, 6);
    EXPECT_EQ(destroyed, 3);
    // Leave native mutexes behind so that unloading calls none of this test's callbacks.
    ASSERT_EQ(list->C_Finalize(nullptr), CKR_OK);
    InitializeArgs native{nullptr, nullptr, nullptr, nullptr, CKF_OS_LOCKING_OK, nullptr};
    stderrOf([&] { ASSERT_EQ(list->C_Initialize(&native), CKR_OK); });
    // Switching to native mutexes releases the second set as well, 3 + 3 = 6, so no application
    // mutex remains.
    EXPECT_EQ(destroyed, 6);
}

TEST_F(Module, ReservedArgumentRefused) {
    // Only the non-null address matters; the value is irrelevant.
    int reserved = 0;
    InitializeArgs args{nullptr, nullptr, nullptr, nullptr, CKF_OS_LOCKING_OK, &reserved};
    // The empty output shows that the reserved pointer is rejected before the module logs which
    // mutexes it uses.
    EXPECT_EQ(stderrOf([&] { EXPECT_EQ(list->C_Initialize(&args), CKR_ARGUMENTS_BAD); }), "");
    stderrOf([&] { EXPECT_EQ(list->C_Finalize(nullptr), CKR_CRYPTOKI_NOT_INITIALIZED); });
}

// An argument record of exactly the standard size, at the end of a mapped page: the module must
// not read behind it.
TEST_F(Module, ReadsOnlyTheStandardArgumentRecord) {
    const long page = sysconf(_SC_PAGESIZE);
    // Two adjacent pages are needed: the first holds the record, and the second becomes the
    // inaccessible area right behind it.
    void* pages = mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(pages, MAP_FAILED);
    ASSERT_EQ(mprotect(static_cast<char*>(pages) + page, page, PROT_NONE), 0);
    // Places the record so that its last byte is the last byte of the first page. With 4096-byte
    // pages and a 48-byte record it starts at offset 4048, and reading offset 4096 would crash the
    // test.
    auto* args = reinterpret_cast<InitializeArgs*>(static_cast<char*>(pages) + page - sizeof(InitializeArgs));
    *args = InitializeArgs{nullptr, nullptr, nullptr, nullptr, CKF_OS_LOCKING_OK, nullptr};
    stderrOf([&] { EXPECT_EQ(list->C_Initialize(args), CKR_OK); });
    EXPECT_EQ(list->C_Finalize(nullptr), CKR_OK);
    munmap(pages, 2 * page);
}

TEST_F(Module, FinalizeChecks) {
    stderrOf([&] { EXPECT_EQ(list->C_Finalize(nullptr), CKR_CRYPTOKI_NOT_INITIALIZED); });
    stderrOf([&] { ASSERT_EQ(list->C_Initialize(nullptr), CKR_OK); });
    int reserved = 0;
    // A non-null reserved pointer is refused without ending the initialised state.
    EXPECT_EQ(list->C_Finalize(&reserved), CKR_ARGUMENTS_BAD);
    // Still initialised.
    stderrOf([&] { EXPECT_EQ(list->C_Initialize(nullptr), CKR_CRYPTOKI_ALREADY_INITIALIZED); });
    EXPECT_EQ(list->C_Finalize(nullptr), CKR_OK);
}

TEST_F(Module, CallsBeforeInitialisation) {
    CK_ULONG count = 0;
    CK_SLOT_INFO slotInfo;
    CK_SESSION_HANDLE session;
    CK_SESSION_INFO sessionInfo;
    struct Call {
        const char* name;
        std::function<CK_RV()> call;
    };
    // Many of these calls also carry null pointers or session handles that were never opened.
    // Expecting the same code from all of them fixes the order: the initialisation check comes
    // before any look at the arguments.
    const std::vector<Call> calls{
        {"GetSlotList", [&] { return list->C_GetSlotList(CK_FALSE, nullptr, &count); }},
        {"GetSlotInfo", [&] { return list->C_GetSlotInfo(0, &slotInfo); }},
        {"OpenSession",
         [&] { return list->C_OpenSession(0, CKF_SERIAL_SESSION, nullptr, nullptr, &session); }},
        {"GetSessionInfo", [&] { return list->C_GetSessionInfo(1, &sessionInfo); }},
        {"Login", [&] { return list->C_Login(1, CKU_USER, nullptr, 0); }},
        {"FindObjectsFinal", [&] { return list->C_FindObjectsFinal(1); }},
        {"SignInit", [&] { return list->C_SignInit(1, nullptr, 0); }},
        {"WaitForSlotEvent", [&] { return list->C_WaitForSlotEvent(CKF_DONT_BLOCK, nullptr, nullptr); }},
    };
    for (const auto& c : calls) {
        SCOPED_TRACE(c.name);
        CK_RV rv = CKR_OK;
        const std::string out = stderrOf([&] { rv = c.call(); });
        EXPECT_EQ(rv, CKR_CRYPTOKI_NOT_INITIALIZED);
        // The log writes the code in hexadecimal without a prefix, so 190 stands for 0x190.
        EXPECT_TRUE(std::regex_match(
            out, std::regex(linePrefix + R"(\[ERROR\] Pkcs exception: PKCS exception 190 )"
                                         R"(\(CKR_CRYPTOKI_NOT_INITIALIZED\) at pkcs11general:\d+\n)")))
            << out;
    }
    // These answer without initialisation.
    CK_INFO info;
    EXPECT_EQ(list->C_GetInfo(&info), CKR_OK);
    EXPECT_EQ(list->C_GetFunctionStatus(1), CKR_FUNCTION_NOT_PARALLEL);
    EXPECT_EQ(list->C_CancelFunction(1), CKR_FUNCTION_NOT_PARALLEL);
}

TEST_F(Module, Info) {
    CK_INFO info;
    // Fills the record with a non-zero pattern, so a field the module forgets to write, such as
    // flags, cannot pass as zero by chance.
    std::memset(&info, 0xEE, sizeof info);
    ASSERT_EQ(list->C_GetInfo(&info), CKR_OK);
    EXPECT_EQ(info.cryptokiVersion.major, 3);
    EXPECT_EQ(info.cryptokiVersion.minor, 1);
    // The text fields are 32 bytes wide, padded with spaces and without a terminating null, so the
    // length is given explicitly: 7 characters + 25 spaces = 32.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(info.manufacturerID), sizeof info.manufacturerID),
              "Velmora" + std::string(25, ' '));
    EXPECT_EQ(info.flags, 0u);
    // Padded in the same way: 19 characters + 13 spaces = 32.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(info.libraryDescription), sizeof info.libraryDescription),
              "Velmora ID Cryptoki" + std::string(13, ' '));
    EXPECT_EQ(info.libraryVersion.major, 1);
    EXPECT_EQ(info.libraryVersion.minor, 0);

    const std::string out = stderrOf([&] { EXPECT_EQ(list->C_GetInfo(nullptr), CKR_ARGUMENTS_BAD); });
    EXPECT_TRUE(
        std::regex_match(out, std::regex(linePrefix + R"(\[ERROR\] Pkcs exception: PKCS exception 7 )"
                                                      R"(\(CKR_ARGUMENTS_BAD\) at pkcs11helpers:\d+\n)")))
        << out;
}

TEST_F(Module, InterfaceList) {
    auto getInterfaceList = symbol<CK_C_GetInterfaceList>("C_GetInterfaceList");
    ASSERT_NE(getInterfaceList, nullptr);
    CK_ULONG count = 0;
    // A null array asks only for the number of interfaces.
    EXPECT_EQ(getInterfaceList(nullptr, &count), CKR_OK);
    EXPECT_EQ(count, 2u);

    CK_INTERFACE interfaces[2];
    // Claims room for one entry. The call must fail and still report the 2 entries needed, so a
    // caller can allocate and retry.
    count = 1;
    EXPECT_EQ(getInterfaceList(interfaces, &count), CKR_BUFFER_TOO_SMALL);
    EXPECT_EQ(count, 2u);

    count = 2;
    ASSERT_EQ(getInterfaceList(interfaces, &count), CKR_OK);
    EXPECT_EQ(count, 2u);
    const CK_VERSION expected[] = {{2, 40}, {3, 1}};
    for (int i = 0; i < 2; ++i) {
        EXPECT_STREQ(reinterpret_cast<const char*>(interfaces[i].pInterfaceName), "PKCS 11");
        EXPECT_EQ(interfaces[i].flags, 0u);
        // Both list types begin with a CK_VERSION, so the version can be read before knowing which
        // type the pointer refers to.
        const auto* version = static_cast<const CK_VERSION*>(interfaces[i].pFunctionList);
        EXPECT_EQ(version->major, expected[i].major);
        EXPECT_EQ(version->minor, expected[i].minor);
    }
    // The 2.40 entry is the very list that C_GetFunctionList returned in SetUp, not an equal copy.
    EXPECT_EQ(interfaces[0].pFunctionList, list);

    stderrOf([&] { EXPECT_EQ(getInterfaceList(interfaces, nullptr), CKR_ARGUMENTS_BAD); });
}

TEST_F(Module, InterfaceByNameAndVersion) {
    auto getInterface = symbol<CK_C_GetInterface>("C_GetInterface");
    ASSERT_NE(getInterface, nullptr);
    CK_UTF8CHAR name[] = "PKCS 11";
    CK_UTF8CHAR other[] = "Vendor";
    // A true prefix of the valid name, which catches a comparison that stops too early.
    CK_UTF8CHAR prefix[] = "PKCS";
    CK_VERSION v240{2, 40};
    CK_VERSION v31{3, 1};
    CK_VERSION v30{3, 0};
    // listVersion is compared only when rv is CKR_OK, so the refused rows leave it empty.
    struct Case {
        const char* description;
        CK_UTF8CHAR* name;
        CK_VERSION* version;
        CK_FLAGS flags;
        CK_RV rv;
        CK_VERSION listVersion;
    };
    // Without a name the 3.1 list is returned even if 2.40 was requested. With a name the version
    // must match exactly: 3.0 is refused although 3.1 is available.
    const Case cases[] = {
        {"default", nullptr, nullptr, 0, CKR_OK, {3, 1}},
        {"null name ignores version", nullptr, &v240, 0, CKR_OK, {3, 1}},
        {"name only", name, nullptr, 0, CKR_OK, {3, 1}},
        {"name and 2.40", name, &v240, 0, CKR_OK, {2, 40}},
        {"name and 3.1", name, &v31, 0, CKR_OK, {3, 1}},
        {"unsupported version", name, &v30, 0, CKR_ARGUMENTS_BAD, {}},
        {"flags", name, nullptr, CKF_INTERFACE_FORK_SAFE, CKR_ARGUMENTS_BAD, {}},
        {"other name", other, nullptr, 0, CKR_ARGUMENTS_BAD, {}},
        {"name prefix", prefix, nullptr, 0, CKR_ARGUMENTS_BAD, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.description);
        CK_INTERFACE_PTR found = nullptr;
        EXPECT_EQ(getInterface(c.name, c.version, &found, c.flags), c.rv);
        if (c.rv == CKR_OK) {
            // A fatal check, because found is dereferenced next.
            ASSERT_NE(found, nullptr);
            const auto* version = static_cast<const CK_VERSION*>(found->pFunctionList);
            EXPECT_EQ(version->major, c.listVersion.major);
            EXPECT_EQ(version->minor, c.listVersion.minor);
        }
    }
    stderrOf([&] { EXPECT_EQ(getInterface(nullptr, nullptr, nullptr, 0), CKR_ARGUMENTS_BAD); });
}

// Every entry of both lists is the exported function of the same name.
TEST_F(Module, FunctionListsPointToExports) {
    auto getInterface = symbol<CK_C_GetInterface>("C_GetInterface");
    CK_INTERFACE_PTR found = nullptr;
    ASSERT_EQ(getInterface(nullptr, nullptr, &found, 0), CKR_OK);
    // The 3.1 list is read through the 3.0 structure type.
    const auto* list31 = static_cast<const CK_FUNCTION_LIST_3_0*>(found->pFunctionList);

    EXPECT_EQ(list->version.major, 2);
    EXPECT_EQ(list->version.minor, 40);
    // Comparing with dlsym proves that callers of the list and callers of the export reach the
    // same function.
    EXPECT_EQ(reinterpret_cast<void*>(list->C_Initialize), dlsym(handle, "C_Initialize"));
    EXPECT_EQ(reinterpret_cast<void*>(list->C_Sign), dlsym(handle, "C_Sign"));
    EXPECT_EQ(reinterpret_cast<void*>(list->C_WaitForSlotEvent), dlsym(handle, "C_WaitForSlotEvent"));
    EXPECT_EQ(reinterpret_cast<void*>(list31->C_GetInterfaceList), dlsym(handle, "C_GetInterfaceList"));
    EXPECT_EQ(reinterpret_cast<void*>(list31->C_MessageVerifyFinal), dlsym(handle, "C_MessageVerifyFinal"));

    // The 2.40 part of the 3.1 list is the 2.40 list; no entry is empty.
    const auto* entries240 = reinterpret_cast<void* const*>(&list->C_Initialize);
    const auto* entries31 = reinterpret_cast<void* const*>(&list31->C_Initialize);
    // Subtracting the offset removes the version and its padding. With 8-byte pointers the list
    // takes 552 bytes and C_Initialize sits at offset 8, so (552 - 8) / 8 = 68.
    const std::size_t count240 =
        (sizeof(CK_FUNCTION_LIST) - offsetof(CK_FUNCTION_LIST, C_Initialize)) / sizeof(void*);
    const std::size_t count31 =
        (sizeof(CK_FUNCTION_LIST_3_0) - offsetof(CK_FUNCTION_LIST_3_0, C_Initialize)) / sizeof(void*);
    // Fixed totals reveal an entry added to or lost from the structures, and they bound the loop
    // below.
    ASSERT_EQ(count240, 68u);
    ASSERT_EQ(count31, 92u);
    for (std::size_t i = 0; i < count31; ++i) {
        EXPECT_NE(entries31[i], nullptr) << i;
        // The first 68 entries must be identical in both lists; the other 24 exist only in the
        // newer one and are checked for null alone.
        if (i < count240) {
            EXPECT_EQ(entries31[i], entries240[i]) << i;
        }
    }
}

TEST_F(Module, UnsupportedFunctions) {
    // Before initialisation, with null arguments.
    CK_RV rv = CKR_OK;
    // The answer must be the same in any state and for any arguments, so these stubs check
    // neither.
    std::string out = stderrOf([&] { rv = list->C_DigestInit(0, nullptr); });
    EXPECT_EQ(rv, CKR_FUNCTION_NOT_SUPPORTED);
    EXPECT_TRUE(std::regex_match(out, std::regex(linePrefix + R"(\[WARNING\] Not implemented\n)"))) << out;

    out = stderrOf([&] { rv = list->C_SeedRandom(0, nullptr, 0); });
    EXPECT_EQ(rv, CKR_FUNCTION_NOT_SUPPORTED);
    EXPECT_TRUE(std::regex_match(out, std::regex(linePrefix + R"(\[WARNING\] Not implemented\n)"))) << out;

    // Random numbers come from the operating system once the module is initialised.
    stderrOf([&] { rv = list->C_GenerateRandom(0, nullptr, 0); });
    // The null buffer and the zero session are not what gets reported, as the missing
    // initialisation is found first.
    EXPECT_EQ(rv, CKR_CRYPTOKI_NOT_INITIALIZED);

    out = stderrOf([&] { rv = list->C_GetObjectSize(0, 0, nullptr); });
    EXPECT_EQ(rv, CKR_FUNCTION_NOT_SUPPORTED);
    // Also unsupported, but unlike the stubs above it answers without logging a warning.
    EXPECT_EQ(out, "");

    // A version-3-only stub through the 3.1 list.
    auto getInterface = symbol<CK_C_GetInterface>("C_GetInterface");
    CK_INTERFACE_PTR found = nullptr;
    ASSERT_EQ(getInterface(nullptr, nullptr, &found, 0), CKR_OK);
    const auto* list31 = static_cast<const CK_FUNCTION_LIST_3_0*>(found->pFunctionList);
    // Initialised this time, so the stub is seen to give the same answer in that state too;
    // TearDown finalises the module afterwards.
    stderrOf([&] { ASSERT_EQ(list->C_Initialize(nullptr), CKR_OK); });
    out = stderrOf([&] { rv = list31->C_SignMessageBegin(1, nullptr, 0); });
    EXPECT_EQ(rv, CKR_FUNCTION_NOT_SUPPORTED);
    EXPECT_TRUE(std::regex_match(out, std::regex(linePrefix + R"(\[WARNING\] Not implemented\n)"))) << out;
}

} // namespace
