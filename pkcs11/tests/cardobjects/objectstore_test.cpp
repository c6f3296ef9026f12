// The object store: which objects a slot type shows, the handles they get and keep across reloads,
// and reloads that fail.

#include <gtest/gtest.h>

#include "core/internalexception.h"
#include "fixtures.h"
#include "objectstore.h"

namespace objectstore_test {

using namespace fixtures;

// The same bytes as the PIN's auth id in the fixtures, so authId names a key, its certificate and
// the PIN in the maps below.
const Bytes authId{0x01};
const Bytes signId{0x02};
const Bytes caId{0x03};

// An authentication key, a non-repudiation key, their certificates and a trusted CA certificate.
CardObjectRecords cardRecords() {
    CardObjectRecords records;
    records.mechanismsByReference = {{{0x02}, CKM_RSA_PKCS}};
    records.certificates.emplace(authId, record(rsaCertificate({.digitalSignature = true})));
    records.certificates.emplace(signId, record(rsaCertificate({.nonRepudiation = true})));
    records.certificates.emplace(caId,
                                 record(rsaCertificate({.keyCertSign = true}), CERTIFICATE_SOURCE_TRUSTED));
    records.privateKeys.emplace(authId, keyRecord<PrivateRsaKeyRecord>(authId, {.sign = true}));
    records.privateKeys.emplace(signId, keyRecord<PrivateRsaKeyRecord>(signId, {.nonRepudiation = true}));
    records.authObjects.emplace(authId, pinRecord());
    return records;
}

// Shortens an identifier to its four-character prefix and its last byte as a decimal number: C, r,
// t, space and 01 become "Crt 1". Identifiers must have at least four bytes.
std::vector<std::string> objectIds(const std::vector<std::shared_ptr<objects::Object>>& built) {
    std::vector<std::string> ids;
    for (const auto& object : built) {
        const auto& id = object->objectId();
        ids.push_back(std::string(id.begin(), id.begin() + 4) + std::to_string(id.back()));
    }
    return ids;
}

// A slot type leaves out the other key and also that key's certificate, while the CA certificate,
// having no key, appears in both. The public key follows its certificate directly and the private
// key comes last.
TEST(CardObjects, EachSlotTypeShowsItsKeysAndEveryOtherCertificate) {
    EXPECT_EQ(objectIds(buildCardObjects(cardRecords(), SlotType::Authentication)),
              (std::vector<std::string>{"Crt 1", "PuK 1", "Crt 3", "PrK 1"}));
    EXPECT_EQ(objectIds(buildCardObjects(cardRecords(), SlotType::Signature)),
              (std::vector<std::string>{"Crt 2", "PuK 2", "Crt 3", "PrK 2"}));
}

// The authentication certificate now counts as trusted, so it also appears in the signature slot,
// where its key does not belong. It comes without a "PuK 1", unlike certificate 2, which still has
// the card's own source.
TEST(CardObjects, TrustedCertificateWithAKeysIdGetsNoPublicKey) {
    auto records = cardRecords();
    records.certificates.at(authId).category = CERTIFICATE_SOURCE_TRUSTED;
    EXPECT_EQ(objectIds(buildCardObjects(records, SlotType::Signature)),
              (std::vector<std::string>{"Crt 1", "Crt 2", "PuK 2", "Crt 3", "PrK 2"}));
}

// Building fails for the slot type whose key is incomplete and leaves the other usable. Without
// its certificate the signature key cannot be built, but the authentication objects do not depend
// on it.
TEST(CardObjects, KeyWithoutCertificateOrPinFailsOnlyInItsSlotType) {
    auto records = cardRecords();
    records.certificates.erase(signId);
    EXPECT_THROW(buildCardObjects(records, SlotType::Signature), InternalException);
    EXPECT_NO_THROW(buildCardObjects(records, SlotType::Authentication));
    records = cardRecords();
    records.authObjects.clear();
    EXPECT_THROW(buildCardObjects(records, SlotType::Authentication), InternalException);
}

// The handles in the order the store lists its objects, which lets one comparison check both
// numbering and order.
std::vector<CK_OBJECT_HANDLE> handlesOf(const ObjectStore& store) {
    std::vector<CK_OBJECT_HANDLE> handles;
    for (const auto& object : store.objects()) {
        handles.push_back(object->handle());
    }
    return handles;
}

TEST(ObjectStore, HandlesFollowTheObjectIdentifiers) {
    ObjectStore store;
    // A store that was never filled asks for a reload even when the card string is empty.
    EXPECT_TRUE(store.needsRefresh("", SlotType::Authentication));
    store.replaceObjects(buildCardObjects(cardRecords(), SlotType::Authentication), "0001",
                         SlotType::Authentication);
    EXPECT_EQ(handlesOf(store), (std::vector<CK_OBJECT_HANDLE>{1, 2, 3, 4}));
    // Both the card string and the slot type must match those of the last load; a change in either
    // one asks for a reload.
    EXPECT_FALSE(store.needsRefresh("0001", SlotType::Authentication));
    EXPECT_TRUE(store.needsRefresh("0002", SlotType::Authentication));
    EXPECT_TRUE(store.needsRefresh("0001", SlotType::Signature));
    // Holds the private key object of the first load, so that it outlives the replacement below.
    const auto before = store.getObject(4);

    // Another card with the same identifiers: the same handles, new objects.
    store.replaceObjects(buildCardObjects(cardRecords(), SlotType::Authentication), "0002",
                         SlotType::Authentication);
    EXPECT_EQ(handlesOf(store), (std::vector<CK_OBJECT_HANDLE>{1, 2, 3, 4}));
    EXPECT_NE(store.getObject(4), before);
    EXPECT_EQ(before->handle(), 4u); // a holder keeps its object

    // Objects that do not come back lose their handles for good; new ones get fresh handles.
    auto records = cardRecords();
    // Key and certificate go together, because a key left without its certificate would make
    // buildCardObjects throw before the store is reached.
    records.privateKeys.erase(authId);
    records.certificates.erase(authId);
    store.replaceObjects(buildCardObjects(records, SlotType::Authentication), "0003",
                         SlotType::Authentication);
    EXPECT_EQ(handlesOf(store), (std::vector<CK_OBJECT_HANDLE>{3}));
    store.replaceObjects(buildCardObjects(cardRecords(), SlotType::Authentication), "0003",
                         SlotType::Authentication);
    // The CA certificate kept 3, and the three returning objects get the next free numbers, not
    // their old 1, 2 and 4. The list is ordered by handle: 3 comes first although "Crt 3" is third
    // among the built objects.
    EXPECT_EQ(handlesOf(store), (std::vector<CK_OBJECT_HANDLE>{3, 5, 6, 7}));
    try {
        store.getObject(1);
        FAIL() << "dropped handle found";
    } catch (const PkcsException& e) {
        EXPECT_EQ(e.rv(), CKR_OBJECT_HANDLE_INVALID);
    }
    // Handle 0 is the invalid handle of PKCS #11; numbering starts at 1, so it belongs to no
    // object.
    EXPECT_THROW(store.getObject(0), PkcsException);
}

// An empty load does not count as loaded: the same card string and slot type still ask for a
// reload, where a filled store would not.
TEST(ObjectStore, EmptyStoreIsReloaded) {
    ObjectStore store;
    store.replaceObjects({}, "0001", SlotType::Authentication);
    EXPECT_TRUE(store.needsRefresh("0001", SlotType::Authentication));
}

} // namespace objectstore_test
