/*
 * Keeps the PKCS #11 slots of the PC/SC readers and answers the host's questions about slots,
 * tokens and mechanisms. A reader gets two slots, one for authentication and one for signatures,
 * which share a mutex because they share the card. A slot holds a connection, cached card
 * information and a weak reference to its token's state. Removals and resets, learnt from reader
 * states or from a connection, pass through the slot to that state: a removal closes the token's
 * sessions, a reset ends its login. Where slot and registry mutexes are both needed, the slot's
 * comes first.
 */
#include "pkcs11slots.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <map>
#include <set>
#include <vector>

#include <fmt/format.h>
#include <reader.h>

#include "apdus/cardmodel.h"
#include "core/apduresponseexception.h"
#include "core/conversions.h"
#include "core/errorhandling.h"
#include "core/logging.h"
#include "exportframe.h"
#include "objectstore.h"
#include "parsing/tlvhelpers.h"
#include "pkcs11general.h"
#include "pkcs11helpers.h"
#include "pkcs11sessions.h"
#include "scardoperations/pinobject.h"
#include "scardoperations/pkcs15files.h"
#include "scardoperations/scardoperations.h"

namespace {

// The slot registry. Its mutex guards the two maps only and is never held during a PC/SC call.
struct Registry {
    std::mutex mutex;
    // Both maps hold the same slots, by id and by reader name, with two entries for each name.
    // They are changed together under the mutex.
    std::map<CK_SLOT_ID, std::shared_ptr<Slot>> slots;
    std::multimap<std::string, std::shared_ptr<Slot>> readers;
    // Counts upwards and takes no id back, so a reader that is unplugged and returns gets new ids,
    // and a host's old id stays invalid.
    std::atomic<CK_SLOT_ID> nextId{0};
};

// Never destroyed, like every module-wide table: an exit handler of the host may still call in.
// A forked child gets a table of its own (forgetInheritedSlots).
std::atomic<Registry*>& registryInstance() {
    static std::atomic<Registry*> instance{new Registry};
    return instance;
}

Registry& registry() {
    return *registryInstance().load();
}

// The state of C_WaitForSlotEvent. The wait mutex is held for a whole wait; the events mutex
// guards the pending events and the current-wait context and is never held during a wait.
struct SlotEvents {
    std::mutex waitMutex;
    std::mutex eventsMutex;
    // Keyed by slot, so a slot has at most one undelivered event. The shared pointer in the value
    // keeps the slot alive and with it the key valid. The order is that of the addresses, not of
    // time.
    std::map<const Slot*, std::pair<std::shared_ptr<Slot>, DWORD>> pending;
    // Weak, so that the context goes away with the wait that made it; finalizeSlots locks it to
    // cancel a wait still running.
    std::weak_ptr<SCardContext> currentWait;
    // Raised by each finalizeSlots. A wait remembers the value it began with and gives up when it
    // finds another.
    std::uint64_t finalizeCount = 0;
};

std::atomic<SlotEvents*>& slotEventsInstance() {
    static std::atomic<SlotEvents*> instance{new SlotEvents};
    return instance;
}

SlotEvents& slotEvents() {
    return *slotEventsInstance().load();
}

// Returns a copy, so callers can go through the slots and talk to the cards without holding the
// registry mutex.
std::vector<std::shared_ptr<Slot>> allSlots() {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    std::vector<std::shared_ptr<Slot>> result;
    for (const auto& entry : r.slots) {
        result.push_back(entry.second);
    }
    return result;
}

// Each reader with its slots, and the state its first slot last saw.
std::map<std::string, DWORD>
readerStateMap(std::multimap<std::string, std::shared_ptr<Slot>>& slotsByReader) {
    auto& r = registry();
    {
        // Only the copying is done under the registry mutex. lastReaderState takes a slot's mutex,
        // and taking that under the registry's would reverse the order that resetCardSecurity uses
        // when its caller holds the slot.
        std::lock_guard lock(r.mutex);
        slotsByReader = r.readers;
    }
    std::map<std::string, DWORD> states;
    for (const auto& [name, slot] : slotsByReader) {
        // The reader's second slot finds the name taken, so the first slot's state stands for
        // both.
        states.try_emplace(name, slot->lastReaderState());
    }
    return states;
}

// A reader state that says the card in it is gone or is another one than before.
bool cardChanged(DWORD before, DWORD after) {
    // Any of these states after the change means there is no card to go on with, whatever was
    // there before. Otherwise the counts decide: from 0x00030020 to 0x00050020 the card was
    // present and 3 became 5, so it changed, while a card put into an empty reader is no change of
    // card.
    if (after & (SCARD_STATE_EMPTY | SCARD_STATE_UNAVAILABLE | SCARD_STATE_UNKNOWN)) {
        return true;
    }
    // The high word counts card events; a change means the card was removed and inserted again.
    return (before & SCARD_STATE_PRESENT) && (before >> 16) != (after >> 16);
}

void applyReaderState(const std::shared_ptr<Slot>& slot, DWORD state) {
    const DWORD before = slot->lastReaderState();
    // A slot that has seen no state yet has nothing to compare with; it just records the first
    // one.
    if (before != SCARD_STATE_UNAWARE &&
        cardChanged(before, state & ~static_cast<DWORD>(SCARD_STATE_CHANGED))) {
        slot->dropToken();
    }
    slot->setLastReaderState(state);
}

} // namespace

// ---- Slot ----

Slot::Slot(ReaderInfo readerInfo, CK_SLOT_ID id, SlotType slotType, std::shared_ptr<ReaderShare> readerShare)
    : reader(std::move(readerInfo)), slotId(id), type(slotType), share(std::move(readerShare)),
      slotMutex(&share->mutex) {}

