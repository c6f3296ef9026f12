// Storage that held a PIN is wiped before it is given back. The test program replaces the global
// allocation functions: while a check is armed, every block given back is searched for the secret
// before it is released, so a copy that the code frees unwiped is seen at the moment it is freed.
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <new>
#include <span>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "apdus/apdus.h"
#include "apdus/cardmodel.h"
#include "defaultpins.h"

namespace {

constexpr std::size_t maxSecrets = 4;
char secrets[maxSecrets][32];
std::size_t secretCount = 0;
std::atomic<bool> armed{false};
std::atomic<int> unwipedBlocks{0};

void inspect(void* block) {
    if (block == nullptr || !armed.load()) {
        return;
    }
    const auto* bytes = static_cast<const char*>(block);
    const std::size_t size = malloc_usable_size(block);
    for (std::size_t s = 0; s < secretCount; ++s) {
        const std::size_t length = std::strlen(secrets[s]);
        if (std::search(bytes, bytes + size, secrets[s], secrets[s] + length) != bytes + size) {
            ++unwipedBlocks;
        }
    }
}

// Arms the check for the given secrets for its lifetime; unwiped() counts the blocks freed with a
// secret still in them.
class FreedStorageCheck {
public:
    // The values are copied into static storage, so that the check itself frees no copy of them.
    explicit FreedStorageCheck(std::initializer_list<const char*> values) {
        secretCount = 0;
        for (const char* value : values) {
            if (secretCount < maxSecrets) {
                std::snprintf(secrets[secretCount++], sizeof secrets[0], "%s", value);
            }
        }
        unwipedBlocks = 0;
        armed = true;
    }
    ~FreedStorageCheck() { armed = false; }
    int unwiped() const { return unwipedBlocks.load(); }
};

} // namespace

void* operator new(std::size_t size) {
    if (void* block = std::malloc(size == 0 ? 1 : size)) {
        return block;
    }
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) {
    return operator new(size);
}
void operator delete(void* block) noexcept {
    inspect(block);
    std::free(block);
}
void operator delete[](void* block) noexcept {
    operator delete(block);
}
void operator delete(void* block, std::size_t) noexcept {
    operator delete(block);
}
void operator delete[](void* block, std::size_t) noexcept {
    operator delete(block);
}

namespace {

// The VERIFY command of every card model: the PIN (padded to 12 bytes on the MultiApp cards) is
// built where it stays, and the command and its serialised form leave nothing behind.
TEST(FreedStorage, VerifyCommandLeavesNoPinCopy) {
    for (const CardModel model :
         {CardModelUnknown, CardModelThalesMultiAppV50, CardModelGemaltoMultiAppV30}) {
        for (const char* pin : {"8642", "864297", "86429731"}) {
            const std::size_t length = std::strlen(pin);
            FreedStorageCheck check({pin});
            {
                const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(pin), length);
                CommandApdu command = verifyApdu(0x11, bytes, model);
                const SecureBytes serialized = command.serialize();
                ASSERT_EQ(serialized.size(), 5 + command.data.size());
            }
            EXPECT_EQ(check.unwiped(), 0) << "model " << model << ", PIN length " << length;
        }
    }
}

// A command with data and Le serialises without moving its data.
TEST(FreedStorage, SerialisedCommandWithLeLeavesNoCopy) {
    const char pin[] = "97318642";
    FreedStorageCheck check({pin});
    {
        CommandApdu command(0x00, 0x20, 0x00, 0x81, SecureBytes(pin, pin + 8), true, 0);
        const SecureBytes serialized = command.serialize();
        ASSERT_EQ(serialized.size(), 4u + 1 + 8 + 1);
    }
    EXPECT_EQ(check.unwiped(), 0);
}

// Reading the default PINs leaves none of them in freed storage (the file's buffer included).
TEST(FreedStorage, DefaultPinConfigurationLeavesNoCopy) {
    const auto path = std::filesystem::temp_directory_path() / ("velmora-wiping-" + std::to_string(getpid()));
    // Long lines around the values, so that buffers of every size hold them.
    std::ofstream(path) << "# default PINs of this installation" << std::string(300, '#') << "\n"
                        << "DefaultPin8=73195286\nDefaultPin6=731952\nDefaultPin4=7319\n"
                        << std::string(5000, '#') << "\n";
    setenv("VELMORA_PKCS11_CONFIG", path.c_str(), 1);
    {
        FreedStorageCheck check({"73195286", "731952", "DefaultPin4=7319"});
        {
            const DefaultPins pins;
            EXPECT_EQ(pins.eightDigits(), "73195286");
            EXPECT_EQ(pins.forPinNumber(0x15), "731952");
            EXPECT_EQ(pins.fourDigits(), "7319");
        }
        EXPECT_EQ(check.unwiped(), 0);
    }
    unsetenv("VELMORA_PKCS11_CONFIG");
    std::filesystem::remove(path);
}

} // namespace
