#include "pkcs11general.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <iterator>

#include "core/conversions.h"
#include "core/logging.h"
#include "core/pkcsexception.h"
#include "exportframe.h"
#include "mutexes/appmutex.h"
#include "mutexes/mutexfactory.h"
#include "mutexes/nativemutexfactory.h"
#include "mutexes/stubmutexfactory.h"
#include "pcsc/scardcontext.h"
#include "pkcs11helpers.h"
#include "platform/moduleend.h"

namespace {

constexpr CK_VERSION version240{2, 40};
constexpr CK_VERSION version31{3, 1};

char interfaceName[] = "PKCS 11";

// The module-wide state. It is never destroyed: hosts call C_Finalize from their exit handlers
// (after the module's own static objects would have gone), so it stays valid until the process ends.
struct ModuleState {
    CK_INTERFACE interfaces[2] = {
        {reinterpret_cast<CK_CHAR*>(interfaceName), const_cast<CK_FUNCTION_LIST*>(&functionList240), 0},
        {reinterpret_cast<CK_CHAR*>(interfaceName), const_cast<CK_FUNCTION_LIST_3_0*>(&functionList31), 0},
    };
    std::unique_ptr<MutexFactory> factory;
    std::unique_ptr<Mutex> libraryMutex;
    std::unique_ptr<Mutex> secondMutex;
    std::unique_ptr<Mutex> thirdMutex;
    // Written only by C_Initialize and C_Finalize, which the application does not run concurrently
    // with other calls; atomic so that readers on other threads see a defined value.
    std::atomic<bool> initialized{false};
    std::atomic<std::uint64_t> initializingProcess{0};
};

ModuleState& state = *new ModuleState;

// Unlocks the library mutex when C_Finalize leaves, normally or by an exception.
class LibraryLock {
public:
    explicit LibraryLock(Mutex& mutex) : mutex(mutex) { mutex.lock(); }
    ~LibraryLock() {
        try {
            mutex.unlock();
        } catch (...) {
        }
    }
    LibraryLock(const LibraryLock&) = delete;
    LibraryLock& operator=(const LibraryLock&) = delete;

private:
    Mutex& mutex;
};

bool sameVersion(const void* functionList, const CK_VERSION& version) {
    const auto* listVersion = static_cast<const CK_VERSION*>(functionList);
    return listVersion->major == version.major && listVersion->minor == version.minor;
}

} // namespace

// A process forked from the one that initialised the module finds the module initialised, with its
// parent's sessions, card connections and locks. Nothing of that is its own: the module is not
// initialised for it, its C_Finalize releases nothing of its parent's, and its C_Initialize starts
// clean. Runs at the start of every function that depends on the initialisation.
void leaveParentProcessState() {
    if (!state.initialized) {
        return;
    }
    const std::uint64_t self = platform::currentProcessId();
    std::uint64_t owner = state.initializingProcess.load();
    if (owner == self) {
        return;
    }
    state.initialized = false;
    if (!state.initializingProcess.compare_exchange_strong(owner, self)) {
        return;
    }
    logInfo("The module was initialised by the parent process; this process starts clean");
    forgetInheritedSlots();
    forgetInheritedSessions();
    forgetInheritedObjectStores();
    forgetInheritedPcscClientMutex();
    // The factory and the mutexes may be the parent's (the application's callbacks, or locked by
    // the parent's threads): let go of them without destroying them.
    static_cast<void>(state.factory.release());
    static_cast<void>(state.libraryMutex.release());
    static_cast<void>(state.secondMutex.release());
    static_cast<void>(state.thirdMutex.release());
}

bool initializedInThisProcess() {
    return state.initialized && state.initializingProcess == platform::currentProcessId();
}

void checkInitialized() {
    leaveParentProcessState();
    if (!state.initialized) {
        throw PkcsException(SOURCE_LOCATION, CKR_CRYPTOKI_NOT_INITIALIZED);
    }
}

Mutex& libraryMutex() {
    return *state.libraryMutex;
}

std::unique_ptr<Mutex> createModuleMutex() {
    checkInitialized();
    return state.factory->create();
}

