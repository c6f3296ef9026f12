// Signing and decryption states with the simulated card's own keys: signatures that the
// certificates' keys verify, cryptograms of the certificate's key that the card opens, and the
// card commands in the log.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include <botan/hash.h>
#include <botan/pubkey.h>
#include <botan/x509cert.h>

#include "cardsigner.h"
#include "core/cryptoki.h"
#include "core/pkcsexception.h"
#include "parsing/privatekeychoice.h"
#include "pkcs11encryption/decryptstate.h"
#include "pkcs11encryption/encryptstate.h"
#include "pkcs11sessions.h"
#include "pkcs11signing/signstate.h"
#include "scardoperations/pkcs15files.h"
#include "support/moduletest.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

using testsupport::cardEnv;

// Reads the key from the certificate file rather than through the module, so signatures and
// cryptograms are checked against an independent source. CARDSIM_DIR must be set. The caller owns
// the key.
std::unique_ptr<Botan::Public_Key> certificateKey(const std::string& name, int card = 0) {
    const std::string path =
        std::string(std::getenv("CARDSIM_DIR")) + "/pki/card" + std::to_string(card) + "/" + name;
    return std::unique_ptr<Botan::Public_Key>(Botan::X509_Certificate(path).subject_public_key());
}

// The key reference of the card's first private key that is not for non-repudiation.
Bytes authenticationKeyReference(Session& session) {
    auto connection = session.connection();
    auto& select = session.tokenState().selectState();
    // Goes from the object directory to each private key directory it lists and stops at the first
    // match. Looking the reference up on the card lets the same fixture serve both card models.
    for (const auto& path : readObjectDirectory(connection, select).privateKeys) {
        for (const auto& key : readPrivateKeyDirectory(connection, select, path)) {
            const auto& attributes = commonKeyAttributesOf(key);
            if (!attributes.usage.nonRepudiation) {
                return attributes.keyReference;
            }
        }
    }
    // ADD_FAILURE is used because FAIL cannot appear in a function that returns a value. The test
    // is marked as failed and goes on with an empty reference.
    ADD_FAILURE() << "no authentication key";
    return {};
}

// Opens a session, logs the user in and looks up the authentication key, then lets the tests build
// signing and decryption states directly instead of going through C_SignInit or C_DecryptInit.
class CardOperations : public testsupport::ModuleTest {
protected:
    // Card 0 (slot 0) is a MultiApp card, which hashes with PSO HASH; card 1 (slot 2) another model.
    virtual CK_SLOT_ID slot() const { return 0; }
    // Slots are counted two to a card, so slot 0 belongs to card 0 and slot 2 to card 1.
    int card() const { return static_cast<int>(slot() / 2); }

    void SetUp() override {
        ModuleTest::SetUp();
        // A failed ASSERT in the base SetUp only returns from that function, so this one has to
        // stop by itself.
        if (HasFatalFailure()) {
            return;
        }
        ASSERT_EQ(C_OpenSession(slot(), CKF_SERIAL_SESSION, nullptr, nullptr, &handle), CKR_OK);
        // A modifiable string, because C_Login takes a pointer to non-const characters.
        std::string pin = "1234";
        ASSERT_EQ(C_Login(handle, CKU_USER, reinterpret_cast<CK_UTF8CHAR_PTR>(pin.data()), pin.size()),
                  CKR_OK);
        session = getSession(handle);
        keyReference = authenticationKeyReference(*session);
        // Comes last, so that the commands of the login and the directory reading stay out of the
        // log the tests search.
        cardEnv({"reset-log", std::to_string(card())});
    }
    void TearDown() override {
        // The fixture gives up its share of the session before the module is finalised.
        session.reset();
        C_Finalize(nullptr);
    }

