// The pairing inside CardAcquireContext on simulated cards: one pairing at a time in a process.
#include "AdServiceFixture.h"
#include "CardContext.h"
#include "PcscCard.h"
#include "platform/CardMod.h"
#include "platform/WinError.h"
#include "platform/WinScard.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

namespace {

LPVOID Alloc(SIZE_T size) {
    return std::calloc(1, size);
}
LPVOID ReAlloc(LPVOID p, SIZE_T size) {
    return std::realloc(p, size);
}
void Free(LPVOID p) {
    std::free(p);
}

// Acquires the card in the reader as Windows' provider would and releases the context again.
DWORD Acquire(const std::string& reader) {
    PcscCard card(reader);
    BYTE atr[36] = {};
    DWORD atrLength = sizeof(atr);
    if (SCardStatusW(card.Handle(), nullptr, nullptr, nullptr, nullptr, atr, &atrLength) != 0) {
        return SCARD_E_UNEXPECTED;
    }
    WCHAR cardName[] = u"Velmora-ID card";
    CARD_DATA data{};
    data.dwVersion = CARD_DATA_CURRENT_VERSION;
    data.pbAtr = atr;
    data.cbAtr = atrLength;
    data.pwszCardName = cardName;
    data.pfnCspAlloc = Alloc;
    data.pfnCspReAlloc = ReAlloc;
    data.pfnCspFree = Free;
    data.hSCardCtx = 1;
    data.hScard = card.Handle();
    const DWORD status = CardAcquireContext(&data, 0);
    if (status == 0) {
        data.pfnCardDeleteContext(&data);
    }
    return status;
}

TEST(PairingDuringAcquisition, SecondAcquisitionSkipsThePairingWhileOneRuns) {
    ASSERT_NE(std::getenv("PCSCLITE_CSOCK_NAME"), nullptr) << "no simulated card environment";
    MinidriverRoot root;
    const std::string release = root.Path() + "/release";
    AdServer service("hold:" + release);
    root.SetAddresses(service.Url());

    DWORD first = 1;
    std::thread holder([&] { first = Acquire("Velmora Sim Reader 0 "); });
    // The first pairing has posted and is held by the service.
    for (int i = 0; i < 300 && service.Requests().empty(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    const DWORD second = Acquire("Velmora Sim Reader 3 ");
    std::ofstream(release).close();
    holder.join();

    EXPECT_EQ(first, 0u);
    EXPECT_EQ(second, 0u);
    EXPECT_EQ(service.Requests().size(), 1u);
    const std::string log = root.FileLog();
    EXPECT_NE(
        log.find("[CardAcquireContext] Another registercard action is already running. Do not attempt to "
                 "pair card."),
        std::string::npos)
        << log;
    // The flag is clear again: a third acquisition pairs.
    EXPECT_EQ(Acquire("Velmora Sim Reader 3 "), 0u);
    EXPECT_EQ(service.Requests().size(), 2u);
}

} // namespace