// The reader's two slots share one card, so what this slot remembers as selected is out of date
// once the other has used it. Forgetting it makes the next access select its files again. Call it
// with the slot mutex held.
void Slot::claimCard() {
    if (share->lastCardUser == this) {
        return;
    }
    if (auto living = token.lock()) {
        living->selectState() = SelectState{};
    }
    share->lastCardUser = this;
}

std::shared_ptr<SCardConnection> Slot::connection(ConnectionMode mode) {
    // Callers such as isCardPresent already hold this mutex, so it has to be one that the same
    // thread can lock again.
    std::lock_guard lock(*slotMutex);
    claimCard();
    if (currentConnection && currentConnection->mode() == mode) {
        return currentConnection;
    }
    // The connection of another mode is given up once the new one is made: until then it learns
    // of every reset and removal of its card, which the new one never hears of, so nothing that
    // happens in between is lost.
    auto context = makeSCardContext();
    auto made = context->connect(reader.name, mode);
    // Has to run while currentConnection is still the old one, because that is the connection it
    // asks. It may drop the token and clear currentConnection, so the new connection is stored
    // after it. If connecting throws, the old connection stays in place.
    checkCardUnchanged();
    currentConnection = std::move(made);
    return currentConnection;
}

std::shared_ptr<SCardConnection> Slot::connectionOfToken(const TokenState& state) {
    std::lock_guard lock(*slotMutex);
    // Connecting comes before the comparison because it can itself find the card gone and drop the
    // token; a check made earlier would miss that.
    auto conn = connection(ConnectionMode::Card);
    if (token.lock().get() != &state) {
        throw PkcsException(SOURCE_LOCATION, CKR_DEVICE_REMOVED, "The session's token was removed");
    }
    return conn;
}

// Tries at most twice. The first loss of the card on the slot's own connection is dealt with and
// the question asked again over a new or recovered connection; a second loss, or any loss on a
// connection the caller gave, is thrown.
bool Slot::isCardPresent(std::shared_ptr<SCardConnection> given) {
    std::lock_guard lock(*slotMutex);
    for (int attempt = 0;; ++attempt) {
        std::shared_ptr<SCardConnection> used = given ? given : connection(ConnectionMode::CardOrReader);
        try {
            const std::uint8_t presence = used->readAttribute(SCARD_ATTR_ICC_PRESENCE);
            // Presence is read from the low two bits: the values 1 and 2 count as present, 0 and 4
            // do not.
            const bool present = (presence & 0x03) != 0;
            if (!present || given || used->holdsCard()) {
                return present;
            }
            // A card came after this connection to the reader alone was made. The reader answers
            // the attribute from the card at once, the PC/SC service takes the card in at its next
            // poll of the reader: the connection goes unasked (what it says of card events concerns
            // no token of this card), and the new one is made once the service has the card (a
            // bounded wait), so that what a host does next finds the card.
            currentConnection.reset();
            waitForServiceToSeeCard(std::chrono::seconds(1));
            connection(ConnectionMode::CardOrReader);
            return true;
        } catch (const WinscException& e) {
            // A connection opened before the card was taken out or reset reports that once; the
            // token it knew is gone, and a new connection answers the question.
            if (given || attempt > 0 || !isCardLost(e.code())) {
                throw;
            }
            // After a reset that recoverFromReset could handle, the token and its sessions stay. A
            // card that is gone, or one that could not be reached again, loses them.
            if (!isCardReset(e.code()) || !recoverFromReset()) {
                dropToken();
            }
        }
    }
}

void Slot::waitForServiceToSeeCard(std::chrono::milliseconds bound) {
    auto context = makeSCardContext();
    const auto deadline = std::chrono::steady_clock::now() + bound;
    DWORD state = SCARD_STATE_UNAWARE;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        // The first pass asks with an unknown state and no wait, which yields the present state at
        // once. Later passes wait for a change from that state for the time that is left, never
        // less than zero.
        const DWORD wait =
            state == SCARD_STATE_UNAWARE ? 0 : static_cast<DWORD>(std::max<std::int64_t>(left.count(), 0));
        const auto changes = context->waitForStatusChangeFor({{reader.name, state}}, wait);
        if (const auto found = changes.find(reader.name); found != changes.end()) {
            state = found->second & ~static_cast<DWORD>(SCARD_STATE_CHANGED);
        }
        // The remaining time was taken before the wait, so after a wait that used it up there is
        // one more pass with no waiting before the loop gives up. Returning does not tell whether
        // the card was seen.
        if ((state & SCARD_STATE_PRESENT) || left.count() <= 0) {
            return;
        }
    }
}

std::shared_ptr<TokenState> Slot::tokenState() {
    std::lock_guard lock(*slotMutex);
    // The slot refers to the state weakly: it lives as long as others, such as the caller, hold
    // it. When the last of them lets go, the next call here starts a new state.
    if (auto living = token.lock()) {
        return living;
    }
    auto fresh = std::make_shared<TokenState>();
    // The callback holds the slot weakly too, so a token state that outlives its slot neither
    // keeps it alive nor calls into a destroyed one.
    std::weak_ptr<Slot> self = weak_from_this();
    fresh->onDiscardWhileLoggedIn([self] {
        if (auto slot = self.lock()) {
            slot->resetCardSecurity();
        }
    });
    token = fresh;
    return fresh;
}

// Forgets the cached card information and nothing else: the token state, its sessions and the
// connection stay. cardInfo takes the empty serial number as the sign to read the card again.
void Slot::clearToken() {
    std::lock_guard lock(*slotMutex);
    cachedCardInfo = CardInfo{};
    cachedCardInfo.version = 0;
}

DWORD Slot::lastReaderState() const {
    std::lock_guard lock(*slotMutex);
    return readerState;
}

void Slot::setLastReaderState(DWORD state) {
    std::lock_guard lock(*slotMutex);
    const DWORD value = state & ~static_cast<DWORD>(SCARD_STATE_CHANGED);
    if (value != readerState) {
        readerState = value;
    }
}

