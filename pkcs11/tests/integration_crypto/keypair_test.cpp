// C_GenerateKeyPair through the module on a simulated card: the order of its checks, the card
// commands of a security officer's generation, and no objects for the new keys.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "core/cryptoki.h"
#include "support/moduletest.h"

namespace {

using testsupport::cardEnv;

// The search resumes one character after each match, so overlapping matches count as well.
std::size_t count(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++n;
    }
    return n;
}

// Offers short helpers for opening, logging in and generating, so that each test picks its own
// session type and role; SetUp itself does not log in.
class KeyPair : public testsupport::ModuleTest {
protected:
    KeyPair() : ModuleTest(6) {}
    void SetUp() override {
        ModuleTest::SetUp();
        if (HasFatalFailure()) {
            return;
        }
        cardEnv({"reset-log", "0"});
    }

    CK_SESSION_HANDLE open(CK_FLAGS flags = CKF_SERIAL_SESSION | CKF_RW_SESSION) {
        CK_SESSION_HANDLE session = 0;
        EXPECT_EQ(C_OpenSession(0, flags, nullptr, nullptr, &session), CKR_OK);
        return session;
    }

    // The PIN is taken by value because C_Login needs a modifiable buffer.
    CK_RV login(CK_SESSION_HANDLE session, CK_USER_TYPE type, std::string pin) {
        return C_Login(session, type, reinterpret_cast<CK_UTF8CHAR_PTR>(pin.data()), pin.size());
    }

    CK_RV generate(CK_SESSION_HANDLE session, CK_ULONG modulusBits = 3072) {
        CK_MECHANISM mechanism{CKM_RSA_PKCS_KEY_PAIR_GEN, nullptr, 0};
        CK_BBOOL yes = CK_TRUE;
        CK_ATTRIBUTE publicTemplate[] = {{CKA_TOKEN, &yes, sizeof yes},
                                         {CKA_MODULUS_BITS, &modulusBits, sizeof modulusBits}};
        CK_ATTRIBUTE privateTemplate[] = {{CKA_SIGN, &yes, sizeof yes}};
        // 77 is a marker that tells an untouched handle from a written one. A refused call must
        // leave it, while a successful one replaces it with CK_INVALID_HANDLE, since the new keys
        // get no objects.
        publicHandle = privateHandle = 77;
        return C_GenerateKeyPair(session, &mechanism, publicTemplate, 2, privateTemplate, 1, &publicHandle,
                                 &privateHandle);
    }

    CK_OBJECT_HANDLE publicHandle = 77;
    CK_OBJECT_HANDLE privateHandle = 77;
};

TEST_F(KeyPair, SecurityOfficerGeneratesOnTheCard) {
    const auto session = open();
    ASSERT_EQ(login(session, CKU_SO, "12345678"), CKR_OK);
    cardEnv({"reset-log", "0"});
    ASSERT_EQ(generate(session), CKR_OK);
    EXPECT_EQ(publicHandle, CK_INVALID_HANDLE);
    EXPECT_EQ(privateHandle, CK_INVALID_HANDLE);
    const std::string log = cardEnv({"log", "0"});
    EXPECT_EQ(count(log, "GENERATE KEY PAIR"), 1u) << log;
    EXPECT_GE(count(log, "GET DATA"), 1u) << log;
    // Compares the first generation with the last GET DATA, so at least one read must follow the
    // generation; earlier ones do not matter.
    EXPECT_LT(log.find("GENERATE KEY PAIR"), log.rfind("GET DATA")) << log;
}

TEST_F(KeyPair, UserLoginReadsTheTemplatesThenRefuses) {
    const auto session = open();
    ASSERT_EQ(login(session, CKU_USER, "1234"), CKR_OK);
    cardEnv({"reset-log", "0"});
    // The size of 2048 is refused as a template error although the user may not generate at all,
    // which shows that the templates are checked before the role. With the default 3072 the
    // templates pass and the role is what refuses.
    EXPECT_EQ(generate(session, 2048), CKR_TEMPLATE_INCONSISTENT);
    EXPECT_EQ(generate(session), CKR_USER_NOT_LOGGED_IN);
    EXPECT_EQ(publicHandle, 77u);
    EXPECT_EQ(cardEnv({"log", "0"}).find("GENERATE KEY PAIR"), std::string::npos);
}

TEST_F(KeyPair, ChecksBeforeTheArguments) {
    const auto readOnly = open(CKF_SERIAL_SESSION);
    // All arguments are null in every call here, so the return value tells which check came first:
    // the session's kind, then the login, then the arguments.
    EXPECT_EQ(C_GenerateKeyPair(readOnly, nullptr, nullptr, 0, nullptr, 0, nullptr, nullptr),
              CKR_SESSION_READ_ONLY);
    const auto session = open();
    EXPECT_EQ(C_GenerateKeyPair(session, nullptr, nullptr, 0, nullptr, 0, nullptr, nullptr),
              CKR_USER_NOT_LOGGED_IN);
    // PKCS #11 does not let the security officer log in while a read-only session is open, so this
    // one must be closed first.
    ASSERT_EQ(C_CloseSession(readOnly), CKR_OK);
    ASSERT_EQ(login(session, CKU_SO, "12345678"), CKR_OK);
    EXPECT_EQ(C_GenerateKeyPair(session, nullptr, nullptr, 0, nullptr, 0, nullptr, nullptr),
              CKR_ARGUMENTS_BAD);
    // Even with the officer logged in, an invalid session handle is reported ahead of the null
    // arguments.
    EXPECT_EQ(C_GenerateKeyPair(0, nullptr, nullptr, 0, nullptr, 0, nullptr, nullptr),
              CKR_SESSION_HANDLE_INVALID);
}

} // namespace
