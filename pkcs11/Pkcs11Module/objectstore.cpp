/*
 * Reads a card's PKCS #15 directories into records, builds the PKCS #11 objects of one slot type
 * from them and keeps these per slot under stable handles. refreshObjectStore drives the path: it
 * compares the card's serial number and the slot type with the store and, on a difference, reads,
 * builds and swaps in the new set. The stores sit in a process-wide table with a mutex of its own,
 * apart from the mutex of each store. Lookups by a session go through visibleObject, which adds
 * the login rule.
 */
#include "objectstore.h"

#include <algorithm>
#include <atomic>

#include "core/internalexception.h"
#include "core/logging.h"
#include "core/pkcsexception.h"
#include "parsing/asn1types.h"
#include "parsing/tlvhelpers.h"
#include "pkcs11objects/applicationexpectedattribute.h"
#include "pkcs11objects/objects/fineidcertificateobject.h"
#include "pkcs11objects/objects/fineidecprivatekeyobject.h"
#include "pkcs11objects/objects/fineidecpublickeyobject.h"
#include "pkcs11objects/objects/fineidrsaprivatekeyobject.h"
#include "pkcs11objects/objects/fineidrsapublickeyobject.h"
#include "pkcs11sessions.h"

namespace {

void logInfoHex(const char* format, const Bytes& bytes) {
    logMessage<LogLevel::INFO>(format, bytesToHex(bytes));
}

// The prefix must have at least four characters; exactly four are copied, without a terminator.
// "Crt " with the id 45 gives 43 72 74 20 45. The prefix keeps a certificate, a public key and a
// private key with the same iD apart, as the store assigns handles by this identifier.
Bytes objectIdOf(const char* prefix, const Bytes& id) {
    Bytes objectId(4 + id.size());
    std::copy_n(prefix, 4, objectId.begin());
    std::copy(id.begin(), id.end(), objectId.begin() + 4);
    return objectId;
}

// Adds to the records it is given, so an iD must be unique across all directories of all three
// sources, not just within one call. A repeated iD aborts the whole read.
void readCertificates(const std::shared_ptr<SCardConnection>& connection, SelectState& state,
                      const std::vector<Bytes>& directories, std::int32_t source,
                      CardObjectRecords& records) {
    for (const Bytes& directory : directories) {
        logInfoHex("Reading CD {}", directory);
        for (const auto& entry : readCertificateDirectory(connection, state, directory)) {
            logInfoHex("Reading cert {}", entry.path);
            CertificateRecord record{readCertificateStructure(connection, state, entry.path), source,
                                     entry.path};
            if (!records.certificates.emplace(entry.id, std::move(record)).second) {
                throw InternalException(SOURCE_LOCATION, "Certificate id already found");
            }
        }
    }
}

} // namespace

CardObjectRecords readCardObjectRecords(const std::shared_ptr<SCardConnection>& connection,
                                        SelectState& state) {
    CardObjectRecords records;
    logInfo("Reading CIAInfo");
    const CIAInfo tokenInfo = readTokenInfo(connection, state);
    // The algorithm list is optional; without it the mechanism table stays empty and reading goes
    // on.
    if (tokenInfo.supportedAlgorithms) {
        for (const auto& algorithm : *tokenInfo.supportedAlgorithms) {
            records.mechanismsByReference.emplace(algorithm.reference, bytesToUint(algorithm.algorithm));
        }
    }
    logInfo("Reading OD");
    const ObjectDirectory directory = readObjectDirectory(connection, state);

    logInfo("Reading certificates");
    readCertificates(connection, state, directory.trustedCertificates, CERTIFICATE_SOURCE_TRUSTED, records);
    readCertificates(connection, state, directory.usefulCertificates, CERTIFICATE_SOURCE_USEFUL, records);
    readCertificates(connection, state, directory.certificates, CERTIFICATE_SOURCE_CERTIFICATES, records);

    logInfo("Reading private keys");
    for (const Bytes& path : directory.privateKeys) {
        logInfoHex("Reading private key {}", path);
        for (auto& key : readPrivateKeyDirectory(connection, state, path)) {
            // The id is copied out first, because the key is moved from in the same call that uses
            // the id.
            const Bytes id = commonKeyAttributesOf(key).id;
            if (!records.privateKeys.emplace(id, std::move(key)).second) {
                throw InternalException(SOURCE_LOCATION, "Private key id already found");
            }
        }
    }

    logInfo("Reading AODs");
    for (const Bytes& path : directory.authObjects) {
        logInfoHex("Reading auth obj file {}", path);
        for (auto& authObject : readAuthObjectDirectory(connection, state, path)) {
            // A private key finds its authentication object by authId, so an entry without one
            // could not be stored under a key.
            if (!authObject.classAttributes.authId) {
                throw InternalException(SOURCE_LOCATION, "Password object has no auth id!");
            }
            const Bytes authId = *authObject.classAttributes.authId;
            if (!records.authObjects.emplace(authId, std::move(authObject)).second) {
                throw InternalException(SOURCE_LOCATION, "Password auth id already found");
            }
        }
    }
    return records;
}