// Empties the slot first and closes the sessions afterwards, so whatever runs during the closing
// finds neither the old token nor its connection here. The local pointer keeps the state alive
// until the sessions are closed.
void Slot::dropToken() {
    std::shared_ptr<TokenState> dropped;
    {
        std::lock_guard lock(*slotMutex);
        dropped = token.lock();
        token.reset();
        currentConnection.reset();
        cachedCardInfo = CardInfo{};
        cachedCardInfo.version = 0;
    }
    if (dropped) {
        logInfo(fmt::format("Card of slot {:x} removed or replaced; its sessions are closed", slotId));
        // The state is marked before its sessions are closed, so the closing already works on a
        // token known to be removed.
        dropped->markRemoved();
        closeSessionsOfToken(dropped.get());
    }
}

void Slot::resetCardSecurity() {
    {
        std::lock_guard lock(*slotMutex);
        try {
            // The card may have to be reset although the slot has no connection at the moment, so
            // one is made for it.
            if (!currentConnection) {
                connection(ConnectionMode::Card);
            }
            currentConnection->resetCard();
        } catch (const std::exception& e) {
            logWarning(fmt::format("Resetting the card failed: {}", e.what()));
            // After a failed reset the state of this connection is unknown; without it the next
            // use connects anew.
            currentConnection.reset();
        }
        // Done after a failed reset too, since selecting once more costs little and a wrong belief
        // about the selected file would misdirect the next read.
        if (auto living = token.lock()) {
            living->selectState() = SelectState{};
        }
    }
    // The reset ended every PIN verified on the card, also the one of the reader's other slot,
    // whose login is over with it (its sessions stay). Its connections may not learn of the reset,
    // so it is told here. The sibling shares this slot's mutex.
    std::vector<std::shared_ptr<Slot>> siblings;
    {
        // The siblings are collected under the registry mutex and told after it is released,
        // because afterCardReset takes a slot mutex. endLoginsAtModuleEnd comes here holding one
        // already, so the registry's must stay the inner lock.
        auto& r = registry();
        std::lock_guard lock(r.mutex);
        const auto [first, last] = r.readers.equal_range(reader.name);
        for (auto it = first; it != last; ++it) {
            if (it->second.get() != this) {
                siblings.push_back(it->second);
            }
        }
    }
    for (const auto& sibling : siblings) {
        sibling->afterCardReset();
    }
}

void Slot::checkCardUnchanged() {
    std::lock_guard lock(*slotMutex);
    if (!currentConnection) {
        return;
    }
    // A card that is gone takes the token and its sessions with it; a reset takes the login and
    // the selection and leaves the sessions open.
    switch (currentConnection->cardSinceConnect()) {
    case SCardConnection::CardSince::Gone:
        dropToken();
        break;
    case SCardConnection::CardSince::Reset:
        afterCardReset();
        break;
    case SCardConnection::CardSince::Unchanged:
        break;
    }
}

void Slot::endLoginAtModuleEnd() {
    // Reads the token without locking: the caller holds the slot mutex, as endLoginsAtModuleEnd
    // does.
    std::shared_ptr<TokenState> living = token.lock();
    if (!living || living->loginState() == LoginState::Public) {
        return;
    }
    logInfo(fmt::format("Slot {:x} still logged in as the module ends; resetting the card", slotId));
    resetCardSecurity();
    // resetCardSecurity tells the reader's other slot about the lost login but not this one, so
    // its own state is told here.
    living->loginLostOnCard();
}

void Slot::afterCardReset() {
    std::lock_guard lock(*slotMutex);
    const std::shared_ptr<TokenState> living = token.lock();
    if (!living) {
        return;
    }
    // The selection is forgotten even when nobody was logged in, since a reset card is back at its
    // initial selection.
    living->selectState() = SelectState{};
    if (living->loginState() != LoginState::Public) {
        logInfo(fmt::format("Card of slot {:x} was reset; its login is over", slotId));
        living->loginLostOnCard();
    }
}

// Returns true when the token may stay and false when the caller has to drop it. On the paths that
// keep the token, afterCardReset has ended its login.
bool Slot::recoverFromReset() {
    std::lock_guard lock(*slotMutex);
    if (!currentConnection || !currentConnection->holdsCard()) {
        // The reset reached a connection being made: the slot holds none to the card, and the next
        // run makes one. The card of the connection given up before was checked then.
        currentConnection.reset();
        afterCardReset();
        return true;
    }
    try {
        if (!currentConnection->reconnectAfterReset()) {
            return false;
        }
    } catch (const WinscException& e) {
        // The login is over however the attempt to reconnect failed, so this comes before the kind
        // of failure is looked at.
        afterCardReset();
        if (isCardReset(e.code()) || isCardUnusable(e.code())) {
            // The card is there, only reset again and again: the token stays.
            throw PkcsException(SOURCE_LOCATION, CKR_DEVICE_ERROR, e.what());
        }
        logWarning(fmt::format("Connecting again after a card reset failed: {}", e.what()));
        return false;
    }
    afterCardReset();
    return true;
}

std::string Slot::description() const {
    if (type == SlotType::Signature) {
        // The suffix has 12 characters, and 52 + 12 = 64 is the size of the slotDescription field.
        // A 60-byte reader name is cut to 52, so the mark that tells the two slots apart is not
        // lost.
        return reader.nameUtf8.substr(0, std::min<std::size_t>(52, reader.nameUtf8.size())) + " (PIN2-slot)";
    }
    return reader.nameUtf8;
}