    // The state is tied to the session's shared token state, so it depends on the login still
    // being in force when it signs, not just when it is made. The key size sets the signature
    // length: 2048 bits give 256 bytes.
    SignState signState(CK_MECHANISM_TYPE mechanism, CK_ULONG keySizeBits = 2048) {
        SignState state(mechanism, keyReference, keySizeBits,
                        *session->tokenState().authenticationParameters());
        state.authenticateByLogin(session->sharedTokenState());
        return state;
    }

    CK_SESSION_HANDLE handle = 0;
    std::shared_ptr<Session> session;
    Bytes keyReference;
};

TEST_F(CardOperations, Sha256RsaSignatureVerifiesWithTheCertificate) {
    auto state = signState(CKM_SHA256_RSA_PKCS);
    const Bytes message{'a', 'b', 'c'};
    Bytes signature(256);
    CK_ULONG length = signature.size();
    const auto signer = cardSignerFor(*session);
    ASSERT_EQ(state.sign(message.data(), message.size(), signature.data(), &length, signer).rv, CKR_OK);
    ASSERT_EQ(length, 256u);
    const auto key = certificateKey("auth.der");
    // EMSA3 is Botan's name for PKCS #1 v1.5 signature padding, which is what the mechanism asks
    // for.
    Botan::PK_Verifier verifier(*key, "EMSA3(SHA-256)");
    EXPECT_TRUE(verifier.verify_message(message, signature));
    const std::string log = cardEnv({"log", "0"});
    EXPECT_NE(log.find("MSE SET"), std::string::npos) << log;
    // Shows that this card model took part in the hashing; the test for the other model expects no
    // such command.
    EXPECT_NE(log.find("PSO HASH"), std::string::npos) << log;
    EXPECT_NE(log.find("PSO COMPUTE DIGITAL SIGNATURE"), std::string::npos) << log;
}

TEST_F(CardOperations, MultiPartEqualsSinglePart) {
    const Bytes ab{'a', 'b'};
    const Bytes c{'c'};
    const Bytes abc{'a', 'b', 'c'};
    const auto signer = cardSignerFor(*session);
    auto multi = signState(CKM_SHA256_RSA_PKCS);
    multi.update(ab.data(), ab.size());
    multi.update(c.data(), c.size());
    Bytes first(256);
    CK_ULONG length = first.size();
    ASSERT_EQ(multi.final(first.data(), &length, signer).rv, CKR_OK);
    auto single = signState(CKM_SHA256_RSA_PKCS);
    Bytes second(256);
    // The length is both input and output, so it must hold the buffer size again before the second
    // signature.
    length = second.size();
    ASSERT_EQ(single.sign(abc.data(), abc.size(), second.data(), &length, signer).rv, CKR_OK);
    // PKCS #1 v1.5 signatures are deterministic.
    EXPECT_EQ(first, second);
}

TEST_F(CardOperations, CertificateKeyCryptogramsOpenOnTheCard) {
    const Bytes message{'p', 'l', 'a', 'i', 'n'};
    for (const CK_MECHANISM_TYPE type : {CKM_RSA_PKCS, CKM_RSA_PKCS_OAEP}) {
        // The mechanism only points to these parameters, so they have to live as long as the
        // encryption and decryption that use them. Plain PKCS #1 takes no parameters and gets null
        // and 0.
        CK_RSA_PKCS_OAEP_PARAMS oaep{CKM_SHA_1, CKG_MGF1_SHA1, CKZ_DATA_SPECIFIED, nullptr, 0};
        CK_MECHANISM mechanism{type, type == CKM_RSA_PKCS_OAEP ? &oaep : nullptr,
                               type == CKM_RSA_PKCS_OAEP ? sizeof oaep : 0};
        auto key = certificateKey("auth.der");
        const auto encryption = makeEncryptState(key, mechanism);
        const auto cryptogram = encryption.encrypt(message);
        const DecryptState decryption(mechanism, session->connection(), keyReference, 256,
                                      session->sharedTokenState());
        Bytes output(256);
        CK_ULONG length = output.size();
        ASSERT_EQ(
            decryption.decryptPart(cryptogram.data(), cryptogram.size(), output.data(), &length, true).rv,
            CKR_OK)
            << type;
        // The buffer is 256 bytes, but the length now holds the size of the plain text, 5 here, so
        // only that part is compared.
        EXPECT_EQ(Bytes(output.begin(), output.begin() + static_cast<std::ptrdiff_t>(length)), message);
    }
    const std::string log = cardEnv({"log", "0"});
    EXPECT_NE(log.find("PSO DECIPHER"), std::string::npos) << log;
}

