#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/cryptoki.h"
#include "support/moduletest.h"

// The module's functions are linked in directly; each test runs in a process of its own.

namespace slots_test {

using testsupport::cardEnv;

std::string apduLog(int card) {
    return cardEnv({"log", std::to_string(card)});
}

std::string pins(int card) {
    return cardEnv({"pins", std::to_string(card)});
}

// The try counters of the card's PINs, one "tries=n/m" per PIN.
std::string tries(int card) {
    const std::string text = pins(card);
    std::string counters;
    for (auto at = text.find("tries="); at != std::string::npos; at = text.find("tries=", at + 1)) {
        counters += text.substr(at, text.find('\t', at) - at) + " ";
    }
    return counters;
}

using testsupport::text;

std::string field(const CK_UTF8CHAR* data, std::size_t size) {
    std::string value(reinterpret_cast<const char*>(data), size);
    return value.substr(0, value.find_last_not_of(' ') + 1);
}

class Slots : public testsupport::ModuleTest {
protected:
    Slots() : ModuleTest(4) {}
    void SetUp() override {
        ModuleTest::SetUp();
        if (HasFatalFailure()) {
            return;
        }
        cardEnv({"reset-log", "0"});
        cardEnv({"reset-log", "1"});
    }

    CK_RV login(CK_SESSION_HANDLE session, CK_USER_TYPE type, std::string pin) {
        return C_Login(session, type, text(pin), pin.size());
    }

    CK_FLAGS tokenFlags(CK_SLOT_ID slot) {
        CK_TOKEN_INFO info{};
        EXPECT_EQ(C_GetTokenInfo(slot, &info), CKR_OK);
        return info.flags;
    }

    CK_ULONG sessionState(CK_SESSION_HANDLE session) {
        CK_SESSION_INFO info{};
        EXPECT_EQ(C_GetSessionInfo(session, &info), CKR_OK);
        return info.state;
    }

    // Waits for the slot events of one reader (its two slots, in either order).
    void expectReaderEvent(CK_SLOT_ID first) {
        CK_SLOT_ID a = 99, b = 99;
        ASSERT_EQ(C_WaitForSlotEvent(0, &a, nullptr), CKR_OK);
        ASSERT_EQ(C_WaitForSlotEvent(0, &b, nullptr), CKR_OK);
        EXPECT_EQ(std::min(a, b), first);
        EXPECT_EQ(std::max(a, b), first + 1);
    }

    // Takes card 1 out and puts it back when the test ends.
    struct CardOut {
        Slots& test;
        explicit CardOut(Slots& t) : test(t) {
            cardEnv({"remove", "1"});
            test.expectReaderEvent(2);
        }
        ~CardOut() {
            cardEnv({"insert", "1"});
            test.expectReaderEvent(2);
        }
    };

