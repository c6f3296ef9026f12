// The cryptographic functions through the module's interface on a simulated card: one operation
// per session, the calls that end an operation and those that keep it, and the login that each
// data call needs.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "core/cryptoki.h"
#include "support/moduletest.h"

namespace {

using Bytes = std::vector<CK_BYTE>;

// Logs the user in and keeps the handles of an RSA key pair, so that each test can begin with an
// initialisation call. The tests then follow one operation through its return values to see
// whether it is still active.
class Operations : public testsupport::ModuleTest {
protected:
    void SetUp() override {
        ModuleTest::SetUp();
        if (HasFatalFailure()) {
            return;
        }
        session = open();
        std::string pin = "1234";
        ASSERT_EQ(C_Login(session, CKU_USER, reinterpret_cast<CK_UTF8CHAR_PTR>(pin.data()), pin.size()),
                  CKR_OK);
        // Must come after the login, because private key objects are hidden without it.
        privateKey = find(CKO_PRIVATE_KEY);
        publicKey = find(CKO_PUBLIC_KEY);
    }
    CK_SESSION_HANDLE open() {
        CK_SESSION_HANDLE handle = 0;
        EXPECT_EQ(C_OpenSession(0, CKF_SERIAL_SESSION, nullptr, nullptr, &handle), CKR_OK);
        return handle;
    }

    CK_OBJECT_HANDLE find(CK_OBJECT_CLASS objectClass) {
        CK_KEY_TYPE rsa = CKK_RSA;
        CK_ATTRIBUTE search[] = {{CKA_CLASS, &objectClass, sizeof objectClass},
                                 {CKA_KEY_TYPE, &rsa, sizeof rsa}};
        EXPECT_EQ(C_FindObjectsInit(session, search, 2), CKR_OK);
        // Asks for one handle at most, so the first match is taken and a count of 1 means that
        // there was at least one.
        CK_OBJECT_HANDLE found = 0;
        CK_ULONG count = 0;
        EXPECT_EQ(C_FindObjects(session, &found, 1, &count), CKR_OK);
        // Ends the search, as a session can run only one at a time and the fixture calls this
        // function twice.
        EXPECT_EQ(C_FindObjectsFinal(session), CKR_OK);
        EXPECT_EQ(count, 1u);
        return found;
    }

    // Signs into a buffer that is thrown away, for tests that care only about the return value and
    // the length. On return the length holds the signature's size, or the size needed if the
    // buffer was too short. The cast is there because C_Sign takes non-const data.
    CK_RV sign(const Bytes& data, CK_ULONG bufferLength, CK_ULONG& length) {
        Bytes out(bufferLength);
        length = bufferLength;
        return C_Sign(session, const_cast<CK_BYTE*>(data.data()), data.size(), out.data(), &length);
    }

