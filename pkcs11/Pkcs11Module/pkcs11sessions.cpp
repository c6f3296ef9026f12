#include "pkcs11sessions.h"

#include <atomic>
#include <map>
#include <mutex>
#include <vector>

#include "core/internalexception.h"
#include "core/pkcsexception.h"
#include "exportframe.h"
#include "pkcs11general.h"
#include "pkcs11helpers.h"
#include "pkcs11slots.h"
#include "scardoperations/scardoperations.h"

namespace {

// The session table. Its mutex guards the map only; sessions are destroyed outside it, since the
// last session of a logged-in token resets the card.
struct SessionTable {
    std::mutex mutex;
    std::map<CK_SESSION_HANDLE, std::shared_ptr<Session>> sessions;
    std::atomic<CK_SESSION_HANDLE> lastHandle{0};
};

// Never destroyed: an exit handler of the host may call C_Finalize after static destruction. A
// forked child gets a table of its own (forgetInheritedSessions).
std::atomic<SessionTable*>& sessionTableInstance() {
    static std::atomic<SessionTable*> table{new SessionTable};
    return table;
}

SessionTable& sessionTable() {
    return *sessionTableInstance().load();
}

ScopeGuard<void> countGuard(TokenState& token, bool readWrite) {
    return readWrite ? token.initRwSession() : token.initRoSession();
}

} // namespace

Session::Session(std::shared_ptr<Slot> slot, std::shared_ptr<TokenState> tokenState, bool readWrite)
    : sessionSlot(std::move(slot)), token(std::move(tokenState)), readWriteFlag(readWrite ? 1 : 0),
      sessionCount(countGuard(*token, readWrite)) {}

Session::~Session() {
    operation = std::monostate{};
}

std::shared_ptr<SCardConnection> Session::connection() {
    auto conn = sessionSlot->connectionOfToken(*token);
    selectFineidApplication(conn, token->selectState());
    return conn;
}

void Session::ensureNoOperation() const {
    if (!std::holds_alternative<std::monostate>(operation)) {
        throw PkcsException(SOURCE_LOCATION, CKR_OPERATION_ACTIVE);
    }
}

void Session::clearOperation() {
    operation = std::monostate{};
}

std::shared_ptr<Session> getSession(CK_SESSION_HANDLE handle) {
    if (handle == 0) {
        throw PkcsException(SOURCE_LOCATION, CKR_SESSION_HANDLE_INVALID);
    }
    std::shared_ptr<Session> removed;
    {
        auto& table = sessionTable();
        std::lock_guard lock(table.mutex);
        const auto found = table.sessions.find(handle);
        if (found == table.sessions.end()) {
            throw PkcsException(SOURCE_LOCATION, CKR_SESSION_HANDLE_INVALID);
        }
        if (!found->second->tokenState().isRemoved()) {
            return found->second;
        }
        // The token of this session was removed: the session is closed.
        removed = std::move(found->second);
        table.sessions.erase(found);
    }
    throw PkcsException(SOURCE_LOCATION, CKR_SESSION_HANDLE_INVALID);
}

void ensureNoSessions() {
    auto& table = sessionTable();
    std::lock_guard lock(table.mutex);
    if (!table.sessions.empty()) {
        throw PkcsException(SOURCE_LOCATION, CKR_SESSION_EXISTS);
    }
}

void closeSessionsOfToken(const TokenState* token) {
    std::vector<std::shared_ptr<Session>> closed;
    auto& table = sessionTable();
    std::lock_guard lock(table.mutex);
    for (auto it = table.sessions.begin(); it != table.sessions.end();) {
        if (it->second->sharedTokenState().get() == token) {
            closed.push_back(std::move(it->second));
            it = table.sessions.erase(it);
        } else {
            ++it;
        }
    }
    // The sessions are released after the table's lock (declared later, released first).
}

void forgetInheritedSessions() {
    // The inherited sessions are never destroyed: the last session of a logged-in token resets the
    // card through its parent's connection.
    sessionTableInstance().store(new SessionTable);
}

void closeAllSessions() {
    std::map<CK_SESSION_HANDLE, std::shared_ptr<Session>> closed;
    {
        auto& table = sessionTable();
        std::lock_guard lock(table.mutex);
        closed.swap(table.sessions);
    }
}

