#pragma once

// What the module's integration tests share: the control of the fixture's simulated cards and a
// test fixture around the module's functions. The functions are linked in directly; each test runs
// in a process of its own.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "cardaccess/processhelpers.h"
#include "core/cryptoki.h"

namespace testsupport {

// Runs the fixture's card control script (CARDSIM_ENV_SCRIPT: insert, remove, reset-log, log, pins
// ...) with the given arguments and returns its output; status is its exit status.
inline std::string cardEnv(const std::vector<std::string>& args, int& status) {
    std::vector<std::string> command{std::getenv("CARDSIM_ENV_SCRIPT")};
    command.insert(command.end(), args.begin(), args.end());
    status = 0;
    return testhelpers::run(command, status);
}

inline std::string cardEnv(const std::vector<std::string>& args) {
    int status = 0;
    return cardEnv(args, status);
}

inline CK_UTF8CHAR_PTR text(std::string& value) {
    return reinterpret_cast<CK_UTF8CHAR_PTR>(value.data());
}

// The module as a host starts it: C_Initialize with the operating system's locking before each
// test, then the slot list (its length checked when the fixture names one), and C_Finalize after it.
class ModuleTest : public ::testing::Test {
protected:
    // expectedSlots: the slots the fixture's cards give (0: not checked); tokenPresent: whether
    // only the slots with a token are counted.
    explicit ModuleTest(CK_ULONG expectedSlots = 0, CK_BBOOL tokenPresent = CK_FALSE)
        : expectedSlots(expectedSlots), tokenPresent(tokenPresent) {}

    void SetUp() override { initialise(); }
    void TearDown() override { C_Finalize(nullptr); }

    void initialise() {
        CK_C_INITIALIZE_ARGS args{};
        args.flags = CKF_OS_LOCKING_OK;
        ASSERT_EQ(C_Initialize(&args), CKR_OK);
        CK_ULONG count = 0;
        ASSERT_EQ(C_GetSlotList(tokenPresent, nullptr, &count), CKR_OK);
        if (expectedSlots != 0) {
            ASSERT_EQ(count, expectedSlots);
        }
    }

    CK_SESSION_HANDLE open(CK_SLOT_ID slot, CK_FLAGS flags = CKF_SERIAL_SESSION | CKF_RW_SESSION) {
        CK_SESSION_HANDLE session = 0;
        EXPECT_EQ(C_OpenSession(slot, flags, nullptr, nullptr, &session), CKR_OK);
        return session;
    }
    CK_RV login(CK_SESSION_HANDLE session, std::string pin, CK_USER_TYPE type = CKU_USER) {
        return C_Login(session, type, text(pin), pin.size());
    }

private:
    CK_ULONG expectedSlots;
    CK_BBOOL tokenPresent;
};

} // namespace testsupport
