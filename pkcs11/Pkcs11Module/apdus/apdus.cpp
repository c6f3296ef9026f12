/*
 * Builds the commands sent to the card and takes its answers apart, without any card traffic of
 * its own. Each builder fills a CommandApdu, and serialize turns it into the bytes to send. The
 * received bytes go through parseResponseApdu and then checkResponse, which throws on an error
 * status. The algorithm reference links the signing steps: algorithmReference derives it,
 * mseSetApdu puts it into the security environment, and psoComputeSignatureApdu uses it to check
 * the input size.
 */
#include "apdus/apdus.h"

#include <string.h>

#include <algorithm>

#include <fmt/format.h>

#include "core/apduresponseexception.h"
#include "core/internalexception.h"
#include "core/logging.h"
#include "core/pkcsexception.h"
#include "parsing/tlvhelpers.h"

namespace {

// The most that the single Lc byte of a short command can express.
constexpr std::size_t maxDataLength = 255;
constexpr std::size_t multiAppPinLength = 12;

std::uint8_t lengthByte(const SecureBytes& data) {
    return static_cast<std::uint8_t>(data.size() & 0xFF);
}

} // namespace

// The order of the members matters: lc is declared before data, so it is computed from the
// parameter before that is moved from. It is a record for readers of the struct, as serialize
// works from the data size.
CommandApdu::CommandApdu(std::uint8_t cla, std::uint8_t ins, std::uint8_t p1, std::uint8_t p2,
                         SecureBytes data, bool hasLe, std::uint8_t le)
    : cla(cla), ins(ins), p1(p1), p2(p2), lc(lengthByte(data)), data(std::move(data)), le(le), hasLe(hasLe) {}

SecureBytes CommandApdu::serialize() const {
    // Reserved at its final size, so that the data is copied once.
    SecureBytes bytes;
    // Two data bytes without Le take 4 + 1 + 2 = 7 bytes; a read without data takes 4 + 1 = 5.
    // Without data the Lc byte is left out altogether, since a 00 there would be read as Le.
    bytes.reserve(4 + (data.empty() ? 0 : 1 + data.size()) + (hasLe ? 1 : 0));
    bytes.assign({cla, ins, p1, p2});
    if (!data.empty()) {
        bytes.push_back(static_cast<std::uint8_t>(data.size()));
        bytes.insert(bytes.end(), data.begin(), data.end());
    }
    if (hasLe) {
        bytes.push_back(le);
    }
    return bytes;
}

CommandApdu selectFileApdu(std::uint8_t p1, std::uint8_t p2, const std::vector<std::uint8_t>& fileId) {
    return CommandApdu(0x00, 0xA4, p1, p2, fileId);
}

// P1 04 selects by application name, and P2 0C asks the card to return no file control
// information.
CommandApdu selectPkcs15AidApdu() {
    return CommandApdu(0x00, 0xA4, 0x04, 0x0C,
                       {0xA0, 0x00, 0x00, 0x00, 0x63, 0x50, 0x4B, 0x43, 0x53, 0x2D, 0x31, 0x35});
}

CommandApdu selectMfApdu() {
    return CommandApdu(0x00, 0xA4, 0x00, 0x0C, {0x3F, 0x00});
}

// By name, df is an application identifier. Otherwise P1 01 looks for a child of the current
// directory, so the parent must be selected first.
CommandApdu selectDfApdu(const std::vector<std::uint8_t>& df, bool byName) {
    return CommandApdu(0x00, 0xA4, byName ? 0x04 : 0x01, 0x0C, df);
}

CommandApdu selectDf5016Apdu() {
    return CommandApdu(0x00, 0xA4, 0x01, 0x0C, {0x50, 0x16});
}

CommandApdu selectDf4403Apdu() {
    return CommandApdu(0x00, 0xA4, 0x01, 0x0C, {0x44, 0x03});
}

// The offset is split over P1 and P2: 0x0123 becomes 01 and 23. It has to stay within 15 bits,
// because a set top bit in P1 means a short file identifier instead. A count of 0 becomes Le 00,
// which asks for up to 256 bytes.
CommandApdu readBinaryApdu(unsigned count, unsigned offset) {
    if (offset > 0x7FFF) {
        throw InternalException(SOURCE_LOCATION, "readBinaryApdu offset too large");
    }
    if (count > 0xE7) {
        throw InternalException(
            SOURCE_LOCATION, "Read Binary APDU: Attempted to read more than 0xE7 bytes, but this is not yet "
                             "supported.");
    }
    return CommandApdu(0x00, 0xB0, static_cast<std::uint8_t>(offset >> 8),
                       static_cast<std::uint8_t>(offset & 0xFF), {}, true, static_cast<std::uint8_t>(count));
}