CK_RV C_OpenSession(CK_SLOT_ID slotID, CK_FLAGS flags, CK_VOID_PTR /*pApplication*/, CK_NOTIFY /*Notify*/,
                    CK_SESSION_HANDLE_PTR phSession) {
    return runExported("OpenSession", [&]() -> CK_RV {
        checkInitialized();
        auto slot = getSlot(slotID);
        checkNotNull(phSession);
        if (!(flags & CKF_SERIAL_SESSION)) {
            throw PkcsException(SOURCE_LOCATION, CKR_SESSION_PARALLEL_NOT_SUPPORTED);
        }
        const bool readWrite = (flags & CKF_RW_SESSION) != 0;
        // A card taken out and put back since the slot last talked to it is a new token: the new
        // session must not join the sessions of the card that went.
        slot->checkCardUnchanged();
        if (readWrite) {
            CK_TOKEN_INFO info{};
            withCard(slot, [&] { slot->readTokenInfo(info); });
            if (info.flags & CKF_WRITE_PROTECTED) {
                throw PkcsException(SOURCE_LOCATION, CKR_TOKEN_WRITE_PROTECTED);
            }
        }
        auto session = std::make_shared<Session>(slot, slot->tokenState(), readWrite);
        auto& table = sessionTable();
        std::lock_guard lock(table.mutex);
        const CK_SESSION_HANDLE handle = ++table.lastHandle;
        table.sessions.emplace(handle, std::move(session));
        *phSession = handle;
        return CKR_OK;
    });
}

CK_RV C_CloseSession(CK_SESSION_HANDLE hSession) {
    return runExported("CloseSession", [&]() -> CK_RV {
        checkInitialized();
        std::shared_ptr<Session> closed;
        auto& table = sessionTable();
        std::lock_guard lock(table.mutex);
        const auto found = table.sessions.find(hSession);
        if (found == table.sessions.end()) {
            throw PkcsException(SOURCE_LOCATION, CKR_SESSION_HANDLE_INVALID);
        }
        closed = std::move(found->second);
        table.sessions.erase(found);
        return CKR_OK;
    });
}

CK_RV C_CloseAllSessions(CK_SLOT_ID slotID) {
    return runExported("CloseAllSessions", [&]() -> CK_RV {
        checkInitialized();
        const auto slot = getSlot(slotID);
        // Only the sessions of this slot; they are released after the table's lock (the last
        // logged-in one resets the card).
        std::vector<std::shared_ptr<Session>> closed;
        auto& table = sessionTable();
        std::lock_guard lock(table.mutex);
        for (auto it = table.sessions.begin(); it != table.sessions.end();) {
            if (it->second->slot() == slot) {
                closed.push_back(std::move(it->second));
                it = table.sessions.erase(it);
            } else {
                ++it;
            }
        }
        return CKR_OK;
    });
}

CK_RV C_GetSessionInfo(CK_SESSION_HANDLE hSession, CK_SESSION_INFO_PTR pInfo) {
    return runExported("GetSessionInfo", [&]() -> CK_RV {
        checkInitialized();
        auto session = getSession(hSession);
        checkNotNull(pInfo);
        CK_SESSION_INFO info{};
        info.slotID = session->slot()->id();
        const LoginState login = session->tokenState().loginState();
        const bool rw = session->flags() == 1;
        if (login == LoginState::Public) {
            info.state = rw ? CKS_RW_PUBLIC_SESSION : CKS_RO_PUBLIC_SESSION;
        } else if (login == LoginState::User) {
            info.state = rw ? CKS_RW_USER_FUNCTIONS : CKS_RO_USER_FUNCTIONS;
        } else if (login == LoginState::SecurityOfficer && rw) {
            info.state = CKS_RW_SO_FUNCTIONS;
        } else {
            throw InternalException(SOURCE_LOCATION, "Invalid session state");
        }
        info.flags = CKF_SERIAL_SESSION | (rw ? CKF_RW_SESSION : 0);
        info.ulDeviceError = 0;
        *pInfo = info;
        return CKR_OK;
    });
}

// The module runs no function in parallel with the application, so there is nothing to query or
// cancel: both answer CKR_FUNCTION_NOT_PARALLEL, for any session handle.
CK_RV C_GetFunctionStatus(CK_SESSION_HANDLE /*hSession*/) {
    return runExported("GetFunctionStatus", []() -> CK_RV { return CKR_FUNCTION_NOT_PARALLEL; });
}

CK_RV C_CancelFunction(CK_SESSION_HANDLE /*hSession*/) {
    return runExported("CancelFunction", []() -> CK_RV { return CKR_FUNCTION_NOT_PARALLEL; });
}
