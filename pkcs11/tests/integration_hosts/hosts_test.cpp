#include <gtest/gtest.h>

#include <winscard.h>

#include <atomic>
#include <barrier>
#include <chrono>
#include <cstdlib>
#include <future>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/cryptoki.h"
#include "pkcs11general.h"
#include "support/moduletest.h"

// The module's functions are linked in directly; each test runs in a process of its own.

namespace {

// The card control script; every call must succeed.
std::string cardEnv(const std::vector<std::string>& args) {
    int status = 0;
    auto output = testsupport::cardEnv(args, status);
    EXPECT_EQ(status, 0) << args.front();
    return output;
}

// The reader of card N as PC/SC lists it ("Velmora Sim Reader N" with the service's suffix).
std::string readerName(SCARDCONTEXT context, int card) {
    DWORD length = 0;
    if (SCardListReaders(context, nullptr, nullptr, &length) != SCARD_S_SUCCESS) {
        return {};
    }
    std::string names(length, '\0');
    if (SCardListReaders(context, nullptr, names.data(), &length) != SCARD_S_SUCCESS) {
        return {};
    }
    const std::string wanted = "Velmora Sim Reader " + std::to_string(card);
    for (std::size_t pos = 0; pos < names.size() && names[pos] != '\0';) {
        const std::string name(names.c_str() + pos);
        if (name == wanted || name.rfind(wanted + " ", 0) == 0) {
            return name;
        }
        pos += name.size() + 1;
    }
    return {};
}

// Waits, through a PC/SC context of the test's own (the module sees nothing of it), until the
// reader of card N holds a card or is empty.
void waitForCard(int card, bool present) {
    SCARDCONTEXT context = 0;
    ASSERT_EQ(SCardEstablishContext(SCARD_SCOPE_USER, nullptr, nullptr, &context), SCARD_S_SUCCESS);
    const std::string name = readerName(context, card);
    SCARD_READERSTATE state{};
    state.szReader = name.c_str();
    state.dwCurrentState = SCARD_STATE_UNAWARE;
    for (int round = 0; round < 600; ++round) {
        const LONG rv = SCardGetStatusChange(context, 100, &state, 1);
        if (static_cast<std::uint32_t>(rv) == static_cast<std::uint32_t>(SCARD_E_TIMEOUT)) {
            continue;
        }
        ASSERT_EQ(rv, SCARD_S_SUCCESS);
        const bool has =
            (state.dwEventState & SCARD_STATE_PRESENT) && !(state.dwEventState & SCARD_STATE_MUTE);
        if (has == present) {
            break;
        }
        state.dwCurrentState = state.dwEventState & ~static_cast<DWORD>(SCARD_STATE_CHANGED);
    }
    SCardReleaseContext(context);
}

// A PC/SC client of its own beside the module, as another process would be.
class OtherClient {
public:
    explicit OtherClient(int card) {
        EXPECT_EQ(SCardEstablishContext(SCARD_SCOPE_USER, nullptr, nullptr, &context), SCARD_S_SUCCESS);
        DWORD protocol = 0;
        EXPECT_EQ(SCardConnect(context, readerName(context, card).c_str(), SCARD_SHARE_SHARED,
                               SCARD_PROTOCOL_T0 | SCARD_PROTOCOL_T1, &handle, &protocol),
                  SCARD_S_SUCCESS);
        pci = protocol == SCARD_PROTOCOL_T0 ? SCARD_PCI_T0 : SCARD_PCI_T1;
    }
    ~OtherClient() {
        SCardDisconnect(handle, SCARD_LEAVE_CARD);
        SCardReleaseContext(context);
    }
    OtherClient(const OtherClient&) = delete;
    OtherClient& operator=(const OtherClient&) = delete;