SlotType slotTypeOf(const PrivateKeyChoice& key) {
    return keyUsageOf(key).nonRepudiation ? SlotType::Signature : SlotType::Authentication;
}

// The two loops treat a missing partner differently. A certificate without a private key is still
// shown, just without a public key object, while a private key of this slot type without a
// certificate or authentication object fails the whole build.
std::vector<std::shared_ptr<objects::Object>> buildCardObjects(const CardObjectRecords& records,
                                                               SlotType slotType) {
    std::vector<std::shared_ptr<objects::Object>> built;
    logInfo("Constructing objects");
    for (const auto& [id, certificate] : records.certificates) {
        const auto key = records.privateKeys.find(id);
        const bool hasKey = key != records.privateKeys.end();
        const bool userCertificate = certificate.category == CERTIFICATE_SOURCE_CERTIFICATES;
        // Only a user certificate with a key is tied to a slot type: if its key has nonRepudiation
        // set, it is skipped in the authentication slot. Trusted and useful certificates, and
        // those without a key, are built whatever the slot type.
        if (hasKey && userCertificate && slotTypeOf(key->second) != slotType) {
            logInfoHex("Skipped cert: {}", id);
            continue;
        }
        logInfoHex("Constructing certificate for key id: {}", id);
        // Stays empty when the card lists no private key with this iD.
        std::optional<PrivateKeyChoice> keyCopy;
        if (hasKey) {
            keyCopy = key->second;
        }
        built.push_back(std::make_shared<objects::FineidCertificateObject>(
            objectIdOf("Crt ", id), certificate.certificate, certificate.category, keyCopy));

        // The slot type needs no second check, since a user certificate whose key belongs
        // elsewhere has already been skipped. The public key is built from the certificate record
        // and shares its iD.
        if (hasKey && userCertificate) {
            logInfoHex("Constructing public key for key id: {}", id);
            const auto& algorithm =
                certificate.certificate.tbsCertificate.subjectPublicKeyInfo.algorithm.algorithm;
            // An algorithm that is not recognised as RSA takes the EC branch.
            if (keyAlgorithmFromOid(algorithm) == PublicKeyAlgorithm::RSA) {
                built.push_back(std::make_shared<objects::FineidRsaPublicKeyObject>(
                    objectIdOf("PuK ", id), certificate, id, records.mechanismsByReference));
            } else {
                built.push_back(std::make_shared<objects::FineidEcPublicKeyObject>(
                    objectIdOf("PuK ", id), certificate, id, records.mechanismsByReference));
            }
        } else {
            logInfoHex("Skipped public key: {}", id);
        }
    }

    for (const auto& [id, key] : records.privateKeys) {
        // Keys of the other slot type are passed over before the checks below, so an incomplete
        // key makes only the slot that would show it fail.
        if (slotTypeOf(key) != slotType) {
            continue;
        }
        const auto certificate = records.certificates.find(id);
        if (certificate == records.certificates.end()) {
            throw InternalException(SOURCE_LOCATION, "No certificate for private key " + bytesToHex(id));
        }
        // The link to the authentication object runs through the key's common object attributes:
        // their authId is the map key in authObjects.
        const auto& authId = commonObjectAttributesOf(key).authId;
        if (!authId) {
            throw InternalException(SOURCE_LOCATION, "Private key has no auth id: " + bytesToHex(id));
        }
        const auto authObject = records.authObjects.find(*authId);
        if (authObject == records.authObjects.end()) {
            throw InternalException(SOURCE_LOCATION, "No auth object for private key " + bytesToHex(id));
        }
        if (std::holds_alternative<PrivateRsaKeyRecord>(key)) {
            logInfoHex("Constructing private RSA key id: {}", id);
            built.push_back(std::make_shared<objects::FineidRsaPrivateKeyObject>(
                objectIdOf("PrK ", id), key, certificate->second, authObject->second,
                records.mechanismsByReference));
        } else {
            logInfoHex("Constructing private EC key id: {}", id);
            built.push_back(std::make_shared<objects::FineidEcPrivateKeyObject>(
                objectIdOf("PrK ", id), key, certificate->second, authObject->second,
                records.mechanismsByReference));
        }
    }
    return built;
}