CK_RV C_Initialize(CK_VOID_PTR pInitArgs) {
    return runExported("Initialize", [&]() -> CK_RV {
        leaveParentProcessState();
        if (state.initialized) {
            return CKR_CRYPTOKI_ALREADY_INITIALIZED;
        }
        InitializeArgs args{};
        if (pInitArgs != nullptr) {
            args = *static_cast<const InitializeArgs*>(pInitArgs);
            if (args.pReserved != nullptr) {
                return CKR_ARGUMENTS_BAD;
            }
        }

        if (args.CreateMutex || args.DestroyMutex || args.LockMutex || args.UnlockMutex) {
            logInfo("Using mutexes provided by the application");
            state.factory = std::make_unique<AppMutexFactory>(args.CreateMutex, args.DestroyMutex,
                                                              args.LockMutex, args.UnlockMutex);
        } else if (args.flags & CKF_OS_LOCKING_OK) {
            logInfo("Using native mutexes");
            state.factory = std::make_unique<NativeMutexFactory>();
        } else {
            logInfo("Using stub mutexes");
            state.factory = std::make_unique<StubMutexFactory>();
        }

        state.libraryMutex = state.factory->create();
        state.secondMutex = state.factory->create();
        state.thirdMutex = state.factory->create();

        // A host that ends without C_Finalize (or unloads the module) must not leave a PIN verified on
        // the card for other PC/SC clients.
        state.initializingProcess = platform::currentProcessId();
        platform::runAtModuleEnd(&endLoginsAtModuleEnd);
        state.initialized = true;
        return CKR_OK;
    });
}

CK_RV C_Finalize(CK_VOID_PTR pReserved) {
    return runExported("Finalize", [&]() -> CK_RV {
        checkInitialized();
        if (pReserved != nullptr) {
            return CKR_ARGUMENTS_BAD;
        }
        LibraryLock lock(*state.libraryMutex);
        finalizeSlots();
        state.factory.reset();
        state.initialized = false;
        return CKR_OK;
    });
}

CK_RV C_GetInfo(CK_INFO_PTR pInfo) {
    return runExported("GetInfo", [&]() -> CK_RV {
        checkNotNull(pInfo);
        pInfo->cryptokiVersion = version31;
        blankPaddedCopy("Velmora", sizeof pInfo->manufacturerID, pInfo->manufacturerID);
        pInfo->flags = 0;
        blankPaddedCopy("Velmora ID Cryptoki", sizeof pInfo->libraryDescription, pInfo->libraryDescription);
        pInfo->libraryVersion = CK_VERSION{1, 0};
        return CKR_OK;
    });
}

CK_RV C_GetFunctionList(CK_FUNCTION_LIST_PTR_PTR ppFunctionList) {
    return runExported("GetFunctionList", [&]() -> CK_RV {
        checkNotNull(ppFunctionList);
        *ppFunctionList = const_cast<CK_FUNCTION_LIST*>(&functionList240);
        return CKR_OK;
    });
}

CK_RV C_GetInterfaceList(CK_INTERFACE_PTR pInterfacesList, CK_ULONG_PTR pulCount) {
    return runExported("GetInterfaceList", [&]() -> CK_RV {
        checkNotNull(pulCount);
        const CK_ULONG count = std::size(state.interfaces);
        const CK_ULONG given = *pulCount;
        *pulCount = count;
        if (pInterfacesList == nullptr) {
            return CKR_OK;
        }
        if (given < count) {
            return CKR_BUFFER_TOO_SMALL;
        }
        std::copy(std::begin(state.interfaces), std::end(state.interfaces), pInterfacesList);
        return CKR_OK;
    });
}

