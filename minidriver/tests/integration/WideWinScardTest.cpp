// The wide-character WinSCard calls over pcsc-lite, against the private pcscd of the simulated
// cards: reader list, connection, status and status change, with 32-bit Windows status codes.
#include "common/Bytes.h"
#include "common/TextUtils.h"
#include "platform/WinError.h"
#include "platform/WinScard.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

// The ATR expected from the card in reader 0. It is the same byte sequence that cardModelFromAtr
// maps to CardModelGemaltoMultiAppV42.
const Bytes kMultiApp42Atr = {0x3B, 0x7F, 0x96, 0x00, 0x00, 0x80, 0x31, 0xB8, 0x65, 0xB0,
                              0x85, 0x04, 0x02, 0x1B, 0x12, 0x00, 0xF6, 0x82, 0x90, 0x00};

// Gives each test its own PC/SC context, established before the body and released after it.
class WideWinScard : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(std::getenv("PCSCLITE_CSOCK_NAME"), nullptr) << "no simulated card environment";
        ASSERT_EQ(SCardEstablishContext(SCARD_SCOPE_SYSTEM, nullptr, nullptr, &context_), 0);
    }
    void TearDown() override {
        // TearDown also runs when SetUp has failed, and then there may be no context to release.
        if (context_ != 0) {
            EXPECT_EQ(SCardReleaseContext(context_), 0);
        }
    }
    // Asks twice: a null buffer yields the needed length in characters, terminators included, and
    // the second call fills a buffer of that size. The length must come back unchanged, or the
    // list and its reported size disagree.
    std::u16string FirstReader() {
        DWORD length = 0;
        EXPECT_EQ(SCardListReadersW(context_, nullptr, nullptr, &length), 0);
        std::u16string readers(length, u'\0');
        EXPECT_EQ(SCardListReadersW(context_, nullptr, readers.data(), &length), 0);
        EXPECT_EQ(length, readers.size());
        const auto names = SplitWideMultiString(readers.c_str());
        EXPECT_FALSE(names.empty());
        return names.empty() ? u"" : names.front();
    }
    SCARDCONTEXT context_ = 0;
};

TEST_F(WideWinScard, ListConnectAndStatus) {
    const std::u16string reader = FirstReader();
    EXPECT_EQ(WideToUtf8(reader).rfind("Velmora Sim Reader 0 ", 0), 0u) << WideToUtf8(reader);

    // Three characters can't hold the list. The call must fail and still replace the length with
    // the one needed, so that a caller can allocate and retry.
    DWORD tooShort = 3;
    WCHAR small[3];
    EXPECT_EQ(SCardListReadersW(context_, nullptr, small, &tooShort),
              static_cast<LONG>(SCARD_E_INSUFFICIENT_BUFFER));
    EXPECT_GT(tooShort, 3u);

    SCARDHANDLE card = 0;
    DWORD protocol = 0;
    ASSERT_EQ(SCardConnectW(context_, reader.c_str(), SCARD_SHARE_SHARED,
                            SCARD_PROTOCOL_T0 | SCARD_PROTOCOL_T1, &card, &protocol),
              0);
    EXPECT_TRUE(protocol == SCARD_PROTOCOL_T0 || protocol == SCARD_PROTOCOL_T1);

    WCHAR name[256];
    // This length counts characters, while atrLength below counts bytes.
    DWORD nameLength = 256;
    DWORD state = 0;
    DWORD activeProtocol = 0;
    BYTE atr[36];
    DWORD atrLength = sizeof(atr);
    ASSERT_EQ(SCardStatusW(card, name, &nameLength, &state, &activeProtocol, atr, &atrLength), 0);
    EXPECT_EQ(std::u16string(name), reader);
    EXPECT_EQ(activeProtocol, protocol);
    EXPECT_EQ(Bytes(atr, atr + atrLength), kMultiApp42Atr);
    EXPECT_EQ(SCardDisconnect(card, SCARD_LEAVE_CARD), 0);

    SCARD_READERSTATEW readerState{};
    readerState.szReader = reader.c_str();
    // With the state given as unaware, the call reports the current state at once, so a timeout of
    // 0 is enough. The connection is already closed here, as a status query needs just the context
    // and the reader name.
    readerState.dwCurrentState = SCARD_STATE_UNAWARE;
    ASSERT_EQ(SCardGetStatusChangeW(context_, 0, &readerState, 1), 0);
    EXPECT_NE(readerState.dwEventState & SCARD_STATE_PRESENT, 0u);
    EXPECT_EQ(Bytes(readerState.rgbAtr, readerState.rgbAtr + readerState.cbAtr), kMultiApp42Atr);
}

TEST_F(WideWinScard, UnknownReaderGivesTheWindowsCode) {
    SCARDHANDLE card = 0;
    DWORD protocol = 0;
    const LONG rv =
        SCardConnectW(context_, u"No Such Reader", SCARD_SHARE_SHARED, SCARD_PROTOCOL_T1, &card, &protocol);
    // LONG is signed and this code has its top bit set, so it is compared as an unsigned 32-bit
    // value.
    EXPECT_EQ(static_cast<std::uint32_t>(rv), 0x80100009u); // SCARD_E_UNKNOWN_READER
    EXPECT_EQ(card, 0);
}

} // namespace