// Finds the PIN that a login on this slot has to verify. It goes from the object directory to the
// private keys that suit the slot, collects the ids of their authentication objects, and looks
// those up in the authentication directories. The matches must agree on one PIN; no suitable key
// at all is reported by an exception type of its own, which readTokenInfo tolerates.
AuthenticationParameters Slot::resolveLoginPin(std::shared_ptr<SCardConnection> given) {
    std::lock_guard lock(*slotMutex);
    // Keeps the state alive for the whole function; the selection used below is a reference into
    // it.
    auto state = tokenState();
    SelectState& select = state->selectState();
    claimCard();
    std::shared_ptr<SCardConnection> used = given;
    // Without a connection from the caller, one is made for this call and the application selected
    // on it. A caller that passes its own must have selected the application already, as
    // readTokenInfo does.
    if (!used) {
        auto context = makeSCardContext();
        used = context->connect(reader.name, ConnectionMode::CardOrReader);
        selectFineidApplication(used, select);
    }
    logInfo("Reading OD");
    ObjectDirectory directory;
    try {
        directory = readObjectDirectory(used, select);
    } catch (const ApduResponseException& e) {
        // 0x6A82 is the ISO 7816 status for a file that was not found. Only this answer leads to
        // the default PIN in the master file 3F00; other errors are passed on.
        if (e.statusWord() != 0x6A82) {
            throw;
        }
        logWarning("EF.OD not present, defaulting to global PIN.");
        return AuthenticationParameters(0x11, false, {0x3F, 0x00});
    }
    logInfo("Reading private keys");
    const bool isSignatureSlot = type == SlotType::Signature;
    std::set<Bytes> authIds;
    for (const auto& path : directory.privateKeys) {
        logMessage<LogLevel::INFO>("Reading private key {}", bytesToHex(path));
        for (const auto& key : readPrivateKeyDirectory(used, select, path)) {
            const bool nonRepudiation = commonKeyAttributesOf(key).usage.nonRepudiation;
            logMessage<LogLevel::INFO>("Arguments: {}, {}", isSignatureSlot ? "true" : "false",
                                       nonRepudiation ? "true" : "false");
            // The signature slot takes the non-repudiation keys and the authentication slot the
            // others, so a key counts for exactly one of the two.
            if (isSignatureSlot != nonRepudiation) {
                continue;
            }
            // A set, because several keys may be protected by the same authentication object.
            authIds.insert(commonObjectAttributesOf(key).authId.value());
        }
    }
    if (authIds.empty()) {
        throw NoLoginKeyException(SOURCE_LOCATION, "Couldn't find appropriate key for login");
    }
    logInfo("Reading AODs");
    std::optional<AuthenticationParameters> found;
    for (const auto& path : directory.authObjects) {
        logMessage<LogLevel::INFO>("Reading auth obj file {}", bytesToHex(path));
        for (const auto& object : readAuthObjectDirectory(used, select, path)) {
            const Bytes& authId = object.classAttributes.authId.value();
            if (!authIds.count(authId)) {
                continue;
            }
            const auto& password = object.typeAttributes;
            std::optional<std::vector<std::uint8_t>> pinPath;
            if (password.path) {
                pinPath = password.path->path;
            }
            const auto parameters = AuthenticationParameters::fromPassword(password.pwdReference,
                                                                           password.pwdFlags.local, pinPath);
            // Several matching objects are fine as long as they describe the same PIN. Two
            // different ones leave no single PIN for C_Login, and that is an error rather than a
            // silent choice.
            if (!found) {
                found = parameters;
            } else if (!(*found == parameters)) {
                throw InternalException(SOURCE_LOCATION, "Found multiple authentication objects for slot");
            }
        }
    }
    if (!found) {
        throw InternalException(SOURCE_LOCATION, "Couldn't find authentication object for key");
    }
    return *found;
}