TEST_F(CardOperations, LogoutEndsWhatTheLoginAllowed) {
    // Made while the login is in force, so the refusal below comes from the signing step and not
    // from building the state.
    auto state = signState(CKM_SHA256_RSA_PKCS);
    ASSERT_EQ(C_Logout(handle), CKR_OK);
    const Bytes message{'x'};
    Bytes signature(256);
    CK_ULONG length = signature.size();
    try {
        // At this level the refusal is an exception carrying the return value, not a result with
        // an rv.
        state.sign(message.data(), message.size(), signature.data(), &length, cardSignerFor(*session));
        ADD_FAILURE() << "signed after logout";
    } catch (const PkcsException& e) {
        EXPECT_EQ(e.rv(), CKR_USER_NOT_LOGGED_IN);
    }
    // The refusal has to come before the card is asked to sign, so the log must hold no signature
    // command.
    EXPECT_EQ(cardEnv({"log", "0"}).find("PSO COMPUTE DIGITAL SIGNATURE"), std::string::npos);
}

// Only the slot changes; the inherited SetUp calls the virtual function and so logs in to card 1
// and finds its key.
class EcCardOperations : public CardOperations {
protected:
    CK_SLOT_ID slot() const override { return 2; }
};

TEST_F(EcCardOperations, EcdsaSignaturesAreRAndSForTheCertificateKey) {
    const Bytes message{'a', 'b', 'c'};
    const auto hash = Botan::HashFunction::create_or_throw("SHA-256");
    hash->update(message);
    const auto digestSecure = hash->final();
    // Botan returns the digest in a vector with its own allocator, which does not convert to
    // Bytes, hence the copy.
    const Bytes digest(digestSecure.begin(), digestSecure.end());
    const auto key = certificateKey("auth.der", 1);
    const auto signer = cardSignerFor(*session);
    for (const CK_MECHANISM_TYPE mechanism : {CKM_ECDSA, CKM_ECDSA_SHA256}) {
        // The size counts both halves of the signature: r and s of 256 bits each make 512 bits, or
        // 64 bytes.
        auto state = signState(mechanism, 512);
        // CKM_ECDSA signs a digest made by the caller, while CKM_ECDSA_SHA256 hashes the message
        // itself. Both signatures must therefore verify against the same message.
        const Bytes& data = mechanism == CKM_ECDSA ? digest : message;
        Bytes signature(64);
        CK_ULONG length = signature.size();
        ASSERT_EQ(state.sign(data.data(), data.size(), signature.data(), &length, signer).rv, CKR_OK);
        ASSERT_EQ(length, 64u);
        // IEEE_1363 means r and s simply joined, as PKCS #11 returns them; the verifier would
        // otherwise expect a DER sequence.
        Botan::PK_Verifier verifier(*key, "EMSA1(SHA-256)", Botan::IEEE_1363);
        EXPECT_TRUE(verifier.verify_message(message, signature)) << mechanism;
    }
    const std::string log = cardEnv({"log", "1"});
    EXPECT_NE(log.find("PSO COMPUTE DIGITAL SIGNATURE"), std::string::npos) << log;
    // For this card the digest is computed before anything is sent, so only the finished hash
    // reaches it.
    EXPECT_EQ(log.find("PSO HASH"), std::string::npos) << log;
}

} // namespace