// The returned shared pointer keeps the object alive for the caller even if a reload replaces it
// in the store meanwhile.
ObjectStore::ObjectPtr ObjectStore::getObject(CK_OBJECT_HANDLE handle) const {
    std::lock_guard lock(storeMutex);
    const auto found = objectsByHandle.find(handle);
    if (found == objectsByHandle.end()) {
        throw PkcsException(SOURCE_LOCATION, CKR_OBJECT_HANDLE_INVALID);
    }
    return found->second;
}

// An empty store always asks for a reload, so a card that yields no objects is read again at each
// check.
bool ObjectStore::needsRefresh(const std::string& serial, SlotType type) const {
    std::lock_guard lock(storeMutex);
    return objectsByHandle.empty() || cardSerial != serial || slotType != type;
}

// Suppose handles 1, 2 and 3 are in use and nextHandle is 4. If a reload brings back the objects
// of 1 and 3 and one new object, the new one gets 4, handle 2 is dropped and nextHandle becomes 5.
// Should the object of 2 return later, it gets 5 and not 2.
void ObjectStore::replaceObjects(const std::vector<ObjectPtr>& built, const std::string& serial,
                                 SlotType type) {
    std::lock_guard lock(storeMutex);
    // Handles are given on copies of the tables; the store changes only once all are given.
    auto newHandles = handlesByObjectId;
    auto newObjectIds = objectIdsByHandle;
    auto handleCounter = nextHandle;
    std::map<CK_OBJECT_HANDLE, ObjectPtr> newObjects;
    for (const auto& object : built) {
        // For a known identifier emplace changes nothing and position points at the old handle, so
        // the counter moves on only for a new object.
        auto [position, added] = newHandles.emplace(object->objectId(), handleCounter);
        if (added) {
            newObjectIds.emplace(handleCounter, object->objectId());
            ++handleCounter;
        }
        // Two built objects with the same identifier would share one handle, and the later one
        // would be kept.
        newObjects[position->second] = object;
    }
    // Handles of objects that did not come back are dropped for good.
    for (auto it = newObjectIds.begin(); it != newObjectIds.end();) {
        // Both tables lose the entry together, so that they remain exact inverses of each other.
        if (newObjects.count(it->first) == 0) {
            newHandles.erase(it->second);
            it = newObjectIds.erase(it);
        } else {
            ++it;
        }
    }
    for (const auto& [handle, object] : newObjects) {
        object->setHandle(handle);
    }
    logMessage<LogLevel::INFO>("Refreshed object count: {}", newObjects.size());
    // After the swaps the old tables sit in the local variables. These are destroyed before the
    // lock is released, as the lock was declared first.
    handlesByObjectId.swap(newHandles);
    objectIdsByHandle.swap(newObjectIds);
    objectsByHandle.swap(newObjects);
    nextHandle = handleCounter;
    cardSerial = serial;
    slotType = type;
}