void Slot::readTokenInfo(CK_TOKEN_INFO& info) {
    std::lock_guard lock(*slotMutex);
    // Asked before the token state is fetched, since this call can drop the token of a card that
    // has been exchanged.
    if (!isCardPresent(nullptr)) {
        throw PkcsException(SOURCE_LOCATION, CKR_TOKEN_NOT_PRESENT);
    }
    auto conn = connection(ConnectionMode::Card);
    auto state = tokenState();
    // The slot mutex is taken first and the token's second. The state is declared before this
    // lock, so the mutex outlives it.
    std::lock_guard tokenLock(state->mutex());
    SelectState& select = state->selectState();
    selectFineidApplication(conn, select);
    // The cache is filled here as a side effect, and cardInfo calls this function for just that.
    cachedCardInfo = readCardInfo(conn, select);
    const CardInfo& card = cachedCardInfo;

    blankPaddedCopy(card.label, sizeof info.label, info.label);
    blankPaddedCopy(card.manufacturer, sizeof info.manufacturerID, info.manufacturerID);
    blankPaddedCopy(card.model, sizeof info.model, info.model);
    if (card.serialNumber.size() > 16) {
        logWarning("Card serial number string is longer than 16 chars, but the PKCS11 interface accepts at "
                   "most 16 chars. The serial number will be cropped.");
    }
    blankPaddedCopy(
        std::string_view(card.serialNumber).substr(0, std::min<std::size_t>(16, card.serialNumber.size())),
        sizeof info.serialNumber, info.serialNumber);
    info.hardwareVersion = CK_VERSION{0, 0};
    info.firmwareVersion = CK_VERSION{static_cast<CK_BYTE>(card.version & 0xFF), 0};
    // The time is filled with the digit 0, not with zero bytes; the flags below do not claim a
    // clock on the token.
    std::memset(info.utcTime, '0', sizeof info.utcTime);

    CK_FLAGS flags = card.tokenInitialized ? (CKF_TOKEN_INITIALIZED | CKF_LOGIN_REQUIRED)
                                           : (CKF_SO_PIN_TO_BE_CHANGED | CKF_LOGIN_REQUIRED);
    info.ulMaxPinLen = 0;
    info.ulMinPinLen = 0;

    std::optional<AuthenticationParameters> login;
    try {
        // Uses the connection on which the application was selected above.
        login = resolveLoginPin(conn);
    } catch (const NoLoginKeyException&) {
        // A signature slot on a card without a non-repudiation key: the token is still described,
        // without the login PIN's flags.
        logInfo("No key for this slot's login PIN; token information without PIN flags");
    }
    if (login) {
        logMessage<LogLevel::INFO>("Auth params: {}, {}, {}", byteToHex(login->reference),
                                   login->local ? "true" : "false", bytesToHex(login->path));
        std::uint8_t reference = login->reference;
        const CardModel model = conn->cardModel();
        if (isMultiApp(model)) {
            logMessage<LogLevel::INFO>("CARD TYPE: {}", static_cast<int>(model));
            // On a multi-application card a local PIN is addressed with the top bit set: 0x11
            // becomes 0x91. The log and the error message keep the plain reference.
            if (login->local) {
                reference |= 0x80;
            }
        }
        const PinObject pin = makePinObject(reference, login->path, conn, select);
        if (!pin.controlParameters()) {
            throw InternalException(SOURCE_LOCATION, fmt::format("NO DOCP for {}!", login->reference));
        }
        // Without usage parameters both lengths keep the 0 set above.
        if (pin.usageParameters()) {
            info.ulMaxPinLen = pin.usageParameters()->maxPinLength;
            info.ulMinPinLen = pin.usageParameters()->minPinLength;
        }
        const PinObject unblock = makePinObject(0x12, {0x3F, 0x00}, conn, select);
        const auto& unblockControl = unblock.controlParameters();
        // The PIN counts as not initialized when no tries are left, both values of the unblocking
        // PIN are present, and value9D has reached value9C. With 0 tries and 5 in both, the
        // initialized flag is left out; with value9D at 4 it is set. The casts make the
        // comparisons signed, so a tries byte of 0xFF reads as -1 and also counts as none left.
        const bool notInitialized = static_cast<std::int8_t>(pin.controlParameters()->remainingTries) <= 0 &&
                                    unblockControl && unblockControl->value9C && unblockControl->value9D &&
                                    static_cast<std::int16_t>(*unblockControl->value9D) >=
                                        static_cast<std::int16_t>(*unblockControl->value9C);
        if (!notInitialized) {
            flags |= CKF_USER_PIN_INITIALIZED;
        }
        flags |= pin.controlParameters()->pinStatusFlags(CKF_USER_PIN_COUNT_LOW, CKF_USER_PIN_FINAL_TRY,
                                                         CKF_USER_PIN_LOCKED);
    }
    // This PIN is looked up for both slots, even when no login PIN was found above. Without
    // control parameters it is reported as locked and the token as write-protected.
    const PinObject so = makePinObject(0x13, {0x3F, 0x00}, conn, select);
    if (so.controlParameters()) {
        flags |= so.controlParameters()->pinStatusFlags(CKF_SO_PIN_COUNT_LOW, CKF_SO_PIN_FINAL_TRY,
                                                        CKF_SO_PIN_LOCKED | CKF_WRITE_PROTECTED);
    } else {
        flags |= CKF_SO_PIN_LOCKED | CKF_WRITE_PROTECTED;
    }
    info.flags = flags;
    // These are reported as unknown rather than 0, because 0 in ulMaxSessionCount tells a host
    // that there is no limit.
    info.ulMaxSessionCount = CK_UNAVAILABLE_INFORMATION;
    info.ulSessionCount = CK_UNAVAILABLE_INFORMATION;
    info.ulMaxRwSessionCount = CK_UNAVAILABLE_INFORMATION;
    info.ulRwSessionCount = CK_UNAVAILABLE_INFORMATION;
    info.ulTotalPublicMemory = CK_UNAVAILABLE_INFORMATION;
    info.ulFreePublicMemory = CK_UNAVAILABLE_INFORMATION;
    info.ulTotalPrivateMemory = CK_UNAVAILABLE_INFORMATION;
    info.ulFreePrivateMemory = CK_UNAVAILABLE_INFORMATION;
}

CardInfo Slot::cardInfo() {
    std::lock_guard lock(*slotMutex);
    // An empty serial number means that nothing is cached. The scratch structure is thrown away;
    // what counts is the cache that readTokenInfo fills.
    if (cachedCardInfo.serialNumber.empty()) {
        CK_TOKEN_INFO scratch{};
        readTokenInfo(scratch);
    }
    if (!isCardPresent(nullptr)) {
        // The cache must not outlive the card, or the next call would start from the information
        // of one that is gone.
        clearToken();
        throw PkcsException(SOURCE_LOCATION, CKR_TOKEN_NOT_PRESENT);
    }
    auto conn = connection(ConnectionMode::Card);
    auto state = tokenState();
    // The card is read on each call and its serial number compared with the cached one. Another
    // card in the reader thus has everything read again, and the same card is answered from the
    // cache.
    const CardInfo fresh = readCardInfo(conn, state->selectState());
    if (fresh.serialNumber != cachedCardInfo.serialNumber) {
        CK_TOKEN_INFO scratch{};
        readTokenInfo(scratch);
    }
    return cachedCardInfo;
}

// ---- Registry ----

std::shared_ptr<Slot> getSlot(CK_SLOT_ID id) {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    const auto found = r.slots.find(id);
    if (found == r.slots.end()) {
        throw PkcsException(SOURCE_LOCATION, CKR_SLOT_ID_INVALID);
    }
    // The shared pointer keeps the slot usable for the caller even if a refresh takes it out of
    // the registry meanwhile.
    return found->second;
}

ReaderInfo readReaderInfo(SCardConnection& connection, const std::string& readerName) {
    ReaderInfo info;
    info.name = readerName;
    info.nameUtf8 = readerName;
    info.vendorName = connection.readAttributeString(SCARD_ATTR_VENDOR_NAME);
    // The attribute may carry its C terminator; the name ends there.
    info.vendorName.erase(std::min(info.vendorName.find('\0'), info.vendorName.size()));
    // The major version is in the top byte and the minor in the next: 0x01020003 becomes 1.2, and
    // the low 16 bits are not shown.
    const std::uint32_t version = connection.readAttributeInt(SCARD_ATTR_VENDOR_IFD_VERSION);
    info.hardwareVersion =
        CK_VERSION{static_cast<CK_BYTE>(version >> 24), static_cast<CK_BYTE>(version >> 16)};
    info.firmwareVersion = CK_VERSION{0, 0};
    return info;
}

