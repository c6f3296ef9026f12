/*
 * Checks what the module shows of a card's certificates and keys through the object search and
 * attribute calls. A test opens a read-only session, logs in where it needs private keys, gathers
 * handles through the fixture's search helpers and passes them on to the attribute readers. The
 * helpers hold no state of their own; it lives in the module, where a session has one search at a
 * time and a login counts for the other sessions of its slot. So a search has to be finished
 * before the next begins, and searches made before and after a login differ.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/cryptoki.h"
#include "support/moduletest.h"

// The module's functions are linked in directly; each test runs in a process of its own.

namespace {

using ByteVector = std::vector<CK_BYTE>;

using testsupport::cardEnv;

// Needs CARDSIM_DIR in the environment, since a path cannot be built from a null pointer. A file
// that does not open gives an empty vector, so a comparison with it fails instead of throwing.
ByteVector fileBytes(const std::string& relative) {
    std::ifstream in(std::filesystem::path(std::getenv("CARDSIM_DIR")) / relative, std::ios::binary);
    return ByteVector(std::istreambuf_iterator<char>(in), {});
}

class Objects : public testsupport::ModuleTest {
protected:
    Objects() : ModuleTest(4, CK_TRUE) {}

    // Hides the base fixture's open: without CKF_RW_SESSION the session is read-only, which is
    // enough for searching, reading and a user login. On failure the handle returned is 0 and the
    // test runs on with the failure recorded.
    CK_SESSION_HANDLE open(CK_SLOT_ID slot) {
        CK_SESSION_HANDLE session = 0;
        EXPECT_EQ(C_OpenSession(slot, CKF_SERIAL_SESSION, nullptr, nullptr, &session), CKR_OK);
        return session;
    }

    // A null template with count 0 matches all objects the session may see.
    std::vector<CK_OBJECT_HANDLE> find(CK_SESSION_HANDLE session, CK_ATTRIBUTE* templ, CK_ULONG count) {
        EXPECT_EQ(C_FindObjectsInit(session, templ, count), CKR_OK);
        std::vector<CK_OBJECT_HANDLE> all;
        // The small batch makes longer results span several calls: five certificates arrive as 2,
        // 2, 1 and then 0. Only the empty batch ends the loop, so a partly filled one is not taken
        // for the end.
        CK_OBJECT_HANDLE batch[2];
        CK_ULONG got = 0;
        do {
            EXPECT_EQ(C_FindObjects(session, batch, 2, &got), CKR_OK);
            all.insert(all.end(), batch, batch + got);
        } while (got > 0);
        EXPECT_EQ(C_FindObjectsFinal(session), CKR_OK);
        return all;
    }

    std::vector<CK_OBJECT_HANDLE> findClass(CK_SESSION_HANDLE session, CK_OBJECT_CLASS objectClass) {
        CK_ATTRIBUTE templ{CKA_CLASS, &objectClass, sizeof objectClass};
        return find(session, &templ, 1);
    }

    // The length query, then the read.
    ByteVector attribute(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object, CK_ATTRIBUTE_TYPE type) {
        CK_ATTRIBUTE query{type, nullptr, 0};
        EXPECT_EQ(C_GetAttributeValue(session, object, &query, 1), CKR_OK);
        ByteVector value(query.ulValueLen);
        CK_ATTRIBUTE read{type, value.data(), static_cast<CK_ULONG>(value.size())};
        EXPECT_EQ(C_GetAttributeValue(session, object, &read, 1), CKR_OK);
        return value;
    }

    // Private objects show only after login.
    void login(CK_SESSION_HANDLE session, std::string pin) {
        // The PIN is a copy because C_Login takes a non-const pointer. A failed assertion leaves
        // only this helper, and the calling test continues.
        ASSERT_EQ(C_Login(session, CKU_USER, reinterpret_cast<CK_UTF8CHAR_PTR>(pin.data()), pin.size()),
                  CKR_OK);
    }

    CK_BBOOL flag(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object, CK_ATTRIBUTE_TYPE type) {
        const auto value = attribute(session, object, type);
        // 0xFF is neither CK_TRUE nor CK_FALSE, so a value of the wrong length fails a comparison
        // with either.
        return value.size() == 1 ? value[0] : 0xFF;
    }
};

TEST_F(Objects, AuthenticationSlotShowsItsTrioAndTheCaCertificates) {
    const auto session = open(0);
    // Before login the private key is not there, neither in a search nor by its handle.
    const auto publicOnly = find(session, nullptr, 0);
    EXPECT_TRUE(findClass(session, CKO_PRIVATE_KEY).empty());
    login(session, "1234");
    const auto all = find(session, nullptr, 0); // the form of pkcs11-tool's object listing
    const auto certificates = findClass(session, CKO_CERTIFICATE);
    const auto publicKeys = findClass(session, CKO_PUBLIC_KEY);
    const auto privateKeys = findClass(session, CKO_PRIVATE_KEY);
    ASSERT_EQ(privateKeys.size(), 1u);
    ASSERT_EQ(publicKeys.size(), 1u);
    EXPECT_EQ(certificates.size(), 5u); // four CA certificates and the authentication certificate
    // With the counts above this is 5 + 1 + 1 = 7 objects after login, against 6 before it; a
    // larger total would mean an object of some other class.
    EXPECT_EQ(all.size(), certificates.size() + publicKeys.size() + privateKeys.size());
    EXPECT_EQ(publicOnly.size(), certificates.size() + publicKeys.size());
    EXPECT_TRUE(std::is_sorted(all.begin(), all.end()));

    // The shared CKA_ID is what ties a private key to its public key and certificate.
    const auto keyId = attribute(session, privateKeys[0], CKA_ID);
    EXPECT_EQ(attribute(session, publicKeys[0], CKA_ID), keyId);
    EXPECT_EQ(flag(session, privateKeys[0], CKA_SIGN), CK_TRUE);
    CK_OBJECT_CLASS certificateClass = CKO_CERTIFICATE;
    // Both attributes must match. The ID alone would also return the two keys.
    CK_ATTRIBUTE byId[] = {{CKA_CLASS, &certificateClass, sizeof certificateClass},
                           {CKA_ID, const_cast<CK_BYTE*>(keyId.data()), static_cast<CK_ULONG>(keyId.size())}};
    const auto certificate = find(session, byId, 2);
    ASSERT_EQ(certificate.size(), 1u);
    EXPECT_EQ(attribute(session, certificate[0], CKA_VALUE), fileBytes("pki/card0/auth.der"));
}

TEST_F(Objects, SignatureSlotShowsTheNonRepudiationKeysOnly) {
    const auto authentication = open(0);
    const auto signature = open(1);
    login(authentication, "1234");
    login(signature, "123456");
    // at(0) throws on an empty result, which ends the test instead of reading past the vector.
    const auto authKey = attribute(authentication, findClass(authentication, CKO_PRIVATE_KEY).at(0), CKA_ID);
    const auto keys = findClass(signature, CKO_PRIVATE_KEY);
    ASSERT_EQ(keys.size(), 2u); // the RSA and the EC signing key
    for (const auto key : keys) {
        EXPECT_NE(attribute(signature, key, CKA_ID), authKey);
        EXPECT_EQ(flag(signature, key, CKA_SIGN), CK_TRUE);
    }
    EXPECT_EQ(findClass(signature, CKO_PUBLIC_KEY).size(), 2u);
    EXPECT_EQ(findClass(signature, CKO_CERTIFICATE).size(), 6u);
}

TEST_F(Objects, TemplateArgumentsAndSearchStates) {
    const auto session = open(0);
    // A null template with a nonzero count is refused and starts no search, which the next
    // C_FindObjects call confirms.
    EXPECT_EQ(C_FindObjectsInit(session, nullptr, 1), CKR_ARGUMENTS_BAD);
    CK_ULONG got = 0;
    CK_OBJECT_HANDLE handle = 0;
    EXPECT_EQ(C_FindObjects(session, &handle, 1, &got), CKR_OPERATION_NOT_INITIALIZED);
    ASSERT_EQ(C_FindObjectsInit(session, nullptr, 0), CKR_OK);
    // The refused second start leaves the first search active, so the calls below still work on
    // it.
    EXPECT_EQ(C_FindObjectsInit(session, nullptr, 0), CKR_OPERATION_ACTIVE);
    EXPECT_EQ(C_FindObjects(session, nullptr, 0, &got), CKR_OK);
    EXPECT_EQ(got, 0u);
    // A bad argument does not end the search either: C_FindObjectsFinal still succeeds once, and
    // only its repeat is refused.
    EXPECT_EQ(C_FindObjects(session, &handle, 1, nullptr), CKR_ARGUMENTS_BAD);
    EXPECT_EQ(C_FindObjectsFinal(session), CKR_OK);
    EXPECT_EQ(C_FindObjectsFinal(session), CKR_OPERATION_NOT_INITIALIZED);

    // Types that no object has find nothing; a vendor class of NSS as well, without a reload.
    CK_BYTE anything = 0;
    // No match is an empty result and not an error, as find expects CKR_OK from its calls.
    CK_ATTRIBUTE vendor{CKA_VENDOR_DEFINED + 1, &anything, 1};
    EXPECT_TRUE(find(session, &vendor, 1).empty());
    CK_OBJECT_CLASS trust = 0xCE534303;
    CK_ATTRIBUTE trustClass{CKA_CLASS, &trust, sizeof trust};
    EXPECT_TRUE(find(session, &trustClass, 1).empty());
}

TEST_F(Objects, HandleFoundInOneSessionServesAnother) {
    const auto first = open(0);
    const auto second = open(0);
    login(first, "1234");
    const auto key = findClass(first, CKO_PRIVATE_KEY).at(0);
    // The second session never logs in itself; it reads the private key through the login made on
    // the first.
    EXPECT_EQ(attribute(second, key, CKA_ID), attribute(first, key, CKA_ID));
    EXPECT_EQ(findClass(second, CKO_PRIVATE_KEY).at(0), key);
}

TEST_F(Objects, AttributeReadPrecedence) {
    const auto session = open(0);
    login(session, "1234");
    const auto key = findClass(session, CKO_PRIVATE_KEY).at(0);
    CK_BYTE shortBuffer[1];
    CK_BYTE big[64];
    // One call meets several errors: a buffer too small for the label, then types this key does
    // not have. The invalid type decides the result although the short buffer comes first, and the
    // remaining entries are still processed. Sharing one buffer is harmless because only the
    // lengths are checked.
    CK_ATTRIBUTE templ[] = {{CKA_LABEL, shortBuffer, sizeof shortBuffer},
                            {CKA_ID, big, sizeof big},
                            {CKA_VALUE, big, sizeof big},
                            {CKA_VENDOR_DEFINED + 5, big, sizeof big},
                            {CKA_VALUE_LEN, big, sizeof big}};
    EXPECT_EQ(C_GetAttributeValue(session, key, templ, 5), CKR_ATTRIBUTE_TYPE_INVALID);
    EXPECT_EQ(templ[0].ulValueLen, CK_UNAVAILABLE_INFORMATION);
    EXPECT_EQ(templ[1].ulValueLen, 20u); // still copied
    for (int i = 2; i < 5; ++i) {
        EXPECT_EQ(templ[i].ulValueLen, CK_UNAVAILABLE_INFORMATION) << i;
    }

    // Alone, the short buffer does determine the result, and the length reads as unavailable
    // instead of giving the size needed.
    CK_ATTRIBUTE onlyShort{CKA_LABEL, shortBuffer, sizeof shortBuffer};
    EXPECT_EQ(C_GetAttributeValue(session, key, &onlyShort, 1), CKR_BUFFER_TOO_SMALL);
    EXPECT_EQ(onlyShort.ulValueLen, CK_UNAVAILABLE_INFORMATION);

    // A sensitive attribute outranks both other errors, even as the last entry.
    CK_ATTRIBUTE sensitiveLast[] = {{CKA_VALUE, big, sizeof big},
                                    {CKA_LABEL, shortBuffer, sizeof shortBuffer},
                                    {CKA_PRIVATE_EXPONENT, big, sizeof big}};
    EXPECT_EQ(C_GetAttributeValue(session, key, sensitiveLast, 3), CKR_ATTRIBUTE_SENSITIVE);
    EXPECT_EQ(sensitiveLast[2].ulValueLen, CK_UNAVAILABLE_INFORMATION);

    CK_ATTRIBUTE write{CKA_LABEL, big, 3};
    EXPECT_EQ(C_SetAttributeValue(session, key, &write, 1), CKR_ATTRIBUTE_READ_ONLY);
    EXPECT_EQ(C_GetAttributeValue(session, 0x7FFF, &write, 1), CKR_OBJECT_HANDLE_INVALID);
    // Unlike C_FindObjectsInit, this call refuses a null template even with count 0.
    EXPECT_EQ(C_GetAttributeValue(session, key, nullptr, 0), CKR_ARGUMENTS_BAD);
}

TEST_F(Objects, SecondSearchOnAnUnchangedCardReadsNoCertificate) {
    const auto session = open(0);
    ASSERT_FALSE(find(session, nullptr, 0).empty());
    // Clearing the log after the first search leaves only the second one's commands in it. That
    // search must still find objects, or a log without certificate reads would prove nothing.
    cardEnv({"reset-log", "0"});
    ASSERT_FALSE(find(session, nullptr, 0).empty());
    const std::string log = cardEnv({"log", "0"});
    // The certificate files are 43xx under the PKCS #15 application.
    EXPECT_EQ(log.find("00A402040243"), std::string::npos) << log;
}

} // namespace