CommandApdu verifyApdu(std::uint8_t reference, std::span<const std::uint8_t> pin, CardModel model) {
    logMessage<LogLevel::DEBUG>("Verify SDO {}", static_cast<unsigned>(reference));
    // The PIN must fit into the command: 12 bytes on the MultiApp cards (which take it padded to
    // that length), one short data field on the others.
    const std::size_t limit = isMultiApp(model) ? multiAppPinLength : maxDataLength;
    // Checked before the data is built, so a PIN that is too long costs no try on the card, and
    // the resize below can pad but never cut.
    if (pin.size() > limit) {
        throw PkcsException(SOURCE_LOCATION, CKR_PIN_LEN_RANGE);
    }
    // The padded PIN is built in its final storage, which wipes itself.
    SecureBytes data;
    // Reserving the final size keeps the padding from moving the PIN to new storage.
    data.reserve(isMultiApp(model) ? multiAppPinLength : pin.size());
    data.assign(pin.begin(), pin.end());
    if (isMultiApp(model)) {
        data.resize(multiAppPinLength, 0x00);
    }
    return CommandApdu(0x00, 0x20, 0x00, reference, std::move(data));
}

// P2 names the template to set: B6 for signatures, B8 for confidentiality, and AA for hashing and
// for any other kind. Data object 80 with the algorithm comes first, then 84 with the key, which
// the hash template goes without.
CommandApdu mseSetApdu(int templateKind, const std::vector<std::uint8_t>& algorithmReference,
                       const std::vector<std::uint8_t>& keyReference) {
    std::uint8_t p2 = 0xAA;
    if (templateKind == MseSignatureTemplate) {
        p2 = 0xB6;
    } else if (templateKind == MseConfidentialityTemplate) {
        p2 = 0xB8;
    }
    std::vector<std::uint8_t> data = TLVNode({0x80}, algorithmReference).buildEncoding();
    if (templateKind != MseHashTemplate) {
        const auto key = TLVNode({0x84}, keyReference).buildEncoding();
        data.insert(data.end(), key.begin(), key.end());
    }
    logMessage<LogLevel::DEBUG>("MSE encoding: {}", bytesToHex(data));
    return CommandApdu(0x00, 0x22, 0x41, p2, std::move(data));
}

// Hands the card a digest that is already computed, wrapped in data object 90.
CommandApdu psoHashApdu(std::uint32_t /*unused*/, const std::vector<std::uint8_t>& hash) {
    return CommandApdu(0x00, 0x2A, 0x90, 0xA0, TLVNode({0x90}, hash).buildEncoding());
}

// Empty data skips the size check and leaves a command with just Le, for a digest the card already
// holds. Otherwise the size must suit the reference: 0x42, which algorithmReference gives for hash
// 2 and key type 1, takes exactly 32 bytes. Le 00 accepts a signature of up to 256 bytes.
CommandApdu psoComputeSignatureApdu(std::uint8_t algorithmReference, const std::vector<std::uint8_t>& data) {
    if (!data.empty()) {
        std::size_t low = 0;
        std::size_t high = 0;
        switch (algorithmReference) {
        case 0x01:
        case 0x02:
            low = 1;
            high = 36;
            break;
        case 0x03:
            low = 16;
            high = 36;
            break;
        case 0x11:
        case 0x12:
        case 0x14:
            low = high = 20;
            break;
        case 0x32:
        case 0x41:
        case 0x42:
        case 0x44:
            low = high = 32;
            break;
        case 0x52:
            low = high = 48;
            break;
        case 0x62:
        case 0x64:
            low = high = 64;
            break;
        case 0x04:
            // ECDSA over a digest computed outside the card: SHA-1 up to SHA-384.
            low = 20;
            high = 48;
            break;
        // Both limits stay 0 for a reference not listed above, so non-empty data is refused.
        default:
            break;
        }
        if (data.size() < low || data.size() > high) {
            throw InternalException(
                SOURCE_LOCATION,
                fmt::format("Invalid size of data to sign, {} not in [{}, {}]", data.size(), low, high));
        }
    }
    return CommandApdu(0x00, 0x2A, 0x9E, 0x9A, data, true, 0x00);
}