// Brings the registry in line with the readers that PC/SC lists: new readers get their two slots,
// vanished ones lose them together with tokens and stored objects. Without a context the list is
// empty, so all slots go.
void refreshSlots(const std::shared_ptr<SCardContext>& context) {
    logDebug("Updating slots");
    auto& r = registry();
    std::vector<std::string> known;
    {
        std::lock_guard lock(r.mutex);
        // upper_bound steps over the second slot of a reader, so each name comes once and in
        // sorted order, as set_difference needs it.
        for (auto it = r.readers.begin(); it != r.readers.end(); it = r.readers.upper_bound(it->first)) {
            known.push_back(it->first);
        }
    }
    std::vector<std::string> listed = context ? context->listReaders() : std::vector<std::string>{};
    std::sort(listed.begin(), listed.end());
    listed.erase(std::unique(listed.begin(), listed.end()), listed.end());
    std::vector<std::string> removed;
    std::set_difference(known.begin(), known.end(), listed.begin(), listed.end(),
                        std::back_inserter(removed));

    for (const auto& name : listed) {
        {
            std::lock_guard lock(r.mutex);
            // Looked up here to spare known readers a connection, and again below, because another
            // thread may add the same reader while this one connects without the mutex.
            if (r.readers.count(name)) {
                continue;
            }
        }
        try {
            ReaderInfo info;
            {
                auto connection = context->connect(name, ConnectionMode::CardOrReader);
                info = readReaderInfo(*connection, name);
            }
            std::lock_guard lock(r.mutex);
            if (r.readers.count(name)) {
                continue;
            }
            // One share for both slots gives them the same mutex and the same record of who used
            // the card last.
            const auto readerShare = std::make_shared<Slot::ReaderShare>();
            for (const SlotType type : {SlotType::Authentication, SlotType::Signature}) {
                const CK_SLOT_ID id = r.nextId.fetch_add(1);
                auto slot = std::make_shared<Slot>(info, id, type, readerShare);
                logDebug(fmt::format("Adding slot {:x}: {}", id, info.nameUtf8));
                r.slots.emplace(id, slot);
                r.readers.emplace(name, slot);
            }
        } catch (const WinscException&) {
            // A reader that cannot be reached is left out and the others go on. As it is not
            // registered, the next refresh tries it again.
            logMessage<LogLevel::INFO>("Discarding slot {} due to the following exception", name);
            translateException();
        }
    }

    // The slots leave both maps under the mutex, but their tokens are dropped after it is
    // released: dropToken takes the slot mutex and closes sessions.
    std::vector<std::shared_ptr<Slot>> dropped;
    {
        std::lock_guard lock(r.mutex);
        for (const auto& name : removed) {
            const auto [first, last] = r.readers.equal_range(name);
            for (auto it = first; it != last; ++it) {
                logDebug(fmt::format("Removing slot {:x}: {}", it->second->id(), name));
                r.slots.erase(it->second->id());
                dropped.push_back(it->second);
            }
            r.readers.erase(name);
        }
    }
    for (const auto& slot : dropped) {
        slot->dropToken();
        dropObjectStoreOfSlot(slot->id());
    }
    if (context) {
        updateReaderStates(context);
    }
}

void updateReaderStates(const std::shared_ptr<SCardContext>& context) {
    std::multimap<std::string, std::shared_ptr<Slot>> slotsByReader;
    const auto states = readerStateMap(slotsByReader);
    if (states.empty()) {
        return;
    }
    const auto changes = context->waitForStatusChange(states, false);
    for (const auto& [name, state] : changes) {
        // The two slots of a reader see the same card, so both get the change.
        const auto [first, last] = slotsByReader.equal_range(name);
        for (auto it = first; it != last; ++it) {
            applyReaderState(it->second, state);
        }
    }
}

void endLoginsAtModuleEnd() noexcept {
    // What this runs on outlives the module's static objects, which are gone at this point of an
    // exit: the registry, the slots and their connections are never destroyed.
    if (!initializedInThisProcess()) {
        return;
    }
    try {
        for (const auto& slot : allSlots()) {
            // Taken here because endLoginAtModuleEnd reads the token without locking for itself.
            std::lock_guard lock(slot->mutex());
            slot->endLoginAtModuleEnd();
        }
    } catch (...) {
        // Nothing can be reported any more; the card's own reset at removal is what remains.
    }
}

void forgetInheritedSlots() {
    // The inherited tables stay as they are, never destroyed: their slots' connections and contexts
    // are the parent's.
    registryInstance().store(new Registry);
    slotEventsInstance().store(new SlotEvents);
}

void finalizeSlots() {
    for (const auto& slot : allSlots()) {
        slot->clearToken();
    }
    // Nothing of this run survives into the next C_Initialize: sessions (and with them logins,
    // whose cards are reset) and undelivered slot events go.
    closeAllSessions();
    // Raising the count and cancelling work together: the cancel ends a wait that is under way,
    // and the count stops one that the cancel reached too early. The cancel is sent after the
    // events mutex is released.
    auto& events = slotEvents();
    std::shared_ptr<SCardContext> waiting;
    {
        std::lock_guard lock(events.eventsMutex);
        events.pending.clear();
        ++events.finalizeCount;
        waiting = events.currentWait.lock();
    }
    if (waiting) {
        waiting->cancel();
    }
}