    // Writes the default PINs of this run (the simulated cards' own values) into a private file.
    void configureDefaultPins() {
        const auto path =
            std::filesystem::temp_directory_path() / ("velmora-pins-" + std::to_string(getpid()));
        std::ofstream(path) << "DefaultPin8=12345678\nDefaultPin6=123456\nDefaultPin4=1234\n";
        setenv("VELMORA_PKCS11_CONFIG", path.c_str(), 1);
        configFile = path;
    }
    std::filesystem::path configFile;
    ~Slots() override {
        if (!configFile.empty()) {
            std::filesystem::remove(configFile);
        }
    }
};

TEST_F(Slots, TwoSlotsPerReader) {
    std::vector<CK_SLOT_ID> ids(3);
    CK_ULONG count = 3;
    EXPECT_EQ(C_GetSlotList(CK_FALSE, ids.data(), &count), CKR_BUFFER_TOO_SMALL);
    EXPECT_EQ(count, 4u);
    ids.resize(4);
    ASSERT_EQ(C_GetSlotList(CK_FALSE, ids.data(), &count), CKR_OK);
    EXPECT_EQ(ids, (std::vector<CK_SLOT_ID>{0, 1, 2, 3}));

    // Reader N's slots: the authentication slot, then the signature slot.
    for (CK_SLOT_ID id : {0, 1, 2, 3}) {
        CK_SLOT_INFO info{};
        ASSERT_EQ(C_GetSlotInfo(id, &info), CKR_OK);
        const std::string description = field(info.slotDescription, sizeof info.slotDescription);
        EXPECT_EQ(description.rfind("Velmora Sim Reader " + std::to_string(id / 2), 0), 0u) << description;
        const std::string suffix = " (PIN2-slot)";
        const bool signatureSlot = description.size() > suffix.size() &&
                                   description.substr(description.size() - suffix.size()) == suffix;
        EXPECT_EQ(signatureSlot, id % 2 == 1) << description;
        EXPECT_EQ(field(info.manufacturerID, sizeof info.manufacturerID), "Velmora");
        EXPECT_EQ(info.hardwareVersion.major, 1);
        EXPECT_EQ(info.flags, CKF_TOKEN_PRESENT | CKF_REMOVABLE_DEVICE | CKF_HW_SLOT) << id;
    }
    CK_SLOT_INFO info{};
    EXPECT_EQ(C_GetSlotInfo(4, &info), CKR_SLOT_ID_INVALID);
}

TEST_F(Slots, TokenInformationAndMechanisms) {
    for (CK_SLOT_ID slot : {0, 1, 2, 3}) {
        CK_TOKEN_INFO info{};
        ASSERT_EQ(C_GetTokenInfo(slot, &info), CKR_OK);
        EXPECT_FALSE(field(info.label, sizeof info.label).empty());
        EXPECT_FALSE(field(info.serialNumber, sizeof info.serialNumber).empty());
        EXPECT_EQ(info.flags & (CKF_TOKEN_INITIALIZED | CKF_LOGIN_REQUIRED | CKF_USER_PIN_INITIALIZED),
                  CKF_TOKEN_INITIALIZED | CKF_LOGIN_REQUIRED | CKF_USER_PIN_INITIALIZED);
        EXPECT_EQ(info.ulSessionCount, CK_UNAVAILABLE_INFORMATION);
        EXPECT_EQ(info.ulMinPinLen, 4u);
        EXPECT_EQ(info.ulMaxPinLen, 12u);
    }
    CK_ULONG count = 0;
    ASSERT_EQ(C_GetMechanismList(2, nullptr, &count), CKR_OK);
    ASSERT_GT(count, 1u);
    std::vector<CK_MECHANISM_TYPE> mechanisms(count - 1);
    CK_ULONG shorter = count - 1;
    EXPECT_EQ(C_GetMechanismList(2, mechanisms.data(), &shorter), CKR_BUFFER_TOO_SMALL);
    mechanisms.resize(count);
    ASSERT_EQ(C_GetMechanismList(2, mechanisms.data(), &count), CKR_OK);
    EXPECT_TRUE(std::is_sorted(mechanisms.begin(), mechanisms.end()));
    CK_MECHANISM_INFO info{};
    ASSERT_EQ(C_GetMechanismInfo(2, mechanisms.front(), &info), CKR_OK);
    EXPECT_TRUE(info.flags & CKF_HW);
    EXPECT_EQ(C_GetMechanismInfo(2, CKM_DES_ECB, &info), CKR_MECHANISM_INVALID);
}

TEST_F(Slots, SessionRules) {
    const CK_SESSION_HANDLE first = open(0);
    const CK_SESSION_HANDLE second = open(0, CKF_SERIAL_SESSION);
    EXPECT_EQ(first, 1u);
    EXPECT_EQ(second, 2u);
    CK_SESSION_HANDLE none = 0;
    EXPECT_EQ(C_OpenSession(0, CKF_RW_SESSION, nullptr, nullptr, &none), CKR_SESSION_PARALLEL_NOT_SUPPORTED);
    EXPECT_EQ(C_OpenSession(9, CKF_SERIAL_SESSION, nullptr, nullptr, nullptr), CKR_SLOT_ID_INVALID);
    EXPECT_EQ(sessionState(first), CKS_RW_PUBLIC_SESSION);
    EXPECT_EQ(sessionState(second), CKS_RO_PUBLIC_SESSION);
    CK_SESSION_INFO info{};
    ASSERT_EQ(C_GetSessionInfo(second, &info), CKR_OK);
    EXPECT_EQ(info.flags, CKF_SERIAL_SESSION);
    EXPECT_EQ(info.slotID, 0u);

    // The security officer needs every session of the token to be read-write.
    EXPECT_EQ(login(first, CKU_SO, "12345678"), CKR_SESSION_READ_ONLY_EXISTS);
    ASSERT_EQ(C_CloseSession(second), CKR_OK);
    EXPECT_EQ(C_CloseSession(second), CKR_SESSION_HANDLE_INVALID);
    EXPECT_EQ(C_CloseSession(0), CKR_SESSION_HANDLE_INVALID);
    ASSERT_EQ(login(first, CKU_SO, "12345678"), CKR_OK);
    EXPECT_EQ(sessionState(first), CKS_RW_SO_FUNCTIONS);
    EXPECT_EQ(C_OpenSession(0, CKF_SERIAL_SESSION, nullptr, nullptr, &none),
              CKR_SESSION_READ_WRITE_SO_EXISTS);
    const CK_SESSION_HANDLE third = open(0);
    EXPECT_EQ(third, 3u);
    EXPECT_EQ(sessionState(third), CKS_RW_SO_FUNCTIONS);

    // Closing every session of the slot forgets the login; the sessions of other slots stay, and
    // a slot that does not exist is refused.
    const CK_SESSION_HANDLE other = open(2);
    EXPECT_EQ(C_CloseAllSessions(77), CKR_SLOT_ID_INVALID);
    EXPECT_EQ(sessionState(third), CKS_RW_SO_FUNCTIONS);
    EXPECT_EQ(C_CloseAllSessions(0), CKR_OK);
    EXPECT_EQ(C_GetSessionInfo(first, &info), CKR_SESSION_HANDLE_INVALID);
    EXPECT_EQ(C_GetSessionInfo(third, &info), CKR_SESSION_HANDLE_INVALID);
    EXPECT_EQ(C_GetSessionInfo(other, &info), CKR_OK);
    EXPECT_EQ(C_CloseSession(other), CKR_OK);
    const CK_SESSION_HANDLE fresh = open(0);
    EXPECT_EQ(fresh, 5u);
    EXPECT_EQ(sessionState(fresh), CKS_RW_PUBLIC_SESSION);
    EXPECT_NE(pins(0).find("PUK"), std::string::npos);
    EXPECT_EQ(pins(0).find("verified=yes"), std::string::npos) << pins(0);
    EXPECT_EQ(C_GetFunctionStatus(fresh), CKR_FUNCTION_NOT_PARALLEL);
}

TEST_F(Slots, UserLoginAndLogout) {
    const CK_SESSION_HANDLE session = open(0);
    const CK_SESSION_HANDLE readOnly = open(0, CKF_SERIAL_SESSION);
    EXPECT_EQ(C_Login(77, CKU_USER, nullptr, 0), CKR_ARGUMENTS_BAD);
    EXPECT_EQ(login(session, 3, "1234"), CKR_ARGUMENTS_BAD);
    EXPECT_EQ(login(session, CKU_CONTEXT_SPECIFIC, "1234"), CKR_OPERATION_NOT_INITIALIZED);
    EXPECT_EQ(C_Logout(session), CKR_USER_NOT_LOGGED_IN);

    ASSERT_EQ(login(session, CKU_USER, "1234"), CKR_OK);
    EXPECT_EQ(sessionState(session), CKS_RW_USER_FUNCTIONS);
    EXPECT_EQ(sessionState(readOnly), CKS_RO_USER_FUNCTIONS);
    EXPECT_EQ(login(session, CKU_USER, "1234"), CKR_USER_ALREADY_LOGGED_IN);
    EXPECT_NE(pins(0).find("verified=yes"), std::string::npos);
    ASSERT_EQ(C_Logout(session), CKR_OK);
    EXPECT_EQ(sessionState(session), CKS_RW_PUBLIC_SESSION);
    // The PIN verified at login does not outlive it.
    EXPECT_EQ(pins(0).find("verified=yes"), std::string::npos) << pins(0);
    // The signature slot logs in with PIN 2.
    const CK_SESSION_HANDLE signing = open(1);
    EXPECT_EQ(login(signing, CKU_USER, "1234"), CKR_PIN_INCORRECT);
    EXPECT_EQ(login(signing, CKU_USER, "123456"), CKR_OK);
    const std::string log = apduLog(0);
    EXPECT_NE(log.find("VERIFY"), std::string::npos);
    EXPECT_EQ(log.find("31323334"), std::string::npos) << "the APDU log shows no PIN";
}

TEST_F(Slots, WrongPinsCountDownAndBlock) {
    configureDefaultPins();
    const CK_SESSION_HANDLE session = open(2);
    EXPECT_EQ(tokenFlags(2) & (CKF_USER_PIN_COUNT_LOW | CKF_USER_PIN_FINAL_TRY | CKF_USER_PIN_LOCKED), 0u);
    EXPECT_EQ(login(session, CKU_USER, "9999"), CKR_PIN_INCORRECT);
    EXPECT_EQ(tokenFlags(2) & (CKF_USER_PIN_COUNT_LOW | CKF_USER_PIN_FINAL_TRY), CKF_USER_PIN_COUNT_LOW);
    EXPECT_EQ(sessionState(session), CKS_RW_PUBLIC_SESSION);
    EXPECT_EQ(login(session, CKU_USER, "9999"), CKR_PIN_INCORRECT);
    EXPECT_EQ(tokenFlags(2) & (CKF_USER_PIN_COUNT_LOW | CKF_USER_PIN_FINAL_TRY),
              CKF_USER_PIN_COUNT_LOW | CKF_USER_PIN_FINAL_TRY);
    const CK_RV last = login(session, CKU_USER, "9999");
    EXPECT_TRUE(last == CKR_PIN_INCORRECT || last == CKR_PIN_LOCKED) << last;
    EXPECT_EQ(tokenFlags(2) & CKF_USER_PIN_LOCKED, CKF_USER_PIN_LOCKED);
    EXPECT_EQ(login(session, CKU_USER, "1234"), CKR_PIN_LOCKED);
    // The security officer cannot set a blocked PIN...
    ASSERT_EQ(login(session, CKU_SO, "12345678"), CKR_OK);
    std::string newPin = "1234";
    EXPECT_EQ(C_InitPIN(session, text(newPin), newPin.size()), CKR_FUNCTION_FAILED);
    ASSERT_EQ(C_Logout(session), CKR_OK);
    // ...but initialising the token puts the PINs back to the configured defaults.
    std::string soPin = "12345678";
    EXPECT_EQ(C_InitToken(2, text(soPin), soPin.size(), nullptr), CKR_SESSION_EXISTS);
    ASSERT_EQ(C_CloseAllSessions(2), CKR_OK);
    cardEnv({"reset-log", "1"});
    ASSERT_EQ(C_InitToken(2, text(soPin), soPin.size(), nullptr), CKR_OK);
    const std::string log = apduLog(1);
    EXPECT_NE(log.find("RESET RETRY COUNTER"), std::string::npos) << log;
    EXPECT_EQ(tokenFlags(2) & CKF_USER_PIN_LOCKED, 0u);
    EXPECT_EQ(pins(1).find("verified=yes"), std::string::npos) << pins(1);
    const CK_SESSION_HANDLE again = open(2);
    EXPECT_EQ(login(again, CKU_USER, "1234"), CKR_OK);
}

// The card's refusals of VERIFY as C_Login answers them: a wrong PIN (63Cx, a try spent) and a
// PIN of a length the card does not take (6700, no try spent) are CKR_PIN_INCORRECT, after the line
// "Error on login: ..."; the token stays public either way, and the right PIN then logs in.
TEST_F(Slots, RefusedVerifyGivesPinIncorrect) {
    struct Case {
        const char* name;
        CK_SLOT_ID slot;
        int card;
        std::string pin;
        const char* statusWord;
        bool trySpent;
    };
    const Case cases[] = {
        {"identity card, too short", 0, 0, "12", "6700", false},
        {"organisation card, too short", 2, 1, "12", "6700", false},
        {"organisation card, wrong", 2, 1, "9999", "63C", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const CK_SESSION_HANDLE session = open(c.slot);
        cardEnv({"reset-log", std::to_string(c.card)});
        const std::string before = pins(c.card);
        testing::internal::CaptureStderr();
        EXPECT_EQ(login(session, CKU_USER, c.pin), CKR_PIN_INCORRECT);
        const std::string output = testing::internal::GetCapturedStderr();
        EXPECT_NE(output.find("] Error on login: "), std::string::npos) << output;
        EXPECT_EQ(sessionState(session), CKS_RW_PUBLIC_SESSION);
        // The card's answer to the VERIFY: the third column of its line in the APDU log.
        std::string answer;
        const std::string text = apduLog(c.card);
        std::istringstream log(text);
        for (std::string line; std::getline(log, line);) {
            if (line.rfind("VERIFY\t", 0) == 0) {
                const std::size_t command = line.find('\t');
                const std::size_t status = line.find('\t', command + 1);
                answer = line.substr(status + 1, line.find('\t', status + 1) - status - 1);
            }
        }
        EXPECT_EQ(answer.rfind(c.statusWord, 0), 0u) << answer << "\n" << text;
        EXPECT_EQ(pins(c.card) != before, c.trySpent) << before << "\n" << pins(c.card);
        ASSERT_EQ(login(session, CKU_USER, "1234"), CKR_OK);
        ASSERT_EQ(C_Logout(session), CKR_OK);
        ASSERT_EQ(C_CloseSession(session), CKR_OK);
    }
}

// Logins that C_Login refuses before the card may see a PIN: bad arguments, whoever is logged in
// already, the security officer beside a read-only session, a context-specific login without a
// signing operation. None sends VERIFY, so no try is spent even on a wrong PIN, and the token's
// login stays as it was.
TEST_F(Slots, LoginRefusalsSendNoVerify) {
    struct Case {
        const char* name;
        CK_RV expected;
        CK_ULONG stateAfter; // of the logging-in session
        std::function<CK_RV(CK_SESSION_HANDLE)> call;
    };
    CK_UTF8CHAR pin[] = {'1', '2', '3', '4'};
    CK_OBJECT_CLASS certificateClass = CKO_CERTIFICATE;
    CK_ATTRIBUTE certificates{CKA_CLASS, &certificateClass, sizeof certificateClass};
    const Case cases[] = {
        {"no PIN, a length, an unknown session", CKR_ARGUMENTS_BAD, CKS_RW_PUBLIC_SESSION,
         [](CK_SESSION_HANDLE) { return C_Login(77, CKU_USER, nullptr, 4); }},
        {"a PIN of length 0, an unknown session", CKR_ARGUMENTS_BAD, CKS_RW_PUBLIC_SESSION,
         [&](CK_SESSION_HANDLE) { return C_Login(77, CKU_USER, pin, 0); }},
        {"user type 3", CKR_ARGUMENTS_BAD, CKS_RW_PUBLIC_SESSION,
         [&](CK_SESSION_HANDLE session) { return login(session, 3, "1234"); }},
        {"a wrong PIN while the user is logged in", CKR_USER_ALREADY_LOGGED_IN, CKS_RW_USER_FUNCTIONS,
         [&](CK_SESSION_HANDLE session) {
             EXPECT_EQ(login(session, CKU_USER, "1234"), CKR_OK);
             cardEnv({"reset-log", "0"});
             return login(session, CKU_USER, "9999");
         }},
        {"the security officer while the user is logged in", CKR_USER_ALREADY_LOGGED_IN,
         CKS_RW_USER_FUNCTIONS,
         [&](CK_SESSION_HANDLE session) {
             EXPECT_EQ(login(session, CKU_USER, "1234"), CKR_OK);
             cardEnv({"reset-log", "0"});
             return login(session, CKU_SO, "12345678");
         }},
        {"the security officer beside a read-only session", CKR_SESSION_READ_ONLY_EXISTS,
         CKS_RW_PUBLIC_SESSION,
         [&](CK_SESSION_HANDLE session) {
             open(0, CKF_SERIAL_SESSION);
             return login(session, CKU_SO, "12345678");
         }},
        {"context-specific without an operation", CKR_OPERATION_NOT_INITIALIZED, CKS_RW_PUBLIC_SESSION,
         [&](CK_SESSION_HANDLE session) { return login(session, CKU_CONTEXT_SPECIFIC, "1234"); }},
        {"context-specific during a search", CKR_OPERATION_NOT_INITIALIZED, CKS_RW_PUBLIC_SESSION,
         [&](CK_SESSION_HANDLE session) {
             EXPECT_EQ(C_FindObjectsInit(session, &certificates, 1), CKR_OK);
             cardEnv({"reset-log", "0"});
             return login(session, CKU_CONTEXT_SPECIFIC, "1234");
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const CK_SESSION_HANDLE session = open(0);
        const std::string before = tries(0);
        cardEnv({"reset-log", "0"});
        EXPECT_EQ(c.call(session), c.expected);
        const std::string log = apduLog(0);
        EXPECT_EQ(log.find("VERIFY"), std::string::npos) << log;
        EXPECT_EQ(tries(0), before);
        EXPECT_EQ(sessionState(session), c.stateAfter);
        ASSERT_EQ(C_CloseAllSessions(0), CKR_OK);
    }
}

// VERIFY carries the PIN's reference as the card's PKCS #15 files give it, with 0x80 added for a PIN
// local to its application, on every card model: the identity card's global PIN 1 (11) and local
// PIN 2 (02), the organisation card's local PINs (11 and 15). The same holds for the
// context-specific login of the signature keys.
TEST_F(Slots, LoginVerifiesLocalPinsWithTheLocalReference) {
    struct Case {
        CK_SLOT_ID slot;
        int card;
        const char* pin;
        const char* verifyHeader;
        bool contextSpecific;
    };
    const Case cases[] = {
        {0, 0, "1234", "00200011", false},  {1, 0, "123456", "00200082", false},
        {2, 1, "1234", "00200091", false},  {3, 1, "123456", "00200095", false},
        {1, 0, "123456", "00200082", true}, {3, 1, "123456", "00200095", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "slot " << c.slot << (c.contextSpecific ? ", context-specific" : ""));
        const CK_SESSION_HANDLE session = open(c.slot);
        ASSERT_EQ(login(session, CKU_USER, c.pin), CKR_OK);
        if (c.contextSpecific) {
            CK_OBJECT_CLASS keyClass = CKO_PRIVATE_KEY;
            CK_ATTRIBUTE byClass{CKA_CLASS, &keyClass, sizeof keyClass};
            CK_OBJECT_HANDLE key = 0;
            CK_ULONG found = 0;
            ASSERT_EQ(C_FindObjectsInit(session, &byClass, 1), CKR_OK);
            ASSERT_EQ(C_FindObjects(session, &key, 1, &found), CKR_OK);
            ASSERT_EQ(C_FindObjectsFinal(session), CKR_OK);
            ASSERT_EQ(found, 1u);
            CK_KEY_TYPE type = 0;
            CK_ATTRIBUTE typeAttribute{CKA_KEY_TYPE, &type, sizeof type};
            ASSERT_EQ(C_GetAttributeValue(session, key, &typeAttribute, 1), CKR_OK);
            CK_MECHANISM mechanism{type == CKK_RSA ? CKM_SHA256_RSA_PKCS : CKM_ECDSA_SHA256, nullptr, 0};
            ASSERT_EQ(C_SignInit(session, &mechanism, key), CKR_OK);
            cardEnv({"reset-log", std::to_string(c.card)});
            ASSERT_EQ(login(session, CKU_CONTEXT_SPECIFIC, c.pin), CKR_OK);
            ASSERT_EQ(C_SignInit(session, nullptr, key), CKR_OK);
        }
        const std::string log = apduLog(c.card);
        EXPECT_NE(log.find(std::string("VERIFY\t") + c.verifyHeader), std::string::npos) << log;
        ASSERT_EQ(C_Logout(session), CKR_OK);
        ASSERT_EQ(C_CloseSession(session), CKR_OK);
        cardEnv({"reset-log", std::to_string(c.card)});
    }
}

// A card that refuses another command on the login path (here a SELECT of the PKCS #15 files that
// resolve the login PIN: a card answering 6A 86 to P1 02) fails the login with CKR_GENERAL_ERROR,
// not as a wrong or blocked PIN, after the line "Error on login: ..."; nothing is verified.
TEST_F(Slots, OtherCardRefusalOnTheLoginPathIsAGeneralError) {
    const CK_SESSION_HANDLE session = open(0);
    cardEnv({"quirk", "0", "select-6a86", "on"});
    testing::internal::CaptureStderr();
    const CK_RV rv = login(session, CKU_USER, "1234");
    const std::string output = testing::internal::GetCapturedStderr();
    cardEnv({"quirk", "0", "select-6a86", "off"});
    EXPECT_EQ(rv, CKR_GENERAL_ERROR);
    EXPECT_NE(output.find("] Error on login: "), std::string::npos) << output;
    EXPECT_EQ(apduLog(0).find("VERIFY"), std::string::npos) << apduLog(0);
    EXPECT_EQ(sessionState(session), CKS_RW_PUBLIC_SESSION);
    EXPECT_EQ(login(session, CKU_USER, "1234"), CKR_OK);
    EXPECT_EQ(C_Logout(session), CKR_OK);
}

// C_Logout ends the calling session's object search; another session of the token keeps its own.
TEST_F(Slots, LogoutEndsTheCallersSearch) {
    const CK_SESSION_HANDLE session = open(0);
    const CK_SESSION_HANDLE other = open(0);
    ASSERT_EQ(login(session, CKU_USER, "1234"), CKR_OK);
    CK_OBJECT_CLASS certificateClass = CKO_CERTIFICATE;
    CK_ATTRIBUTE search[] = {{CKA_CLASS, &certificateClass, sizeof certificateClass}};
    ASSERT_EQ(C_FindObjectsInit(session, search, 1), CKR_OK);
    ASSERT_EQ(C_FindObjectsInit(other, search, 1), CKR_OK);
    CK_OBJECT_HANDLE found[8];
    CK_ULONG count = 0;
    ASSERT_EQ(C_FindObjects(session, found, 1, &count), CKR_OK);
    ASSERT_EQ(count, 1u);

    ASSERT_EQ(C_Logout(session), CKR_OK);
    EXPECT_EQ(C_FindObjects(session, found, 8, &count), CKR_OPERATION_NOT_INITIALIZED);
    EXPECT_EQ(C_FindObjectsFinal(session), CKR_OPERATION_NOT_INITIALIZED);
    count = 0;
    EXPECT_EQ(C_FindObjects(other, found, 8, &count), CKR_OK);
    EXPECT_GE(count, 1u);
    EXPECT_EQ(C_FindObjectsFinal(other), CKR_OK);
    // The session itself goes on: a new search runs.
    EXPECT_EQ(C_FindObjectsInit(session, search, 1), CKR_OK);
    EXPECT_EQ(C_FindObjectsFinal(session), CKR_OK);
}

TEST_F(Slots, PinChangeAndInitialisation) {
    configureDefaultPins();
    const CK_SESSION_HANDLE readOnly = open(2, CKF_SERIAL_SESSION);
    std::string oldPin = "1234", newPin = "4321", tooLong = "1234567890123";
    EXPECT_EQ(C_SetPIN(readOnly, text(oldPin), oldPin.size(), text(newPin), newPin.size()),
              CKR_SESSION_READ_ONLY);
    ASSERT_EQ(C_CloseSession(readOnly), CKR_OK);
    const CK_SESSION_HANDLE session = open(2);
    EXPECT_EQ(C_SetPIN(session, text(oldPin), oldPin.size(), text(tooLong), tooLong.size()),
              CKR_PIN_LEN_RANGE);
    ASSERT_EQ(C_SetPIN(session, text(oldPin), oldPin.size(), text(newPin), newPin.size()), CKR_OK);
    EXPECT_EQ(C_SetPIN(session, text(oldPin), oldPin.size(), text(newPin), newPin.size()), CKR_PIN_INCORRECT);
    EXPECT_EQ(C_InitPIN(session, text(oldPin), oldPin.size()), CKR_USER_NOT_LOGGED_IN);
    // The security officer sets the login PIN from its default... which it is not now: the card
    // refuses the default as the old PIN.
    ASSERT_EQ(login(session, CKU_SO, "12345678"), CKR_OK);
    EXPECT_NE(C_InitPIN(session, text(oldPin), oldPin.size()), CKR_OK);
    ASSERT_EQ(C_Logout(session), CKR_OK);
    // Back to the old PIN, by its owner.
    ASSERT_EQ(C_SetPIN(session, text(newPin), newPin.size(), text(oldPin), oldPin.size()), CKR_OK);
    const std::string log = apduLog(1);
    EXPECT_NE(log.find("CHANGE REFERENCE DATA"), std::string::npos) << log;
    EXPECT_EQ(log.find("34333231"), std::string::npos) << "the APDU log shows no PIN";
    EXPECT_EQ(login(session, CKU_USER, "1234"), CKR_OK);
}

TEST_F(Slots, EmptyReaderAndRemovedToken) {
    const CK_SESSION_HANDLE session = open(2);
    ASSERT_EQ(login(session, CKU_USER, "1234"), CKR_OK);
    {
        CardOut out(*this);
        CK_ULONG count = 4;
        std::vector<CK_SLOT_ID> ids(4);
        ASSERT_EQ(C_GetSlotList(CK_TRUE, ids.data(), &count), CKR_OK);
        ids.resize(count);
        EXPECT_EQ(ids, (std::vector<CK_SLOT_ID>{0, 1}));
        CK_SLOT_INFO slotInfo{};
        ASSERT_EQ(C_GetSlotInfo(2, &slotInfo), CKR_OK);
        EXPECT_EQ(slotInfo.flags, CKF_REMOVABLE_DEVICE | CKF_HW_SLOT);
        CK_TOKEN_INFO tokenInfo{};
        EXPECT_EQ(C_GetTokenInfo(2, &tokenInfo), CKR_TOKEN_NOT_PRESENT);
        // The removed token's session is gone.
        CK_SESSION_INFO info{};
        EXPECT_EQ(C_GetSessionInfo(session, &info), CKR_SESSION_HANDLE_INVALID);
        CK_SESSION_HANDLE readOnly = 0;
        EXPECT_EQ(C_OpenSession(2, CKF_SERIAL_SESSION, nullptr, nullptr, &readOnly), CKR_OK);
        CK_SESSION_HANDLE readWrite = 0;
        EXPECT_EQ(C_OpenSession(2, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &readWrite),
                  CKR_TOKEN_NOT_PRESENT);
        ASSERT_EQ(C_CloseSession(readOnly), CKR_OK);
    }
    // The card comes back without the earlier login.
    const CK_SESSION_HANDLE again = open(2);
    EXPECT_EQ(sessionState(again), CKS_RW_PUBLIC_SESSION);
    EXPECT_EQ(login(again, CKU_USER, "1234"), CKR_OK);
}

TEST_F(Slots, SlotEvents) {
    CK_SLOT_ID slot = 99;
    EXPECT_EQ(C_WaitForSlotEvent(CKF_DONT_BLOCK, &slot, nullptr), CKR_NO_EVENT);
    EXPECT_EQ(C_WaitForSlotEvent(2, &slot, nullptr), CKR_ARGUMENTS_BAD);
    EXPECT_EQ(C_WaitForSlotEvent(0, nullptr, nullptr), CKR_ARGUMENTS_BAD);
    // A blocking wait in another thread, woken by the removal of card 1.
    auto waiter = std::async(std::launch::async, [] {
        CK_SLOT_ID woken = 99;
        const CK_RV rv = C_WaitForSlotEvent(0, &woken, nullptr);
        return std::make_pair(rv, woken);
    });
    cardEnv({"remove", "1"});
    const auto [rv, woken] = waiter.get();
    EXPECT_EQ(rv, CKR_OK);
    EXPECT_TRUE(woken == 2 || woken == 3) << woken;
    CK_SLOT_ID other = 99;
    EXPECT_EQ(C_WaitForSlotEvent(CKF_DONT_BLOCK, &other, nullptr), CKR_OK);
    EXPECT_EQ(woken + other, 5u);
    EXPECT_EQ(C_WaitForSlotEvent(CKF_DONT_BLOCK, &other, nullptr), CKR_NO_EVENT);
    cardEnv({"insert", "1"});
    expectReaderEvent(2);
}

// A logout resets the card, which ends every verified PIN on it: the other slot of the same card
// finds its login over, and its sessions go on; the host logs in again on the same session.
TEST_F(Slots, CardResetEndsTheOtherSlotsLogin) {
    const CK_SESSION_HANDLE authentication = open(2);
    ASSERT_EQ(login(authentication, CKU_USER, "1234"), CKR_OK);
    const CK_SESSION_HANDLE signing = open(3);
    ASSERT_EQ(login(signing, CKU_USER, "123456"), CKR_OK);
    ASSERT_EQ(C_Logout(signing), CKR_OK);
    EXPECT_EQ(pins(1).find("verified=yes"), std::string::npos) << pins(1);
    CK_TOKEN_INFO info{};
    EXPECT_EQ(C_GetTokenInfo(2, &info), CKR_OK);
    EXPECT_EQ(sessionState(authentication), CKS_RW_PUBLIC_SESSION);
    EXPECT_EQ(sessionState(signing), CKS_RW_PUBLIC_SESSION);
    const CK_SESSION_HANDLE again = open(2);
    EXPECT_EQ(sessionState(again), CKS_RW_PUBLIC_SESSION);
    EXPECT_EQ(login(authentication, CKU_USER, "1234"), CKR_OK);
    EXPECT_EQ(sessionState(again), CKS_RW_USER_FUNCTIONS);
    EXPECT_EQ(C_Logout(again), CKR_OK);
}

// A signing operation whose PIN the card no longer holds answers CKR_USER_NOT_LOGGED_IN, on which
// a host logs in again, not CKR_GENERAL_ERROR: the operation was authenticated (by the token's login
// or by a context-specific login), then a logout of another session of the token reset the card
// before C_Sign.
TEST_F(Slots, SigningWhosePinTheCardLostAsksForALogin) {
    struct Case {
        const char* name;
        CK_SLOT_ID signerSlot;
        const char* signerPin;
        bool contextLogin; // else the operation is authenticated by the token's login alone
    };
    const Case cases[] = {
        {"authentication key, the token's login", 0, "1234", false},
        {"non-repudiation key, a context-specific login", 1, "123456", true},
    };
    const auto signingKey = [](CK_SESSION_HANDLE session) {
        CK_OBJECT_CLASS keyClass = CKO_PRIVATE_KEY;
        CK_BBOOL canSign = CK_TRUE;
        CK_ATTRIBUTE search[] = {{CKA_CLASS, &keyClass, sizeof keyClass},
                                 {CKA_SIGN, &canSign, sizeof canSign}};
        CK_OBJECT_HANDLE key = 0;
        CK_ULONG found = 0;
        EXPECT_EQ(C_FindObjectsInit(session, search, 2), CKR_OK);
        EXPECT_EQ(C_FindObjects(session, &key, 1, &found), CKR_OK);
        EXPECT_EQ(C_FindObjectsFinal(session), CKR_OK);
        EXPECT_EQ(found, 1u);
        return key;
    };
    const auto signInit = [](CK_SESSION_HANDLE session, CK_OBJECT_HANDLE key) {
        CK_KEY_TYPE type = 0;
        CK_ATTRIBUTE attribute{CKA_KEY_TYPE, &type, sizeof type};
        EXPECT_EQ(C_GetAttributeValue(session, key, &attribute, 1), CKR_OK);
        CK_MECHANISM mechanism{type == CKK_RSA ? CKM_SHA256_RSA_PKCS : CKM_ECDSA_SHA256, nullptr, 0};
        return C_SignInit(session, &mechanism, key);
    };
    const auto sign = [](CK_SESSION_HANDLE session) {
        CK_BYTE data[] = {'a', 'b', 'c'};
        CK_BYTE signature[512];
        CK_ULONG length = sizeof signature;
        return C_Sign(session, data, sizeof data, signature, &length);
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const CK_SESSION_HANDLE signer = open(c.signerSlot);
        const CK_SESSION_HANDLE other = open(c.signerSlot);
        ASSERT_EQ(login(other, CKU_USER, c.signerPin), CKR_OK);
        ASSERT_EQ(signInit(signer, signingKey(signer)), CKR_OK);
        if (c.contextLogin) {
            ASSERT_EQ(login(signer, CKU_CONTEXT_SPECIFIC, c.signerPin), CKR_OK);
        }
        ASSERT_EQ(C_Logout(other), CKR_OK);
        EXPECT_EQ(pins(0).find("verified=yes"), std::string::npos) << pins(0);
        EXPECT_EQ(sign(signer), CKR_USER_NOT_LOGGED_IN);
        // The refusal ended the operation; the session reports no login and signs after one.
        EXPECT_EQ(sign(signer), CKR_OPERATION_NOT_INITIALIZED);
        EXPECT_EQ(sessionState(signer), CKS_RW_PUBLIC_SESSION);
        ASSERT_EQ(login(signer, CKU_USER, c.signerPin), CKR_OK);
        ASSERT_EQ(signInit(signer, signingKey(signer)), CKR_OK);
        EXPECT_EQ(login(signer, CKU_CONTEXT_SPECIFIC, c.signerPin), CKR_OK);
        EXPECT_EQ(sign(signer), CKR_OK);
        EXPECT_EQ(C_Logout(signer), CKR_OK);
        EXPECT_EQ(C_CloseSession(signer), CKR_OK);
        EXPECT_EQ(C_CloseSession(other), CKR_OK);
    }
}

// While one thread blocks in C_WaitForSlotEvent (as NSS does), the other threads keep using the
// slot, token and session functions. The threads run many rounds, so that a race between the
// blocked wait, new PC/SC contexts and connections given up shows in every run (under
// ThreadSanitizer as a report inside the PC/SC client library).
TEST_F(Slots, SlotFunctionsRunDuringABlockingWait) {
    constexpr int rounds = 150;
    std::promise<void> started;
    auto waiter = std::async(std::launch::async, [&started] {
        CK_SLOT_ID slot = 99;
        started.set_value();
        const CK_RV rv = C_WaitForSlotEvent(0, &slot, nullptr);
        return std::make_pair(rv, slot);
    });
    started.get_future().wait();
    std::vector<std::future<void>> users;
    for (CK_SLOT_ID slot : {0, 2}) {
        users.push_back(std::async(std::launch::async, [this, slot] {
            for (int round = 0; round < rounds && !HasFailure(); ++round) {
                CK_ULONG count = 0;
                EXPECT_EQ(C_GetSlotList(CK_TRUE, nullptr, &count), CKR_OK) << round;
                CK_TOKEN_INFO info{};
                EXPECT_EQ(C_GetTokenInfo(slot, &info), CKR_OK) << round;
                const CK_SESSION_HANDLE session = open(slot);
                EXPECT_EQ(login(session, CKU_USER, "1234"), CKR_OK) << round;
                EXPECT_EQ(C_Logout(session), CKR_OK) << round;
                EXPECT_EQ(C_CloseSession(session), CKR_OK) << round;
            }
        }));
    }
    // Two more threads list the readers and read slot information for as long as the users run,
    // each with PC/SC contexts of its own.
    std::atomic<bool> usersDone{false};
    std::vector<std::future<void>> listers;
    for (CK_SLOT_ID slot : {1, 3}) {
        listers.push_back(std::async(std::launch::async, [&usersDone, slot] {
            while (!usersDone) {
                CK_ULONG count = 0;
                EXPECT_EQ(C_GetSlotList(CK_FALSE, nullptr, &count), CKR_OK);
                CK_SLOT_INFO info{};
                EXPECT_EQ(C_GetSlotInfo(slot, &info), CKR_OK);
            }
        }));
    }
    for (auto& user : users) {
        user.get();
    }
    usersDone = true;
    for (auto& lister : listers) {
        lister.get();
    }
    // The wait is still blocked; a card event ends it.
    cardEnv({"remove", "1"});
    const auto [rv, slot] = waiter.get();
    EXPECT_EQ(rv, CKR_OK);
    EXPECT_TRUE(slot == 2 || slot == 3) << slot;
    CK_SLOT_ID other = 99;
    EXPECT_EQ(C_WaitForSlotEvent(0, &other, nullptr), CKR_OK);
    cardEnv({"insert", "1"});
    expectReaderEvent(2);
}

TEST_F(Slots, FinalizeEndsAWaitAndStartsClean) {
    const CK_SESSION_HANDLE session = open(0);
    ASSERT_EQ(login(session, CKU_USER, "1234"), CKR_OK);
    std::promise<void> started;
    auto waiter = std::async(std::launch::async, [&started] {
        CK_SLOT_ID slot = 99;
        started.set_value();
        return C_WaitForSlotEvent(0, &slot, nullptr);
    });
    started.get_future().wait();
    // Finalize from this thread while the other one waits (or is about to).
    ASSERT_EQ(C_Finalize(nullptr), CKR_OK);
    EXPECT_EQ(waiter.get(), CKR_CRYPTOKI_NOT_INITIALIZED);
    EXPECT_EQ(pins(0).find("verified=yes"), std::string::npos) << pins(0);

    CK_C_INITIALIZE_ARGS args{};
    args.flags = CKF_OS_LOCKING_OK;
    ASSERT_EQ(C_Initialize(&args), CKR_OK);
    CK_SESSION_INFO info{};
    EXPECT_EQ(C_GetSessionInfo(session, &info), CKR_SESSION_HANDLE_INVALID);
    std::vector<CK_SLOT_ID> ids(4);
    CK_ULONG count = 4;
    ASSERT_EQ(C_GetSlotList(CK_FALSE, ids.data(), &count), CKR_OK);
    EXPECT_EQ(ids, (std::vector<CK_SLOT_ID>{0, 1, 2, 3}));
    const CK_SESSION_HANDLE fresh = open(0);
    EXPECT_GT(fresh, session);
    EXPECT_EQ(sessionState(fresh), CKS_RW_PUBLIC_SESSION);
}

} // namespace slots_test