CK_RV C_GetInterface(CK_UTF8CHAR_PTR pInterfaceName, CK_VERSION_PTR pVersion,
                     CK_INTERFACE_PTR_PTR ppInterface, CK_FLAGS flags) {
    return runExported("GetInterface", [&]() -> CK_RV {
        checkNotNull(ppInterface);
        const char* name = interfaceName;
        const CK_VERSION* required = &version31;
        if (pInterfaceName != nullptr) {
            name = asChars(pInterfaceName);
            if (pVersion != nullptr) {
                required = pVersion;
            } else if (std::strcmp(name, interfaceName) != 0) {
                required = nullptr;
            }
        }
        for (auto& record : state.interfaces) {
            const bool nameMatches =
                std::strcmp(name, reinterpret_cast<const char*>(record.pInterfaceName)) == 0;
            const bool versionMatches = required == nullptr || sameVersion(record.pFunctionList, *required);
            const bool flagsMatch = flags == 0 || flags == record.flags;
            if (nameMatches && versionMatches && flagsMatch) {
                *ppInterface = &record;
                return CKR_OK;
            }
        }
        return CKR_ARGUMENTS_BAD;
    });
}

// clang-format off
// The functions of the version 2.40 list, in its order; the 3.x list starts with the same entries.
#define VELMORA_FUNCTIONS_2_40 \
    C_Initialize, \
    C_Finalize, \
    C_GetInfo, \
    C_GetFunctionList, \
    C_GetSlotList, \
    C_GetSlotInfo, \
    C_GetTokenInfo, \
    C_GetMechanismList, \
    C_GetMechanismInfo, \
    C_InitToken, \
    C_InitPIN, \
    C_SetPIN, \
    C_OpenSession, \
    C_CloseSession, \
    C_CloseAllSessions, \
    C_GetSessionInfo, \
    C_GetOperationState, \
    C_SetOperationState, \
    C_Login, \
    C_Logout, \
    C_CreateObject, \
    C_CopyObject, \
    C_DestroyObject, \
    C_GetObjectSize, \
    C_GetAttributeValue, \
    C_SetAttributeValue, \
    C_FindObjectsInit, \
    C_FindObjects, \
    C_FindObjectsFinal, \
    C_EncryptInit, \
    C_Encrypt, \
    C_EncryptUpdate, \
    C_EncryptFinal, \
    C_DecryptInit, \
    C_Decrypt, \
    C_DecryptUpdate, \
    C_DecryptFinal, \
    C_DigestInit, \
    C_Digest, \
    C_DigestUpdate, \
    C_DigestKey, \
    C_DigestFinal, \
    C_SignInit, \
    C_Sign, \
    C_SignUpdate, \
    C_SignFinal, \
    C_SignRecoverInit, \
    C_SignRecover, \
    C_VerifyInit, \
    C_Verify, \
    C_VerifyUpdate, \
    C_VerifyFinal, \
    C_VerifyRecoverInit, \
    C_VerifyRecover, \
    C_DigestEncryptUpdate, \
    C_DecryptDigestUpdate, \
    C_SignEncryptUpdate, \
    C_DecryptVerifyUpdate, \
    C_GenerateKey, \
    C_GenerateKeyPair, \
    C_WrapKey, \
    C_UnwrapKey, \
    C_DeriveKey, \
    C_SeedRandom, \
    C_GenerateRandom, \
    C_GetFunctionStatus, \
    C_CancelFunction, \
    C_WaitForSlotEvent,

const CK_FUNCTION_LIST functionList240 = {
    version240,
    VELMORA_FUNCTIONS_2_40
};

const CK_FUNCTION_LIST_3_0 functionList31 = {
    version31,
    VELMORA_FUNCTIONS_2_40
    C_GetInterfaceList,
    C_GetInterface,
    C_LoginUser,
    C_SessionCancel,
    C_MessageEncryptInit,
    C_EncryptMessage,
    C_EncryptMessageBegin,
    C_EncryptMessageNext,
    C_MessageEncryptFinal,
    C_MessageDecryptInit,
    C_DecryptMessage,
    C_DecryptMessageBegin,
    C_DecryptMessageNext,
    C_MessageDecryptFinal,
    C_MessageSignInit,
    C_SignMessage,
    C_SignMessageBegin,
    C_SignMessageNext,
    C_MessageSignFinal,
    C_MessageVerifyInit,
    C_VerifyMessage,
    C_VerifyMessageBegin,
    C_VerifyMessageNext,
    C_MessageVerifyFinal,
};
// clang-format on