// The result is a reference into holder, so the caller's CardInfo has to live as long as the
// reference is used.
const MechanismInfo& findMechanism(CK_SLOT_ID id, CK_MECHANISM_TYPE type, CardInfo& holder) {
    auto slot = getSlot(id);
    holder = withCard(slot, [&] { return slot->cardInfo(); });
    const auto found = holder.mechanisms.find(type);
    if (found == holder.mechanisms.end()) {
        throw PkcsException(SOURCE_LOCATION, CKR_MECHANISM_INVALID);
    }
    return found->second;
}

// ---- Exported functions ----

CK_RV C_GetSlotList(CK_BBOOL tokenPresent, CK_SLOT_ID_PTR pSlotList, CK_ULONG_PTR pulCount) {
    return runExported("GetSlotList", [&]() -> CK_RV {
        checkInitialized();
        checkNotNull(pulCount);
        std::shared_ptr<SCardContext> context;
        try {
            context = makeSCardContext();
        } catch (const WinscException& e) {
            // Without a running PC/SC service no reader is reachable: the module has no slots.
            if (static_cast<std::uint32_t>(e.code()) != static_cast<std::uint32_t>(SCARD_E_NO_SERVICE)) {
                throw;
            }
            logInfo("PC/SC service not available; no slots");
        }
        bool empty;
        {
            std::lock_guard lock(registry().mutex);
            empty = registry().slots.empty();
        }
        // The slots are refreshed on the length query, not on the call that fetches the list, so a
        // host that allocated for the reported number gets a list that fits it. An empty registry
        // is refreshed in any case, for hosts that pass a buffer at once.
        if (pSlotList == nullptr || empty || !context) {
            refreshSlots(context);
        }
        std::vector<CK_SLOT_ID> selected;
        for (const auto& slot : allSlots()) {
            if (tokenPresent == CK_TRUE && !slot->isCardPresent(nullptr)) {
                continue;
            }
            selected.push_back(slot->id());
        }
        // The count is the capacity on entry and the number of slots on return. With 4 slots and
        // room for 2, the host reads 4 with CKR_BUFFER_TOO_SMALL and the list is not touched.
        const CK_ULONG given = *pulCount;
        *pulCount = selected.size();
        if (pSlotList == nullptr) {
            return CKR_OK;
        }
        if (given < selected.size()) {
            return CKR_BUFFER_TOO_SMALL;
        }
        std::copy(selected.begin(), selected.end(), pSlotList);
        return CKR_OK;
    });
}

CK_RV C_WaitForSlotEvent(CK_FLAGS flags, CK_SLOT_ID_PTR pSlot, CK_VOID_PTR pReserved) {
    return runExported("WaitForSlotEvent", [&]() -> CK_RV {
        checkInitialized();
        if (pReserved != nullptr) {
            throw PkcsException(SOURCE_LOCATION, CKR_ARGUMENTS_BAD);
        }
        // Lets through 0 and CKF_DONT_BLOCK, which is the lowest flag bit.
        if (flags > CKF_DONT_BLOCK) {
            throw PkcsException(SOURCE_LOCATION, CKR_ARGUMENTS_BAD);
        }
        checkNotNull(pSlot);
        auto& events = slotEvents();
        // Held to the end of the call, so no other waiter can take an event between the check here
        // and the removal below.
        std::lock_guard waitLock(events.waitMutex);
        bool nothingPending;
        {
            std::lock_guard lock(events.eventsMutex);
            nothingPending = events.pending.empty();
        }
        // Events left over from an earlier call are delivered first, without asking PC/SC.
        if (nothingPending) {
            std::multimap<std::string, std::shared_ptr<Slot>> slotsByReader;
            const auto states = readerStateMap(slotsByReader);
            auto context = makeSCardContext();
            std::uint64_t finalizeCount;
            {
                checkInitialized();
                std::lock_guard libraryLock(libraryMutex());
                // Checked again because the module may have been finalized while this thread
                // waited for the library mutex. The context and the count are then recorded in one
                // step under the events mutex, so a later finalizeSlots finds the context to
                // cancel.
                checkInitialized();
                std::lock_guard lock(events.eventsMutex);
                events.currentWait = context;
                finalizeCount = events.finalizeCount;
            }
            std::map<std::string, DWORD> changes;
            try {
                if (flags & CKF_DONT_BLOCK) {
                    changes = context->waitForStatusChange(states, false);
                } else {
                    // A cancel that reaches the context before the wait starts is lost, so the wait
                    // wakes now and then to see whether C_Finalize has run meanwhile.
                    // The service's notification entry wakes the wait when readers come or go.
                    auto watched = states;
                    const std::string pnp = "\\\\?PnP?\\Notification";
                    watched.try_emplace(pnp, SCARD_STATE_UNAWARE);
                    for (;;) {
                        changes = context->waitForStatusChangeFor(watched, 500);
                        // The notification entry belongs to no slot, so it is taken out of the
                        // changes. Its new state is remembered, since the next wait would
                        // otherwise return at once with the same news.
                        if (const auto notification = changes.find(pnp); notification != changes.end()) {
                            watched[pnp] = notification->second & ~static_cast<DWORD>(SCARD_STATE_CHANGED);
                            changes.erase(notification);
                        }
                        for (const auto& [name, state] : changes) {
                            watched[name] = state & ~static_cast<DWORD>(SCARD_STATE_CHANGED);
                        }
                        if (!changes.empty()) {
                            break;
                        }
                        std::lock_guard lock(events.eventsMutex);
                        if (events.finalizeCount != finalizeCount) {
                            throw PkcsException(SOURCE_LOCATION, CKR_CRYPTOKI_NOT_INITIALIZED);
                        }
                    }
                }
            } catch (const WinscException& e) {
                // finalizeSlots is what cancels this context, so the host is told that the module
                // is no longer initialized.
                if (static_cast<std::uint32_t>(e.code()) == static_cast<std::uint32_t>(SCARD_E_CANCELLED)) {
                    throw PkcsException(SOURCE_LOCATION, CKR_CRYPTOKI_NOT_INITIALIZED);
                }
                throw;
            }
            std::lock_guard lock(events.eventsMutex);
            // finalizeSlots may also run after the wait has returned. Without this check, events
            // of the ended run would be stored for the next one.
            if (events.finalizeCount != finalizeCount) {
                throw PkcsException(SOURCE_LOCATION, CKR_CRYPTOKI_NOT_INITIALIZED);
            }
            for (const auto& [name, state] : changes) {
                const auto [first, last] = slotsByReader.equal_range(name);
                for (auto it = first; it != last; ++it) {
                    // A change in one reader yields an event for each of its two slots: this call
                    // delivers one, and the other stays pending for the next call. An event
                    // already stored for a slot is kept.
                    events.pending.try_emplace(it->second.get(), it->second, state);
                }
            }
        }
        std::shared_ptr<Slot> slot;
        DWORD state = 0;
        {
            std::lock_guard lock(events.eventsMutex);
            // Reached when a call that does not block found no change.
            if (events.pending.empty()) {
                return CKR_NO_EVENT;
            }
            auto first = events.pending.begin();
            slot = first->second.first;
            state = first->second.second;
            events.pending.erase(first);
        }
        // The state takes effect when its event is delivered, not when it was seen. A removed
        // card's sessions are therefore closed here, with the events mutex released.
        applyReaderState(slot, state);
        *pSlot = slot->id();
        return CKR_OK;
    });
}