// CLA 10 announces that more parts follow, and 00 marks the last. With 256 bytes, the first call
// sends 255 under CLA 10 and moves position to 255; the second sends 1 byte under CLA 00 and moves
// it to 256. A position at or past the end gives an empty part and is set to the data size.
CommandApdu psoDecipherApdu(const std::vector<std::uint8_t>& data, std::size_t& position) {
    const std::size_t remaining = position < data.size() ? data.size() - position : 0;
    const std::uint8_t cla = remaining < 256 ? 0x00 : 0x10;
    const std::size_t count = std::min(remaining, maxDataLength);
    const auto begin = data.begin() + static_cast<std::ptrdiff_t>(data.size() - remaining);
    std::vector<std::uint8_t> part(begin, begin + static_cast<std::ptrdiff_t>(count));
    position = data.size() - remaining + count;
    return CommandApdu(cla, 0x2A, 0x80, 0x86, std::move(part));
}

// After SW1 61, SW2 tells how many bytes are waiting, which is the value le takes here.
CommandApdu getResponseApdu(std::uint8_t le) {
    return CommandApdu(0x00, 0xC0, 0x00, 0x00, {}, true, le);
}

CommandApdu getDataApdu(const std::vector<std::uint8_t>& tagList, CardModel model) {
    return CommandApdu(0x00, 0xCB, isMultiApp(model) ? 0x00 : 0x3F, 0xFF, tagList);
}

// The status is the last two bytes, so 01 02 90 00 gives the data 01 02 and the status word 9000.
// A bare status leaves the data empty. An error status is no failure here; checkResponse judges
// it.
ResponseApdu parseResponseApdu(std::span<const std::uint8_t> received) {
    if (received.size() < 2) {
        throw InternalException(SOURCE_LOCATION, "APDU response contained less than 2 bytes");
    }
    ResponseApdu response;
    response.sw1 = received[received.size() - 2];
    response.sw2 = received[received.size() - 1];
    response.data.assign(received.begin(), received.end() - 2);
    return response;
}

// The high half comes from the hash and the low half from the key type: hash 2 with key type 2
// gives 0x40 | 0x04 = 0x44. An unlisted hash leaves the high half 0, so key type 1 gives 0x02.
std::uint8_t algorithmReference(std::uint32_t hash, std::uint32_t keyType) {
    std::uint8_t base = 0x00;
    switch (hash) {
    case 1:
        base = 0x10;
        break;
    case 2:
        base = 0x40;
        break;
    case 3:
        base = 0x60;
        break;
    default:
        break;
    }
    if (keyType == 1) {
        return base | 0x02;
    }
    if (keyType == 2) {
        return base | 0x04;
    }
    return base;
}

void checkResponse(const ResponseApdu& response) {
    // With 61 the command has succeeded and data is waiting, so any SW2 passes.
    if (response.sw1 == 0x61 || (response.sw1 == 0x90 && response.sw2 == 0x00)) {
        return;
    }
    throw ApduResponseException(SOURCE_LOCATION, response.statusWord());
}

bool statusWordEquals(std::uint16_t a, std::uint16_t b) {
    return a == b;
}

// Masking with AttemptsRemainingMask turns 63C2 into 63C0, so the answer can be recognised
// whatever the count.
std::uint16_t statusWordAnd(std::uint16_t statusWord, std::uint16_t mask) {
    return static_cast<std::uint16_t>(statusWord & mask);
}

std::string statusWordName(std::uint16_t statusWord) {
    if ((statusWord & 0x63C0) == 0x63C0) {
        // 0x9C3F is the complement of 0x63C0, so it leaves the counter: 63C2 gives 2.
        return fmt::format("Pin note verified, {} attempts remain", statusWord & 0x9C3F);
    }
    switch (statusWord) {
    case 0x9000:
        return "Ok";
    case 0x6700:
        return "IncorrectLength";
    case 0x6983:
        return "PinBlocked";
    case 0x6984:
        return "NoTriesOrUses";
    default:
        return fmt::format("Unknown APDU response: {:x}", statusWord);
    }
}
