// The buffers that carry a PIN to the card are wiped before their storage goes back to the heap:
// the command's data (CommandApdu) and the serialised command handed to PC/SC (SCardTransmit).
// This program replaces the global operator delete, so that a test can hold the storage of every
// freed block and look at it after the operation, and SCardTransmit, which records what the
// module sends and answers 90 00 (the connection is a real SCardConnection without a card).
#include <winscard.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <span>
#include <string>
#include <vector>

#include "pcsc/scardconnection.h"
#include "scardoperations/scardoperations.h"

namespace {

// Freed blocks kept while a HeldStorage exists (plain malloc storage, outside the counted heap).
std::mutex g_heldMutex;
bool g_holding = false;
void* g_held[4096];
std::size_t g_heldCount = 0;

class HeldStorage {
public:
    HeldStorage() {
        std::lock_guard lock(g_heldMutex);
        g_holding = true;
    }
    ~HeldStorage() {
        std::lock_guard lock(g_heldMutex);
        g_holding = false;
        for (std::size_t i = 0; i < g_heldCount; ++i) {
            std::free(g_held[i]);
        }
        g_heldCount = 0;
    }
    HeldStorage(const HeldStorage&) = delete;
    HeldStorage& operator=(const HeldStorage&) = delete;
};

// One buffer that carried bytes towards the card: where it was and what it held then.
struct Carried {
    const std::uint8_t* where;
    std::vector<std::uint8_t> bytes;
    std::string what;
};
std::vector<Carried>* g_carried = nullptr;

void record(const std::uint8_t* where, std::size_t size, const char* what) {
    if (g_carried != nullptr && size > 0) {
        g_carried->push_back({where, std::vector<std::uint8_t>(where, where + size), what});
    }
}

// A connection without a card: every command goes through the module's own transmission
// (serialised, sent with SCardTransmit) after its data is recorded.
class PassThroughCard : public SCardConnection {
public:
    PassThroughCard() : SCardConnection(ConnectionMode::Card, CardModelUnknown) {}
    void beginTransaction() override {}
    void endTransaction() override {}

protected:
    ResponseApdu transmitOnce(const CommandApdu& command) override {
        record(command.data.data(), command.data.size(), "command data");
        return SCardConnection::transmitOnce(command);
    }
};

bool contains(const std::vector<std::uint8_t>& bytes, std::span<const std::uint8_t> part) {
    return std::search(bytes.begin(), bytes.end(), part.begin(), part.end()) != bytes.end();
}

// Runs an operation while freed storage is held; every recorded buffer that carried one of the
// secrets must be all zero once the operation has ended.
template <typename Operation>
void expectWiped(const std::vector<std::vector<std::uint8_t>>& secrets, Operation operation) {
    std::vector<Carried> carried;
    carried.reserve(64);
    {
        HeldStorage hold;
        g_carried = &carried;
        operation();
        g_carried = nullptr;
        for (const std::vector<std::uint8_t>& secret : secrets) {
            int buffers = 0;
            for (const Carried& c : carried) {
                if (!contains(c.bytes, secret)) {
                    continue;
                }
                ++buffers;
                const std::vector<std::uint8_t> now(c.where, c.where + c.bytes.size());
                EXPECT_TRUE(std::all_of(now.begin(), now.end(), [](std::uint8_t b) { return b == 0; }))
                    << "the " << c.what << " that carried a PIN is not wiped";
            }
            EXPECT_GE(buffers, 2) << "the PIN did not pass through the command data and SCardTransmit";
        }
    }
}

std::vector<std::uint8_t> bytes(const char* text) {
    return std::vector<std::uint8_t>(text, text + std::strlen(text));
}

} // namespace

void* operator new(std::size_t size) {
    if (void* p = std::malloc(size == 0 ? 1 : size)) {
        return p;
    }
    throw std::bad_alloc();
}

namespace {

// Frees a block, or keeps it while a HeldStorage exists.
[[gnu::noinline]] void release(void* p) noexcept {
    if (p == nullptr) {
        return;
    }
    {
        std::lock_guard lock(g_heldMutex);
        if (g_holding && g_heldCount < std::size(g_held)) {
            g_held[g_heldCount++] = p;
            return;
        }
    }
    std::free(p);
}

} // namespace

void operator delete(void* p) noexcept {
    release(p);
}

void operator delete(void* p, std::size_t) noexcept {
    release(p);
}

// The module's objects call this instead of pcsc-lite's.
extern "C" LONG SCardTransmit(SCARDHANDLE, const SCARD_IO_REQUEST*, LPCBYTE sendBuffer, DWORD sendLength,
                              SCARD_IO_REQUEST*, LPBYTE receiveBuffer, LPDWORD receiveLength) {
    record(sendBuffer, sendLength, "serialised command");
    if (*receiveLength < 2) {
        return SCARD_E_INSUFFICIENT_BUFFER;
    }
    receiveBuffer[0] = 0x90;
    receiveBuffer[1] = 0x00;
    *receiveLength = 2;
    return SCARD_S_SUCCESS;
}

TEST(CommandBufferWipe, Verify) {
    const auto pin = bytes("1234");
    expectWiped({pin}, [&] {
        auto card = std::make_shared<PassThroughCard>();
        SelectState state;
        EXPECT_EQ(verifyPin(card, state, 0x11, {0x3F, 0x00}, pin).statusWord(), 0x9000);
    });
}

TEST(CommandBufferWipe, ChangeReferenceData) {
    const auto oldPin = bytes("1234"), newPin = bytes("4321");
    expectWiped({oldPin, newPin}, [&] {
        std::shared_ptr<SCardConnection> card = std::make_shared<PassThroughCard>();
        SelectState state;
        changeReferenceData(card, state, 0x11, true, {0x3F, 0x00}, oldPin, newPin);
    });
}

TEST(CommandBufferWipe, VerifyThenResetRetryCounter) {
    const auto puk = bytes("12345678"), newPin = bytes("4321");
    expectWiped({puk, newPin}, [&] {
        std::shared_ptr<SCardConnection> card = std::make_shared<PassThroughCard>();
        SelectState state;
        initTokenOnCard(card, state, 0x83, puk, 0x11, true, {0x3F, 0x00},
                        std::optional<std::span<const std::uint8_t>>(newPin));
    });
}