CK_RV C_GetSlotInfo(CK_SLOT_ID slotID, CK_SLOT_INFO_PTR pInfo) {
    return runExported("GetSlotInfo", [&]() -> CK_RV {
        checkInitialized();
        checkNotNull(pInfo);
        auto slot = getSlot(slotID);
        // Filled locally and copied at the end, so a call that fails leaves the host's structure
        // as it was.
        CK_SLOT_INFO info{};
        blankPaddedCopy(slot->readerInfo().vendorName, sizeof info.manufacturerID, info.manufacturerID);
        blankPaddedCopy(slot->description(), sizeof info.slotDescription, info.slotDescription);
        info.hardwareVersion = slot->readerInfo().hardwareVersion;
        info.firmwareVersion = CK_VERSION{0, 0};
        // Removable hardware slots: hosts look for a later card only in such slots.
        info.flags = CKF_REMOVABLE_DEVICE | CKF_HW_SLOT;
        // This may talk to the reader, and if it finds the card gone it drops the token on the
        // way.
        if (slot->isCardPresent(nullptr)) {
            info.flags |= CKF_TOKEN_PRESENT;
        }
        *pInfo = info;
        return CKR_OK;
    });
}

CK_RV C_GetTokenInfo(CK_SLOT_ID slotID, CK_TOKEN_INFO_PTR pInfo) {
    return runExported("GetTokenInfo", [&]() -> CK_RV {
        checkInitialized();
        checkNotNull(pInfo);
        auto slot = getSlot(slotID);
        CK_TOKEN_INFO info{};
        // Reads into the local structure, so the host's copy changes only after the whole read has
        // succeeded.
        withCard(slot, [&] { slot->readTokenInfo(info); });
        *pInfo = info;
        return CKR_OK;
    });
}

CK_RV C_GetMechanismList(CK_SLOT_ID slotID, CK_MECHANISM_TYPE_PTR pMechanismList, CK_ULONG_PTR pulCount) {
    return runExported("GetMechanismList", [&]() -> CK_RV {
        checkInitialized();
        auto slot = getSlot(slotID);
        checkNotNull(pulCount);
        const CardInfo card = withCard(slot, [&] { return slot->cardInfo(); });
        // Follows the same length protocol as C_GetSlotList: the count is reported in either case,
        // and the list is written only when all of it fits.
        const CK_ULONG given = *pulCount;
        *pulCount = card.mechanisms.size();
        if (pMechanismList == nullptr) {
            return CKR_OK;
        }
        if (given < card.mechanisms.size()) {
            return CKR_BUFFER_TOO_SMALL;
        }
        for (const auto& entry : card.mechanisms) {
            *pMechanismList++ = entry.first;
        }
        return CKR_OK;
    });
}

CK_RV C_GetMechanismInfo(CK_SLOT_ID slotID, CK_MECHANISM_TYPE type, CK_MECHANISM_INFO_PTR pInfo) {
    return runExported("GetMechanismInfo", [&]() -> CK_RV {
        checkInitialized();
        checkNotNull(pInfo);
        // Declared here because the mechanism below is a reference into it.
        CardInfo holder;
        const MechanismInfo& mechanism = findMechanism(slotID, type, holder);
        CK_MECHANISM_INFO info{};
        info.ulMinKeySize = mechanism.minKeySize;
        info.ulMaxKeySize = mechanism.maxKeySize;
        // Pairs each capability of the mechanism with its flag; a capability without a row here
        // would not be reported to the host.
        const std::pair<bool, CK_FLAGS> bits[] = {
            {mechanism.hw, CKF_HW},
            {mechanism.encrypt, CKF_ENCRYPT},
            {mechanism.decrypt, CKF_DECRYPT},
            {mechanism.digest, CKF_DIGEST},
            {mechanism.sign, CKF_SIGN},
            {mechanism.signRecover, CKF_SIGN_RECOVER},
            {mechanism.verify, CKF_VERIFY},
            {mechanism.verifyRecover, CKF_VERIFY_RECOVER},
            {mechanism.generate, CKF_GENERATE},
            {mechanism.generateKeyPair, CKF_GENERATE_KEY_PAIR},
            {mechanism.wrap, CKF_WRAP},
            {mechanism.unwrap, CKF_UNWRAP},
            {mechanism.derive, CKF_DERIVE},
        };
        for (const auto& [set, bit] : bits) {
            if (set) {
                info.flags |= bit;
            }
        }
        *pInfo = info;
        return CKR_OK;
    });
}
