// The module's own output (standard error, at the module's log level) never shows a PIN or PUK,
// for the commands that carry them: VERIFY (C_Login, C_InitToken), CHANGE REFERENCE DATA
// (C_SetPIN) and RESET RETRY COUNTER (C_InitToken). The simulated card's log, which masks PINs
// itself, only shows that the commands were sent.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/cryptoki.h"
#include "support/moduletest.h"

namespace pinlogs_test {

std::string cardEnv(const std::vector<std::string>& args) {
    int status = 0;
    std::string out = testsupport::cardEnv(args, status);
    EXPECT_EQ(status, 0) << "card-env.sh " << args.front();
    return out;
}

using testsupport::text;

std::string upper(std::string value) {
    std::transform(value.begin(), value.end(), value.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return value;
}

std::string hex(const std::string& value) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (const unsigned char c : value) {
        out += digits[c >> 4];
        out += digits[c & 0x0F];
    }
    return out;
}

// Card 1 (an organisation card, slots 2 and 3): PIN 1234, PUK 12345678.
TEST(PinLogs, ModuleOutputShowsNoPinOfTheCommandsThatCarryOne) {
    std::string pin = "1234", newPin = "4321", puk = "12345678";
    // C_InitToken sets the PIN to its default: the simulated card's own value.
    const std::string config = testing::TempDir() + "velmora-pinlogs.conf";
    std::FILE* file = std::fopen(config.c_str(), "w");
    ASSERT_NE(file, nullptr);
    std::fputs("DefaultPin8=12345678\nDefaultPin6=123456\nDefaultPin4=1234\n", file);
    std::fclose(file);
    setenv("VELMORA_PKCS11_CONFIG", config.c_str(), 1);
    cardEnv({"reset-log", "1"});
    testing::internal::CaptureStderr();
    CK_C_INITIALIZE_ARGS args{};
    args.flags = CKF_OS_LOCKING_OK;
    ASSERT_EQ(C_Initialize(&args), CKR_OK);
    CK_ULONG count = 0;
    ASSERT_EQ(C_GetSlotList(CK_FALSE, nullptr, &count), CKR_OK);
    ASSERT_EQ(count, 4u);
    // C_InitToken: VERIFY of the PUK, then RESET RETRY COUNTER of the PIN (no session may be open).
    CK_UTF8CHAR label[32];
    std::fill(std::begin(label), std::end(label), ' ');
    const CK_RV initToken = C_InitToken(2, text(puk), puk.size(), label);
    CK_SESSION_HANDLE session = 0;
    ASSERT_EQ(C_OpenSession(2, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &session), CKR_OK);
    const CK_RV login = C_Login(session, CKU_USER, text(pin), pin.size());
    const CK_RV logout = C_Logout(session);
    const CK_RV change = C_SetPIN(session, text(pin), pin.size(), text(newPin), newPin.size());
    const CK_RV changeBack = C_SetPIN(session, text(newPin), newPin.size(), text(pin), pin.size());
    C_CloseSession(session);
    C_Finalize(nullptr);
    const std::string output = upper(testing::internal::GetCapturedStderr());

    EXPECT_EQ(initToken, CKR_OK);
    EXPECT_EQ(login, CKR_OK);
    EXPECT_EQ(logout, CKR_OK);
    EXPECT_EQ(change, CKR_OK);
    ASSERT_EQ(changeBack, CKR_OK) << "card 1's PIN is not 1234 any more";
    const std::string log = cardEnv({"log", "1"});
    for (const char* command : {"VERIFY", "CHANGE REFERENCE DATA", "RESET RETRY COUNTER"}) {
        EXPECT_NE(log.find(command), std::string::npos) << command << " was not sent: " << log;
    }
    for (const std::string& secret : {pin, newPin, puk}) {
        EXPECT_EQ(output.find(hex(secret)), std::string::npos)
            << "the module's output shows " << secret << ":\n"
            << output;
    }
    EXPECT_EQ(output.find(puk), std::string::npos) << output;
}

} // namespace pinlogs_test
