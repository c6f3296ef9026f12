#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "pkcs11objects/cardobjectinputs.h"
#include "pkcs11objects/objects/object.h"
#include "pkcs11slots.h"
#include "scardoperations/selectstate.h"

// What a reload reads from the card's PKCS #15 files, keyed by iD (authentication objects by
// authId), before any object is built.
struct CardObjectRecords {
    MechanismsByReference mechanismsByReference;
    std::map<Bytes, CertificateRecord> certificates;
    std::map<Bytes, PrivateKeyChoice> privateKeys;
    std::map<Bytes, AuthObjectRecord> authObjects;
};

// Reads the token information, the object directory and the certificate, private key and
// authentication object directories it lists. Duplicate iDs and authIds throw.
CardObjectRecords readCardObjectRecords(const std::shared_ptr<SCardConnection>& connection,
                                        SelectState& state);

// The slot type a private key belongs to: the signature slot for a non-repudiation key.
SlotType slotTypeOf(const PrivateKeyChoice& key);

// Builds the objects that a slot of the given type shows, in registration order: the certificates
// by ascending iD, each followed by its public key when one is built, then the private keys.
std::vector<std::shared_ptr<objects::Object>> buildCardObjects(const CardObjectRecords& records,
                                                               SlotType slotType);

// The card objects of one slot, shared by all sessions of the slot, with their handles. An object
// keeps its handle across reloads as long as its object identifier comes back; a dropped handle is
// never given again. A reload is built aside and takes effect only when it succeeds.
class ObjectStore {
public:
    using ObjectPtr = std::shared_ptr<objects::Object>;

    ObjectStore() = default;
    ObjectStore(const ObjectStore&) = delete;
    ObjectStore& operator=(const ObjectStore&) = delete;

    // The object of a handle; CKR_OBJECT_HANDLE_INVALID for a handle the store does not hold.
    ObjectPtr getObject(CK_OBJECT_HANDLE handle) const;

    // Whether the store must be reloaded for the card with this serial in a slot of this type.
    bool needsRefresh(const std::string& serial, SlotType type) const;

    // Replaces the objects by those built from the records, for the card and slot type given.
    void replaceObjects(const std::vector<ObjectPtr>& built, const std::string& serial, SlotType type);

    // Every object in ascending handle order.
    std::vector<ObjectPtr> objects() const;

    // Held by a search across its check, reload and matching.
    std::recursive_mutex& mutex() const { return storeMutex; }

private:
    std::map<CK_OBJECT_HANDLE, Bytes> objectIdsByHandle;
    std::map<Bytes, CK_OBJECT_HANDLE> handlesByObjectId;
    std::map<CK_OBJECT_HANDLE, ObjectPtr> objectsByHandle;
    CK_OBJECT_HANDLE nextHandle = 1;
    std::string cardSerial;
    std::optional<SlotType> slotType;
    mutable std::recursive_mutex storeMutex;
};

// The store of a slot, made on first use.
std::shared_ptr<ObjectStore> objectStoreOfSlot(CK_SLOT_ID slot);
// Forgets the store of a slot that is gone (its reader was removed); slot ids are not reused, so
// a kept store would never be used again.
void dropObjectStoreOfSlot(CK_SLOT_ID slot);

class Session;

// Whether the object is a private object (CKA_PRIVATE true): a session sees those only while a
// user or the security officer is logged in to its token.
bool isPrivateObject(const objects::Object& object);
bool seesPrivateObjects(Session& session);
// The object of a handle as the session may see it: a handle the store does not hold, and a private
// object while nobody is logged in, give CKR_OBJECT_HANDLE_INVALID.
ObjectStore::ObjectPtr visibleObject(Session& session, CK_OBJECT_HANDLE handle);

// Reloads the store from the card in the session's slot when it is empty or holds another card's
// or another slot type's objects. Takes the reader's lock before the store's, as every caller must.
void refreshObjectStore(Session& session, ObjectStore& store);