    LONG begin() { return SCardBeginTransaction(handle); }
    LONG end() { return SCardEndTransaction(handle, SCARD_LEAVE_CARD); }
    LONG reset() {
        DWORD protocol = 0;
        return SCardReconnect(handle, SCARD_SHARE_SHARED, SCARD_PROTOCOL_T0 | SCARD_PROTOCOL_T1,
                              SCARD_RESET_CARD, &protocol);
    }
    // The status word of one command.
    unsigned transmit(const std::vector<BYTE>& command) {
        BYTE answer[1024];
        DWORD length = sizeof answer;
        if (SCardTransmit(handle, pci, command.data(), static_cast<DWORD>(command.size()), nullptr, answer,
                          &length) != SCARD_S_SUCCESS ||
            length < 2) {
            return 0;
        }
        return static_cast<unsigned>(answer[length - 2] << 8 | answer[length - 1]);
    }
    // Signs with the identity card's authentication key (reference 01) without any VERIFY: MSE SET
    // for SHA-256 with PKCS #1, then PSO COMPUTE DIGITAL SIGNATURE over a digest. The status word of
    // the signing command.
    unsigned signWithoutVerify() {
        EXPECT_EQ(transmit({0x00, 0x22, 0x41, 0xB6, 0x06, 0x80, 0x01, 0x42, 0x84, 0x01, 0x01}), 0x9000u);
        std::vector<BYTE> sign{0x00, 0x2A, 0x9E, 0x9A, 0x20};
        sign.insert(sign.end(), 32, 0x5A);
        sign.push_back(0x00);
        return transmit(sign);
    }

private:
    SCARDCONTEXT context = 0;
    SCARDHANDLE handle = 0;
    const SCARD_IO_REQUEST* pci = SCARD_PCI_T1;
};

using testsupport::text;

class Hosts : public testsupport::ModuleTest {
protected:
    Hosts() : ModuleTest(4) {}
    CK_RV setPin(CK_SESSION_HANDLE session, std::string oldPin, std::string newPin) {
        return C_SetPIN(session, text(oldPin), oldPin.size(), text(newPin), newPin.size());
    }
    // A search for every object of the session: its result code.
    CK_RV search(CK_SESSION_HANDLE session) {
        CK_RV rv = C_FindObjectsInit(session, nullptr, 0);
        if (rv != CKR_OK) {
            return rv;
        }
        CK_OBJECT_HANDLE found[16];
        CK_ULONG count = 0;
        rv = C_FindObjects(session, found, 16, &count);
        C_FindObjectsFinal(session);
        return rv;
    }
    bool verified(int card) {
        return cardEnv({"pins", std::to_string(card)}).find("verified=yes") != std::string::npos;
    }
    // The private keys the session sees.
    std::vector<CK_OBJECT_HANDLE> privateKeys(CK_SESSION_HANDLE session) {
        CK_OBJECT_CLASS keyClass = CKO_PRIVATE_KEY;
        CK_ATTRIBUTE byClass{CKA_CLASS, &keyClass, sizeof keyClass};
        std::vector<CK_OBJECT_HANDLE> keys(8);
        CK_ULONG count = 0;
        EXPECT_EQ(C_FindObjectsInit(session, &byClass, 1), CKR_OK);
        EXPECT_EQ(C_FindObjects(session, keys.data(), keys.size(), &count), CKR_OK);
        EXPECT_EQ(C_FindObjectsFinal(session), CKR_OK);
        keys.resize(count);
        return keys;
    }
    // One signature with an RSA key: the result of C_SignInit, or else of C_Sign.
    CK_RV sign(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE key) {
        CK_MECHANISM mechanism{CKM_SHA256_RSA_PKCS, nullptr, 0};
        const CK_RV rv = C_SignInit(session, &mechanism, key);
        if (rv != CKR_OK) {
            return rv;
        }
        std::vector<CK_BYTE> data{'a', 'b', 'c'};
        std::vector<CK_BYTE> signature(512);
        CK_ULONG length = signature.size();
        return C_Sign(session, data.data(), data.size(), signature.data(), &length);
    }
};

// Two threads log out of the two slots of one card at the same moment, many times over: each
// logout resets the card, which also ends the other slot's login. Neither call may wait for the
// other for ever.
TEST_F(Hosts, SimultaneousLogoutOnBothSlotsOfACard) {
    constexpr int rounds = 1000;
    std::barrier meet(2);
    auto run = [&](CK_SLOT_ID slot, const char* pin) {
        for (int round = 0; round < rounds; ++round) {
            const CK_SESSION_HANDLE session = open(slot);
            meet.arrive_and_wait();
            // The other slot's logout may reset the card during this login: the login goes on.
            EXPECT_EQ(login(session, pin), CKR_OK) << round;
            meet.arrive_and_wait();
            // The other slot's logout may have ended this login already; the session stays.
            const CK_RV loggedOut = C_Logout(session);
            EXPECT_TRUE(loggedOut == CKR_OK || loggedOut == CKR_USER_NOT_LOGGED_IN)
                << round << ": " << loggedOut;
            EXPECT_EQ(C_CloseSession(session), CKR_OK) << round;
            if (HasFailure()) {
                meet.arrive_and_drop();
                return;
            }
        }
    };
    auto other = std::async(std::launch::async, run, CK_SLOT_ID{1}, "123456");
    run(0, "1234");
    other.get();
    EXPECT_FALSE(verified(0));
}

// C_InitToken on both slots of a reader at once has the same shape: each resets the card at its end.
TEST_F(Hosts, SimultaneousInitTokenOnBothSlotsOfACard) {
    // No default PINs are configured, so each call ends early; the locking around it is what runs.
    setenv("VELMORA_PKCS11_CONFIG", "/nonexistent/velmora-pkcs11.conf", 1);
    std::barrier meet(2);
    auto run = [&](CK_SLOT_ID slot) {
        for (int round = 0; round < 50; ++round) {
            meet.arrive_and_wait();
            std::string puk = "12345678";
            const CK_RV rv = C_InitToken(slot, text(puk), puk.size(), nullptr);
            EXPECT_NE(rv, CKR_OK);
        }
    };
    auto other = std::async(std::launch::async, run, CK_SLOT_ID{1});
    run(0);
    other.get();
}

// Another PC/SC client holds a transaction on the reader for a while: the information functions
// wait for it instead of failing.
TEST_F(Hosts, InformationWaitsForAnotherClientsTransaction) {
    for (int round = 0; round < 3; ++round) {
        OtherClient client(0);
        ASSERT_EQ(client.begin(), SCARD_S_SUCCESS);
        auto calls = std::async(std::launch::async, [] {
            std::vector<CK_RV> results;
            CK_TOKEN_INFO info{};
            results.push_back(C_GetTokenInfo(0, &info));
            CK_ULONG count = 0;
            results.push_back(C_GetSlotList(CK_TRUE, nullptr, &count));
            CK_ULONG mechanisms = 0;
            results.push_back(C_GetMechanismList(1, nullptr, &mechanisms));
            return results;
        });
        // Let the calls meet the held reader (no result depends on how long this is).
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        ASSERT_EQ(client.end(), SCARD_S_SUCCESS);
        for (const CK_RV rv : calls.get()) {
            EXPECT_EQ(rv, CKR_OK) << round;
        }
    }
}

// Eight threads ask for slot and token information while another client takes and leaves
// transactions on both readers.
TEST_F(Hosts, InformationThreadsBesideABusyReader) {
    std::atomic<bool> done{false};
    auto busy = std::async(std::launch::async, [&done] {
        OtherClient first(0);
        OtherClient second(1);
        while (!done) {
            first.begin();
            second.begin();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            second.end();
            first.end();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    std::vector<std::future<void>> threads;
    for (int t = 0; t < 8; ++t) {
        threads.push_back(std::async(std::launch::async, [t] {
            for (int round = 0; round < 5; ++round) {
                CK_TOKEN_INFO info{};
                EXPECT_EQ(C_GetTokenInfo(static_cast<CK_SLOT_ID>(t % 4), &info), CKR_OK);
                CK_ULONG count = 0;
                EXPECT_EQ(C_GetSlotList(CK_TRUE, nullptr, &count), CKR_OK);
                EXPECT_EQ(count, 4u);
                CK_ULONG mechanisms = 0;
                EXPECT_EQ(C_GetMechanismList(static_cast<CK_SLOT_ID>(t % 4), nullptr, &mechanisms), CKR_OK);
            }
        }));
    }
    for (auto& thread : threads) {
        thread.get();
    }
    done = true;
    busy.get();
}

// A logout of the PIN-2 slot resets the card; public sessions of the PIN-1 slot (and of another
// process) go on, while a login there would have gone with the reset.
TEST_F(Hosts, PublicSessionsSurviveACardReset) {
    const CK_SESSION_HANDLE publicSession = open(0, CKF_SERIAL_SESSION);
    ASSERT_EQ(search(publicSession), CKR_OK);
    const CK_SESSION_HANDLE signing = open(1);
    ASSERT_EQ(login(signing, "123456"), CKR_OK);
    ASSERT_EQ(C_Logout(signing), CKR_OK);
    CK_SESSION_INFO info{};
    EXPECT_EQ(C_GetSessionInfo(publicSession, &info), CKR_OK);
    EXPECT_EQ(search(publicSession), CKR_OK);
    // Closing the last logged-in session resets the card too.
    const CK_SESSION_HANDLE again = open(1);
    ASSERT_EQ(login(again, "123456"), CKR_OK);
    ASSERT_EQ(C_CloseSession(again), CKR_OK);
    EXPECT_EQ(C_GetSessionInfo(publicSession, &info), CKR_OK);
    EXPECT_EQ(search(publicSession), CKR_OK);
    // Another client resets the card.
    {
        OtherClient client(0);
        ASSERT_EQ(client.reset(), SCARD_S_SUCCESS);
    }
    EXPECT_EQ(search(publicSession), CKR_OK);
    CK_TOKEN_INFO token{};
    EXPECT_EQ(C_GetTokenInfo(0, &token), CKR_OK);
    EXPECT_EQ(C_GetSessionInfo(publicSession, &info), CKR_OK);
    EXPECT_EQ(login(publicSession, "1234"), CKR_OK);
    EXPECT_EQ(C_Logout(publicSession), CKR_OK);
}

// Another application resets the card (its logout, or its end): the login it undid is over, the
// sessions are not. A signature asks for the login again, the private keys are hidden until then,
// and a login on the same session signs again.
TEST_F(Hosts, AResetByAnotherApplicationEndsTheLoginNotTheSessions) {
    const CK_SESSION_HANDLE session = open(0);
    const CK_SESSION_HANDLE readOnly = open(0, CKF_SERIAL_SESSION);
    ASSERT_EQ(login(session, "1234"), CKR_OK);
    const auto keys = privateKeys(session);
    ASSERT_EQ(keys.size(), 1u);
    ASSERT_EQ(sign(session, keys[0]), CKR_OK);
    ASSERT_EQ(OtherClient(0).reset(), SCARD_S_SUCCESS);

    EXPECT_EQ(sign(session, keys[0]), CKR_USER_NOT_LOGGED_IN);
    CK_SESSION_INFO info{};
    ASSERT_EQ(C_GetSessionInfo(session, &info), CKR_OK);
    EXPECT_EQ(info.state, CKS_RW_PUBLIC_SESSION);
    ASSERT_EQ(C_GetSessionInfo(readOnly, &info), CKR_OK);
    EXPECT_EQ(info.state, CKS_RO_PUBLIC_SESSION);
    EXPECT_TRUE(privateKeys(readOnly).empty());
    ASSERT_EQ(login(session, "1234"), CKR_OK);
    EXPECT_EQ(privateKeys(readOnly), keys);
    EXPECT_EQ(sign(session, keys[0]), CKR_OK);
    EXPECT_EQ(C_Logout(session), CKR_OK);
    EXPECT_FALSE(verified(0));
}

// Another application resets the card again and again (as many short-lived hosts ending their
// logins do) while this one reads token information and searches objects: no call takes a reset
// for a removed card, however often one comes during it, and none waits for ever (a reset that
// comes during one of the module's transactions leaves it held in the PC/SC service until the
// connection takes the report). The sessions stay, and the host logs in and signs at the end.
// A call answers, or fails with CKR_DEVICE_ERROR (a reset at every try), or with the card's refusal
// (CKR_GENERAL_ERROR): pcscd tells the connections of a reset before it carries it out, when the
// reader is free, so a command sent in between, after the report, meets the card just reset.
TEST_F(Hosts, SessionsOutlastResetsByAnotherApplication) {
    const CK_SESSION_HANDLE session = open(0);
    ASSERT_EQ(login(session, "1234"), CKR_OK);
    std::atomic<bool> done{false};
    auto resets = std::async(std::launch::async, [&] {
        OtherClient client(0);
        for (int round = 0; round < 300; ++round) {
            EXPECT_EQ(client.reset(), SCARD_S_SUCCESS) << round;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        done = true;
    });
    const auto answered = [](CK_RV rv) {
        return rv == CKR_OK || rv == CKR_DEVICE_ERROR || rv == CKR_GENERAL_ERROR;
    };
    int calls = 0;
    while (!done) {
        CK_TOKEN_INFO info{};
        const CK_RV tokenInfo = C_GetTokenInfo(0, &info);
        EXPECT_TRUE(answered(tokenInfo)) << calls << ": " << tokenInfo;
        const CK_RV found = search(session);
        EXPECT_TRUE(answered(found)) << calls << ": " << found;
        ++calls;
        if (HasFailure()) {
            break;
        }
    }
    resets.get();
    CK_SESSION_INFO state{};
    ASSERT_EQ(C_GetSessionInfo(session, &state), CKR_OK);
    if (state.state == CKS_RW_PUBLIC_SESSION) {
        ASSERT_EQ(login(session, "1234"), CKR_OK);
    }
    const auto keys = privateKeys(session);
    ASSERT_EQ(keys.size(), 1u);
    EXPECT_EQ(sign(session, keys[0]), CKR_OK);
    EXPECT_EQ(C_Logout(session), CKR_OK);
}

// A card taken out and put back is another token, also when another application's reset comes
// after it and hides the removal from the module's connection: the reader's count of card events
// tells. The sessions of the card that went end, logged in or not; new ones work.
TEST_F(Hosts, ACardChangedBehindAResetEndsTheSessions) {
    struct Case {
        const char* name;
        int card;
        CK_SLOT_ID slot;
        bool loggedIn;
    };
    const Case cases[] = {
        {"public session", 0, 0, false},
        {"logged-in session", 1, 2, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const CK_SESSION_HANDLE session = open(c.slot);
        ASSERT_EQ(search(session), CKR_OK);
        if (c.loggedIn) {
            ASSERT_EQ(login(session, "1234"), CKR_OK);
        }
        cardEnv({"remove", std::to_string(c.card)});
        waitForCard(c.card, false);
        cardEnv({"insert", std::to_string(c.card)});
        waitForCard(c.card, true);
        ASSERT_EQ(OtherClient(c.card).reset(), SCARD_S_SUCCESS);

        const CK_RV rv = search(session);
        EXPECT_TRUE(rv == CKR_DEVICE_REMOVED || rv == CKR_SESSION_HANDLE_INVALID) << rv;
        CK_SESSION_INFO info{};
        EXPECT_EQ(C_GetSessionInfo(session, &info), CKR_SESSION_HANDLE_INVALID);
        const CK_SESSION_HANDLE fresh = open(c.slot);
        EXPECT_EQ(search(fresh), CKR_OK);
        EXPECT_EQ(C_CloseSession(fresh), CKR_OK);
    }
}

// After the card is taken out and put back, a session opened after the reinsertion logs in at the
// first try; one from before the removal answers as closed.
TEST_F(Hosts, LoginAfterReinsertion) {
    const CK_SESSION_HANDLE before = open(2);
    ASSERT_EQ(search(before), CKR_OK);
    cardEnv({"remove", "1"});
    waitForCard(1, false);
    cardEnv({"insert", "1"});
    waitForCard(1, true);
    const CK_SESSION_HANDLE after = open(2);
    EXPECT_EQ(login(after, "1234"), CKR_OK);
    CK_SESSION_INFO info{};
    EXPECT_EQ(C_GetSessionInfo(before, &info), CKR_SESSION_HANDLE_INVALID);
    EXPECT_EQ(C_GetSessionInfo(after, &info), CKR_OK);
    EXPECT_EQ(info.state, CKS_RW_USER_FUNCTIONS);
    EXPECT_EQ(C_Logout(after), CKR_OK);
    // The same with a read-only session and no other call in between.
    cardEnv({"remove", "1"});
    waitForCard(1, false);
    cardEnv({"insert", "1"});
    waitForCard(1, true);
    const CK_SESSION_HANDLE readOnly = open(2, CKF_SERIAL_SESSION);
    EXPECT_EQ(login(readOnly, "1234"), CKR_OK);
    EXPECT_EQ(C_Logout(readOnly), CKR_OK);
}

// A PIN change ends with the card's security state reset: another client cannot sign without
// VERIFY afterwards. A login of the same token keeps its state.
TEST_F(Hosts, PinChangeLeavesTheCardUnverified) {
    {
        const CK_SESSION_HANDLE session = open(0);
        ASSERT_EQ(setPin(session, "1234", "4321"), CKR_OK);
        ASSERT_EQ(setPin(session, "4321", "1234"), CKR_OK);
        EXPECT_FALSE(verified(0));
        OtherClient client(0);
        EXPECT_EQ(client.signWithoutVerify(), 0x6982u);
        ASSERT_EQ(C_CloseSession(session), CKR_OK);
    }
    {
        // A failed change ends the same way.
        const CK_SESSION_HANDLE session = open(0);
        EXPECT_EQ(setPin(session, "1234", "1"), CKR_PIN_LEN_RANGE);
        EXPECT_FALSE(verified(0));
        ASSERT_EQ(C_CloseSession(session), CKR_OK);
    }
    {
        // A logged-in user keeps the login across the change.
        const CK_SESSION_HANDLE session = open(0);
        ASSERT_EQ(login(session, "1234"), CKR_OK);
        ASSERT_EQ(setPin(session, "1234", "4321"), CKR_OK);
        ASSERT_EQ(setPin(session, "4321", "1234"), CKR_OK);
        CK_SESSION_INFO info{};
        EXPECT_EQ(C_GetSessionInfo(session, &info), CKR_OK);
        EXPECT_EQ(info.state, CKS_RW_USER_FUNCTIONS);
        ASSERT_EQ(C_Logout(session), CKR_OK);
        EXPECT_FALSE(verified(0));
    }
}

// The module's end without C_Finalize resets the cards that hold a login and ends the logins; a
// host's exit handler that runs later still finds a working module: its sessions are public, a
// signature begun during the login is refused, and C_Finalize answers normally.
TEST_F(Hosts, ModuleEndResetsTheLoggedInCardAndLeavesTheModuleUsable) {
    const CK_SESSION_HANDLE signing = open(0);
    ASSERT_EQ(login(signing, "1234"), CKR_OK);
    const CK_SESSION_HANDLE other = open(2);
    ASSERT_EQ(login(other, "1234"), CKR_OK);
    CK_OBJECT_CLASS keyClass = CKO_PRIVATE_KEY;
    CK_ATTRIBUTE byClass{CKA_CLASS, &keyClass, sizeof keyClass};
    ASSERT_EQ(C_FindObjectsInit(signing, &byClass, 1), CKR_OK);
    CK_OBJECT_HANDLE key = 0;
    CK_ULONG count = 0;
    ASSERT_EQ(C_FindObjects(signing, &key, 1, &count), CKR_OK);
    ASSERT_EQ(C_FindObjectsFinal(signing), CKR_OK);
    ASSERT_EQ(count, 1u);
    CK_MECHANISM mechanism{CKM_SHA256_RSA_PKCS, nullptr, 0};
    ASSERT_EQ(C_SignInit(signing, &mechanism, key), CKR_OK);
    ASSERT_TRUE(verified(0));
    ASSERT_TRUE(verified(1));

    endLoginsAtModuleEnd();

    EXPECT_FALSE(verified(0));
    EXPECT_FALSE(verified(1));
    EXPECT_EQ(OtherClient(0).signWithoutVerify(), 0x6982u);
    CK_SESSION_INFO info{};
    ASSERT_EQ(C_GetSessionInfo(signing, &info), CKR_OK);
    EXPECT_EQ(info.state, CKS_RW_PUBLIC_SESSION);
    std::vector<CK_BYTE> data{'a'};
    std::vector<CK_BYTE> signature(256);
    CK_ULONG length = signature.size();
    EXPECT_EQ(C_Sign(signing, data.data(), data.size(), signature.data(), &length), CKR_USER_NOT_LOGGED_IN);
    EXPECT_EQ(C_Logout(other), CKR_USER_NOT_LOGGED_IN);
    EXPECT_EQ(C_Finalize(nullptr), CKR_OK);
    EXPECT_EQ(C_Finalize(nullptr), CKR_CRYPTOKI_NOT_INITIALIZED);
    initialise();
}

// The non-repudiation key asks for its PIN at each use: a wrong PIN under CKU_CONTEXT_SPECIFIC is
// CKR_PIN_INCORRECT (the card's 63Cx) and the card signs nothing; the right one signs once.
TEST_F(Hosts, WrongContextSpecificPinSignsNothing) {
    const CK_SESSION_HANDLE session = open(1);
    ASSERT_EQ(login(session, "123456"), CKR_OK);
    CK_OBJECT_CLASS keyClass = CKO_PRIVATE_KEY;
    CK_ATTRIBUTE byClass{CKA_CLASS, &keyClass, sizeof keyClass};
    ASSERT_EQ(C_FindObjectsInit(session, &byClass, 1), CKR_OK);
    CK_OBJECT_HANDLE keys[4];
    CK_ULONG count = 0;
    ASSERT_EQ(C_FindObjects(session, keys, 4, &count), CKR_OK);
    ASSERT_EQ(C_FindObjectsFinal(session), CKR_OK);
    ASSERT_GE(count, 1u);
    CK_BBOOL always = CK_FALSE;
    CK_ATTRIBUTE alwaysAuthenticate{CKA_ALWAYS_AUTHENTICATE, &always, sizeof always};
    ASSERT_EQ(C_GetAttributeValue(session, keys[0], &alwaysAuthenticate, 1), CKR_OK);
    EXPECT_EQ(always, CK_TRUE);

    CK_KEY_TYPE keyType = 0;
    CK_ATTRIBUTE typeAttribute{CKA_KEY_TYPE, &keyType, sizeof keyType};
    ASSERT_EQ(C_GetAttributeValue(session, keys[0], &typeAttribute, 1), CKR_OK);
    CK_MECHANISM mechanism{keyType == CKK_EC ? CKM_ECDSA_SHA256 : CKM_SHA256_RSA_PKCS, nullptr, 0};
    std::vector<CK_BYTE> data{'a', 'b', 'c'};
    std::vector<CK_BYTE> signature(512);
    CK_ULONG length = signature.size();
    cardEnv({"reset-log", "0"});
    ASSERT_EQ(C_SignInit(session, &mechanism, keys[0]), CKR_OK);
    EXPECT_EQ(login(session, "999999", CKU_CONTEXT_SPECIFIC), CKR_PIN_INCORRECT);
    EXPECT_NE(C_Sign(session, data.data(), data.size(), signature.data(), &length), CKR_OK);
    // PSO COMPUTE DIGITAL SIGNATURE is 00 2A 9E 9A.
    EXPECT_EQ(cardEnv({"log", "0"}).find("002A9E9A"), std::string::npos) << cardEnv({"log", "0"});

    ASSERT_EQ(C_SignInit(session, &mechanism, keys[0]), CKR_OK);
    EXPECT_EQ(login(session, "123456", CKU_CONTEXT_SPECIFIC), CKR_OK);
    length = signature.size();
    EXPECT_EQ(C_Sign(session, data.data(), data.size(), signature.data(), &length), CKR_OK);
    EXPECT_NE(cardEnv({"log", "0"}).find("002A9E9A"), std::string::npos);
}

// A new PIN outside the token's length range is refused before any PIN command reaches the card.
TEST_F(Hosts, NewPinOutsideTheRangeSendsNoCommand) {
    CK_TOKEN_INFO info{};
    ASSERT_EQ(C_GetTokenInfo(0, &info), CKR_OK);
    const CK_SESSION_HANDLE session = open(0);
    for (const std::size_t length : {info.ulMinPinLen - 1, info.ulMaxPinLen + 1}) {
        cardEnv({"reset-log", "0"});
        EXPECT_EQ(setPin(session, "1234", std::string(length, '7')), CKR_PIN_LEN_RANGE) << length;
        // CHANGE REFERENCE DATA is 00 24.
        const std::string log = cardEnv({"log", "0"});
        EXPECT_EQ(log.find("0024"), std::string::npos) << log;
        EXPECT_FALSE(verified(0));
    }
}

// The mechanism lists promise only what the module carries out for the card's keys: a mechanism the
// card names but the module cannot use (ECDH key derivation on the EC card here) is not listed.
TEST_F(Hosts, MechanismListsHoldWhatTheModuleCarriesOut) {
    const std::set<CK_MECHANISM_TYPE> implemented{CKM_RSA_PKCS,
                                                  CKM_RSA_PKCS_OAEP,
                                                  CKM_RSA_X_509,
                                                  CKM_SHA1_RSA_PKCS,
                                                  CKM_SHA256_RSA_PKCS,
                                                  CKM_SHA512_RSA_PKCS,
                                                  CKM_ECDSA,
                                                  CKM_ECDSA_SHA1,
                                                  CKM_ECDSA_SHA256,
                                                  CKM_ECDSA_SHA512,
                                                  CKM_RSA_PKCS_KEY_PAIR_GEN,
                                                  CKM_EC_KEY_PAIR_GEN};
    for (CK_SLOT_ID slot : {0, 1, 2, 3}) {
        CK_ULONG count = 0;
        ASSERT_EQ(C_GetMechanismList(slot, nullptr, &count), CKR_OK);
        std::vector<CK_MECHANISM_TYPE> mechanisms(count);
        ASSERT_EQ(C_GetMechanismList(slot, mechanisms.data(), &count), CKR_OK);
        EXPECT_FALSE(mechanisms.empty()) << slot;
        for (const CK_MECHANISM_TYPE mechanism : mechanisms) {
            EXPECT_TRUE(implemented.count(mechanism)) << "slot " << slot << ": " << std::hex << mechanism;
            CK_MECHANISM_INFO info{};
            ASSERT_EQ(C_GetMechanismInfo(slot, mechanism, &info), CKR_OK);
            EXPECT_EQ(info.flags & CKF_DERIVE, 0u) << std::hex << mechanism;
        }
    }
}

} // namespace