    CK_SESSION_HANDLE session = 0;
    CK_OBJECT_HANDLE privateKey = 0;
    CK_OBJECT_HANDLE publicKey = 0;
    CK_MECHANISM sha256Rsa{CKM_SHA256_RSA_PKCS, nullptr, 0};
    CK_MECHANISM rsaPkcs{CKM_RSA_PKCS, nullptr, 0};
};

TEST_F(Operations, OneOperationPerSession) {
    CK_ULONG length = 0;
    ASSERT_EQ(C_SignInit(session, &sha256Rsa, privateKey), CKR_OK);
    EXPECT_EQ(C_SignInit(session, &sha256Rsa, privateKey), CKR_OPERATION_ACTIVE);
    // Signing and encryption share the one place for an operation, so a different kind is refused
    // too.
    EXPECT_EQ(C_EncryptInit(session, &rsaPkcs, publicKey), CKR_OPERATION_ACTIVE);
    // A call of another kind leaves the signing operation alone.
    Bytes data{1, 2, 3};
    Bytes out(256);
    length = out.size();
    EXPECT_EQ(C_Encrypt(session, data.data(), data.size(), out.data(), &length),
              CKR_OPERATION_NOT_INITIALIZED);
    // A null mechanism cancels only an operation of its own kind; with none of that kind running
    // the call is an error and the signature is still pending.
    EXPECT_EQ(C_EncryptInit(session, nullptr, 0), CKR_OPERATION_NOT_INITIALIZED);
    // Succeeds only if none of the refused calls above disturbed the operation, and then ends it.
    EXPECT_EQ(sign(data, 256, length), CKR_OK);
    EXPECT_EQ(sign(data, 256, length), CKR_OPERATION_NOT_INITIALIZED);
}

TEST_F(Operations, SignKeepsTheOperationOnlyForLengthQueriesAndShortBuffers) {
    ASSERT_EQ(C_SignInit(session, &sha256Rsa, privateKey), CKR_OK);
    Bytes data{'a'};
    CK_ULONG length = 0;
    // A null output buffer only asks for the length. Neither this call nor the one with 255 bytes,
    // one too few, uses up the operation, so the full buffer still gets its signature.
    EXPECT_EQ(C_Sign(session, data.data(), data.size(), nullptr, &length), CKR_OK);
    EXPECT_EQ(length, 256u);
    EXPECT_EQ(sign(data, 255, length), CKR_BUFFER_TOO_SMALL);
    EXPECT_EQ(length, 256u);
    EXPECT_EQ(sign(data, 256, length), CKR_OK);
    ASSERT_EQ(C_SignInit(session, &sha256Rsa, privateKey), CKR_OK);
    // Without a length pointer the call is an argument error, and unlike a short buffer this ends
    // the operation, as the next call shows.
    EXPECT_EQ(C_Sign(session, data.data(), data.size(), Bytes(256).data(), nullptr), CKR_ARGUMENTS_BAD);
    EXPECT_EQ(sign(data, 256, length), CKR_OPERATION_NOT_INITIALIZED);
    // A null mechanism ends a running signing operation.
    ASSERT_EQ(C_SignInit(session, &sha256Rsa, privateKey), CKR_OK);
    // The first cancel succeeds and the second finds nothing left to cancel.
    EXPECT_EQ(C_SignInit(session, nullptr, 0), CKR_OK);
    EXPECT_EQ(C_SignInit(session, nullptr, 0), CKR_OPERATION_NOT_INITIALIZED);
}

TEST_F(Operations, DecryptEndsOnEveryResultButALengthQueryAndAShortBuffer) {
    ASSERT_EQ(C_DecryptInit(session, &rsaPkcs, privateKey), CKR_OK);
    // One byte shorter than the 256 byte modulus. The length query and the short buffer are
    // answered without looking at this, and only the call with enough room reports the wrong
    // length.
    Bytes cryptogram(255, 1);
    CK_ULONG length = 0;
    EXPECT_EQ(C_Decrypt(session, cryptogram.data(), cryptogram.size(), nullptr, &length), CKR_OK);
    // This is the modulus size, an upper limit, as the real length is known only after decryption.
    EXPECT_EQ(length, 256u);
    Bytes out(100);
    length = out.size();
    EXPECT_EQ(C_Decrypt(session, cryptogram.data(), cryptogram.size(), out.data(), &length),
              CKR_BUFFER_TOO_SMALL);
    EXPECT_EQ(length, 256u);
    out.resize(256);
    length = out.size();
    EXPECT_EQ(C_Decrypt(session, cryptogram.data(), cryptogram.size(), out.data(), &length),
              CKR_ENCRYPTED_DATA_LEN_RANGE);
    // The length error ended the operation, so the same call now finds none.
    EXPECT_EQ(C_Decrypt(session, cryptogram.data(), cryptogram.size(), out.data(), &length),
              CKR_OPERATION_NOT_INITIALIZED);
}

TEST_F(Operations, EncryptThenDecryptOnTheCard) {
    Bytes message{'m', 's', 'g'};
    Bytes cryptogram(256);
    CK_ULONG length = cryptogram.size();
    ASSERT_EQ(C_EncryptInit(session, &rsaPkcs, publicKey), CKR_OK);
    ASSERT_EQ(C_Encrypt(session, message.data(), message.size(), cryptogram.data(), &length), CKR_OK);
    // The single C_Encrypt call already completed the operation, so there is nothing left to
    // finish.
    ASSERT_EQ(C_EncryptFinal(session, nullptr, &length), CKR_OPERATION_NOT_INITIALIZED);
    ASSERT_EQ(C_DecryptInit(session, &rsaPkcs, privateKey), CKR_OK);
    Bytes plain(256);
    length = plain.size();
    ASSERT_EQ(C_Decrypt(session, cryptogram.data(), cryptogram.size(), plain.data(), &length), CKR_OK);
    // Cuts the buffer from 256 bytes to the 3 that were decrypted, so that the comparison covers
    // the length as well.
    plain.resize(length);
    EXPECT_EQ(plain, message);
}

TEST_F(Operations, LogoutInAnotherSessionEndsWhatTheLoginAllowed) {
    // A login holds for all of the application's sessions with a token, so logging out through
    // this second session also affects the first.
    const auto other = open();
    ASSERT_EQ(C_DecryptInit(session, &rsaPkcs, privateKey), CKR_OK);
    ASSERT_EQ(C_Logout(other), CKR_OK);
    // Has the full 256 bytes, so the refusal cannot come from a wrong length.
    Bytes cryptogram(256, 1);
    Bytes out(256);
    CK_ULONG length = out.size();
    EXPECT_EQ(C_Decrypt(session, cryptogram.data(), cryptogram.size(), out.data(), &length),
              CKR_USER_NOT_LOGGED_IN);
    // Being refused for the missing login also ended the operation.
    EXPECT_EQ(C_Decrypt(session, cryptogram.data(), cryptogram.size(), out.data(), &length),
              CKR_OPERATION_NOT_INITIALIZED);
    EXPECT_EQ(C_DecryptInit(session, &rsaPkcs, privateKey), CKR_USER_NOT_LOGGED_IN);
}

// After C_Logout a private key handle taken during the login is unknown to every call, the
// operations' initialisation included; the public key stays usable, and a new login gives the same
// handle back its use.
TEST_F(Operations, LogoutHidesThePrivateKeyFromTheOperations) {
    ASSERT_EQ(C_Logout(session), CKR_OK);
    CK_BBOOL sign = CK_FALSE;
    CK_ATTRIBUTE attribute{CKA_SIGN, &sign, sizeof sign};
    // The same hidden handle gives two codes: the object calls report an invalid object handle and
    // the signing call an invalid key handle.
    EXPECT_EQ(C_GetAttributeValue(session, privateKey, &attribute, 1), CKR_OBJECT_HANDLE_INVALID);
    EXPECT_EQ(C_SignInit(session, &sha256Rsa, privateKey), CKR_KEY_HANDLE_INVALID);
    // Decryption checks the login first.
    EXPECT_EQ(C_DecryptInit(session, &rsaPkcs, privateKey), CKR_USER_NOT_LOGGED_IN);
    ASSERT_EQ(C_VerifyInit(session, &sha256Rsa, publicKey), CKR_OK);
    // Cancelling the verification frees the session for the operations after the login.
    ASSERT_EQ(C_VerifyInit(session, nullptr, 0), CKR_OK);

    std::string pin = "1234";
    ASSERT_EQ(C_Login(session, CKU_USER, reinterpret_cast<CK_UTF8CHAR_PTR>(pin.data()), pin.size()), CKR_OK);
    EXPECT_EQ(C_SignInit(session, &sha256Rsa, privateKey), CKR_OK);
    // Signing has to be cancelled here, or the decryption below would be refused as a second
    // operation.
    EXPECT_EQ(C_SignInit(session, nullptr, 0), CKR_OK);
    EXPECT_EQ(C_DecryptInit(session, &rsaPkcs, privateKey), CKR_OK);
}

TEST_F(Operations, VerifyEndsWhateverItsResult) {
    ASSERT_EQ(C_SignInit(session, &sha256Rsa, privateKey), CKR_OK);
    Bytes data{'v'};
    Bytes signature(256);
    CK_ULONG length = signature.size();
    ASSERT_EQ(C_Sign(session, data.data(), data.size(), signature.data(), &length), CKR_OK);
    ASSERT_EQ(C_VerifyInit(session, &sha256Rsa, publicKey), CKR_OK);
    EXPECT_EQ(C_Verify(session, data.data(), data.size(), signature.data(), signature.size()), CKR_OK);
    // Flips one bit, which is enough to make the signature invalid while its length stays right.
    signature[5] ^= 0x40;
    // Is accepted only because the successful verification before it ended its operation.
    ASSERT_EQ(C_VerifyInit(session, &sha256Rsa, publicKey), CKR_OK);
    EXPECT_EQ(C_Verify(session, data.data(), data.size(), signature.data(), signature.size()),
              CKR_SIGNATURE_INVALID);
    EXPECT_EQ(C_Verify(session, data.data(), data.size(), signature.data(), signature.size()),
              CKR_OPERATION_NOT_INITIALIZED);
    // The private key's handle is valid in this login, but verification accepts only a public key.
    EXPECT_EQ(C_VerifyInit(session, &sha256Rsa, privateKey), CKR_KEY_HANDLE_INVALID);
}

} // namespace