// The caller gets its own list of shared pointers and can walk it without holding the store's
// lock.
std::vector<ObjectStore::ObjectPtr> ObjectStore::objects() const {
    std::lock_guard lock(storeMutex);
    std::vector<ObjectPtr> all;
    all.reserve(objectsByHandle.size());
    for (const auto& [handle, object] : objectsByHandle) {
        all.push_back(object);
    }
    return all;
}

namespace {

// The mutex guards only the table of slots; the contents of a store are guarded by that store's
// own mutex.
struct Stores {
    std::mutex mutex;
    std::map<CK_SLOT_ID, std::shared_ptr<ObjectStore>> bySlot;
};

// Never destroyed: an exit handler of the host may still call into the module. A forked child gets
// a table of its own (forgetInheritedObjectStores).
std::atomic<Stores*>& storesInstance() {
    static std::atomic<Stores*> instance{new Stores};
    return instance;
}

Stores& stores() {
    return *storesInstance().load();
}

} // namespace

// After a fork the inherited mutex may be held by a thread that does not exist in the child, so
// locking it could block forever. The old table is therefore neither locked nor freed, only
// replaced.
void forgetInheritedObjectStores() {
    storesInstance().store(new Stores);
}

std::shared_ptr<ObjectStore> objectStoreOfSlot(CK_SLOT_ID slot) {
    auto& all = stores();
    std::lock_guard lock(all.mutex);
    // For a new slot the index operator inserts a null pointer, which is filled below while the
    // table is still locked, so two threads cannot make two stores for one slot.
    auto& store = all.bySlot[slot];
    if (!store) {
        store = std::make_shared<ObjectStore>();
    }
    return store;
}

// A caller that still holds the shared pointer can go on using the store; only the table lets go
// of it. An unknown slot id has no effect.
void dropObjectStoreOfSlot(CK_SLOT_ID slot) {
    auto& all = stores();
    std::lock_guard lock(all.mutex);
    all.bySlot.erase(slot);
}

// The slot's lock is held throughout, and the store's lock from the check to the replacement, so
// no other thread can reload in between. If reading or building throws, replaceObjects is not
// reached and the store keeps its old objects, serial and slot type.
void refreshObjectStore(Session& session, ObjectStore& store) {
    auto slot = session.slot();
    std::lock_guard slotLock(slot->mutex());
    const CardInfo info = withCard(slot, [&] { return slot->cardInfo(); });
    std::lock_guard lock(store.mutex());
    // needsRefresh and replaceObjects lock the store's mutex again, which works only because it is
    // recursive.
    if (!store.needsRefresh(info.serialNumber, slot->slotType())) {
        return;
    }
    const auto built = withCard(slot, [&] {
        auto connection = session.connection();
        return buildCardObjects(readCardObjectRecords(connection, session.tokenState().selectState()),
                                slot->slotType());
    });
    store.replaceObjects(built, info.serialNumber, slot->slotType());
}

// An object whose CKA_PRIVATE cannot be read with a PkcsException as the result counts as public.
// Otherwise the first byte decides: 01 means private, while 00 or an empty value does not.
bool isPrivateObject(const objects::Object& object) {
    const auto attribute = makeExpectedAttribute(CKA_PRIVATE);
    try {
        object.getAttribute(*attribute);
    } catch (const PkcsException&) {
        return false;
    }
    const auto bytes = attribute->toBytes();
    return !bytes.empty() && bytes[0] == CK_TRUE;
}

bool seesPrivateObjects(Session& session) {
    return session.tokenState().loginState() != LoginState::Public;
}

// A hidden private object gives the same error as an unknown handle, so the session cannot tell
// that it exists. The attribute is looked at only when the session is not logged in.
ObjectStore::ObjectPtr visibleObject(Session& session, CK_OBJECT_HANDLE handle) {
    auto object = session.objectView()->getObject(handle);
    if (!seesPrivateObjects(session) && isPrivateObject(*object)) {
        throw PkcsException(SOURCE_LOCATION, CKR_OBJECT_HANDLE_INVALID);
    }
    return object;
}
