#pragma once

#include <memory>

#include "core/cryptoki.h"
#include "mutexes/mutex.h"

// Throws CKR_CRYPTOKI_NOT_INITIALIZED unless C_Initialize has succeeded (and no C_Finalize since).
void checkInitialized();

// The library mutex; exists once the module has been initialised.
Mutex& libraryMutex();

// A new mutex of the current factory; only while the module is initialised.
std::unique_ptr<Mutex> createModuleMutex();

// True while the module is initialised by this process (not only by the process it was forked
// from, whose PC/SC connections and card logins a forked child must leave alone).
bool initializedInThisProcess();

// Resets the cards on which a token holds a login (the slot registry provides it). Runs when the
// module is unloaded or the process ends without C_Finalize.
void endLoginsAtModuleEnd() noexcept;

// Prepares the slots for C_Finalize (cancels a pending slot-event wait, forgets cached card
// information). The slot registry provides it.
void finalizeSlots();

// A forked child starts with tables of its own: the slot registry, the sessions and the object
// stores that it inherited stay untouched (never destroyed: their PC/SC contexts, card connections
// and logins are its parent's, and their locks may have been held by the parent's other threads).
// Each table's owner provides its function.
void forgetInheritedSlots();
void forgetInheritedSessions();
void forgetInheritedObjectStores();

// The two function lists handed out by C_GetFunctionList and C_GetInterface(List).
extern const CK_FUNCTION_LIST functionList240;
extern const CK_FUNCTION_LIST_3_0 functionList31;
