#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include <winscard.h>

#include "core/cryptoki.h"
#include "core/internalexception.h"
#include "core/pkcsexception.h"
#include "core/winscexception.h"
#include "parsing/asn1types.h"
#include "pcsc/scardconnection.h"
#include "pcsc/scardcontext.h"
#include "scardoperations/cardinfo.h"
#include "scardoperations/tokenstate.h"

// Slot type 0 is the card's authentication slot (PIN 1), type 1 its signature slot (PIN 2).
enum class SlotType : std::uint32_t {
    Authentication = 0,
    Signature = 1,
};

// What is read from a reader once, when its slots are created.
struct ReaderInfo {
    std::string name; // as PC/SC lists it (UTF-8)
    std::string vendorName;
    std::string nameUtf8;
    CK_VERSION hardwareVersion{0, 0};
    CK_VERSION firmwareVersion{0, 0};
};

// The card holds no private key for the slot's type (a signature slot on a card without a
// non-repudiation key).
class NoLoginKeyException : public InternalException {
public:
    using InternalException::InternalException;
};

// One PKCS #11 slot: a reader and a slot type. Owned through shared pointers; the fields are
// guarded by the slot's mutex, which also keeps card exchanges of the slot apart. The two slots of a
// reader share that mutex: they talk to one card, and a reset through one of them changes the
// other's token, so holding one slot's lock never waits for the other's.
class Slot : public std::enable_shared_from_this<Slot> {
public:
    // What the two slots of a reader share: the lock, and which of them last talked to the card
    // (the card's current file is one for both, so the other slot's idea of it is then stale).
    struct ReaderShare {
        std::recursive_mutex mutex;
        const Slot* lastCardUser = nullptr;
    };

    Slot(ReaderInfo reader, CK_SLOT_ID id, SlotType type,
         std::shared_ptr<ReaderShare> share = std::make_shared<ReaderShare>());
    Slot(const Slot&) = delete;
    Slot& operator=(const Slot&) = delete;

    const ReaderInfo& readerInfo() const { return reader; }
    CK_SLOT_ID id() const { return slotId; }
    SlotType slotType() const { return type; }

    std::shared_ptr<SCardConnection> connection(ConnectionMode mode);
    // The card connection for a call of a session of the given token. A token dropped since the
    // session was opened (its card taken out or reset) ends the call with CKR_DEVICE_REMOVED: its
    // selection and login say nothing of the card now in the reader.
    std::shared_ptr<SCardConnection> connectionOfToken(const TokenState& state);
    bool isCardPresent(std::shared_ptr<SCardConnection> connection);
    std::shared_ptr<TokenState> tokenState();
    void clearToken();
    DWORD lastReaderState() const;
    void setLastReaderState(DWORD state);

    std::string description() const;
    void readTokenInfo(CK_TOKEN_INFO& info);
    CardInfo cardInfo();
    AuthenticationParameters resolveLoginPin(std::shared_ptr<SCardConnection> connection);

    // The card was removed or replaced: forget the connection, the card information and the token
    // state; the token's sessions answer as closed from now on.
    void dropToken();
    // Resets the card's security state (verified PINs) through the slot's connection. The token of
    // the reader's other slot loses its login with it and keeps its sessions.
    void resetCardSecurity();
    // The card was reset (by another application, or through another connection): the token keeps
    // its sessions and forgets the card's selection; a login that the reset undid is over, and the
    // token is public until the host logs in again.
    void afterCardReset();
    // A connection of the slot reported that the card was reset: connects the slot's connection
    // again to the card it had (a connection that was being made is given up) and goes on as
    // afterCardReset. False, with nothing changed, when the card is gone or another one (which a
    // reset by someone else can hide). A card reset again and again while the slot connects to it
    // throws CKR_DEVICE_ERROR (the token's login is over; its sessions stay).
    bool recoverFromReset();
    // Drops the token when the card that the slot's connection was made to has been taken out
    // since (or replaced), so that what comes next starts with the card now in the reader; a reset
    // meanwhile ends the token's login only.
    void checkCardUnchanged();
    // The module ends (it is unloaded, or the process ends) while the slot's token holds a login:
    // the card is reset, as at C_Logout, and the login is over.
    void endLoginAtModuleEnd();

    std::recursive_mutex& mutex() const { return share->mutex; }

private:
    // Waits at most `bound` until the PC/SC service reports a card in the slot's reader.
    void waitForServiceToSeeCard(std::chrono::milliseconds bound);
    std::shared_ptr<SCardConnection> currentConnection;
    CardInfo cachedCardInfo;
    ReaderInfo reader;
    CK_SLOT_ID slotId;
    SlotType type;
    DWORD readerState = SCARD_STATE_UNAWARE;
    // Called with the lock held before the slot talks to the card: forgets the token's selection
    // when the reader's other slot talked to the card last.
    void claimCard();

    std::weak_ptr<TokenState> token;
    std::shared_ptr<ReaderShare> share;
    std::recursive_mutex* slotMutex;
};

std::shared_ptr<Slot> getSlot(CK_SLOT_ID id);
void refreshSlots(const std::shared_ptr<SCardContext>& context);
void updateReaderStates(const std::shared_ptr<SCardContext>& context);
ReaderInfo readReaderInfo(SCardConnection& connection, const std::string& readerName);
const MechanismInfo& findMechanism(CK_SLOT_ID id, CK_MECHANISM_TYPE type, CardInfo& holder);

// How often one call runs its card work again after the card was reset meanwhile.
inline constexpr int maxRunsAfterReset = 3;

// Runs body with the slot's card; a card found removed or replaced drops the token and ends the
// call with CKR_DEVICE_REMOVED. A card found reset (by another process or the reader's other slot)
// ends no session: the slot connects to it again, a login that the reset undid is over (what
// needs it answers CKR_USER_NOT_LOGGED_IN, and the host may log in again), and body runs again; a
// card reset again and again during one call ends the call with CKR_DEVICE_ERROR. A card that
// cannot be talked to now ends the call with CKR_DEVICE_ERROR too; the token stays, and a card that
// was changed meanwhile is found by the next call.
template <typename Body>
auto withCard(const std::shared_ptr<Slot>& slot, Body&& body) -> decltype(body()) {
    for (int run = 1;; ++run) {
        try {
            return body();
        } catch (const WinscException& e) {
            if (isCardUnusable(e.code())) {
                throw PkcsException(SOURCE_LOCATION, CKR_DEVICE_ERROR, e.what());
            }
            if (!isCardLost(e.code())) {
                throw;
            }
            if (isCardReset(e.code()) && slot->recoverFromReset()) {
                if (run < maxRunsAfterReset) {
                    continue;
                }
                throw PkcsException(SOURCE_LOCATION, CKR_DEVICE_ERROR, e.what());
            }
            slot->dropToken();
            throw PkcsException(SOURCE_LOCATION, CKR_DEVICE_REMOVED, e.what());
        }
    }
}
