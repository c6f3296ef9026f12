/*
 * Builds short command APDUs and turns them into bytes. The Make functions fill an ApduCommand
 * through MakeCommand, which leaves the class byte at 0, and Serialize lays it out for sending.
 */
#include "ApduCommand.h"

#include "common/Logger.h"

#include <fmt/format.h>

namespace {

ApduCommand MakeCommand(BYTE ins, BYTE p1, BYTE p2, Bytes data, std::optional<BYTE> le) {
    ApduCommand command;
    command.ins = ins;
    command.p1 = p1;
    command.p2 = p2;
    // Keeps the low byte only, so 256 data bytes give 0; Serialize goes by data.size() and is not
    // misled.
    command.lc = static_cast<BYTE>(data.size() & 0xFF);
    command.data = std::move(data);
    command.le = le;
    return command;
}

const Bytes Pkcs15ApplicationId = {0xA0, 0x00, 0x00, 0x00, 0x63, 0x50, 0x4B, 0x43, 0x53, 0x2D, 0x31, 0x35};

} // namespace

Bytes ApduCommand::Serialize() const {
    const std::size_t n = data.size();
    if (n > SINGLE_APDU_DATAFIELD_MAX_SIZE) {
        // Sending the header alone would give the card a different command; refuse instead.
        ConsoleLogError(
            fmt::format("Apdu data size too big {} > SINGLE_APDU_DATAFIELD_MAX_SIZE to fit single "
                        "command, possibly chaining required, if APDU supports it (CLA=10h)!",
                        n));
        return {};
    }
    Bytes bytes;
    bytes.reserve(4 + 1 + n + 1);
    bytes.push_back(cla);
    bytes.push_back(ins);
    bytes.push_back(p1);
    bytes.push_back(p2);
    // Without data the Lc byte is left out altogether: MakeReadBinaryApdu(0x01, 0x00, 0x80)
    // becomes 00 B0 01 00 80. An Le of 00 asks for up to 256 bytes.
    if (n > 0) {
        bytes.push_back(static_cast<BYTE>(n));
        bytes.insert(bytes.end(), data.begin(), data.end());
    }
    if (le.has_value()) {
        bytes.push_back(*le);
    }
    return bytes;
}

ApduCommand MakeSelectApdu(BYTE p1, BYTE p2, const Bytes& data) {
    return MakeCommand(0xA4, p1, p2, data, 0x00);
}

ApduCommand MakeSelectPkcs15ApplicationApdu() {
    return MakeCommand(0xA4, 0x04, 0x00, Pkcs15ApplicationId, 0x00);
}

ApduCommand MakeGetResponseApdu(BYTE le) {
    return MakeCommand(0xC0, 0x00, 0x00, {}, le);
}

ApduCommand MakeReadBinaryApdu(BYTE p1, BYTE p2, BYTE le) {
    return MakeCommand(0xB0, p1, p2, {}, le);
}

// The two algorithm halves are combined bit by bit: 0x40 and 0x02 give 0x42. Each data object is
// tag, length 1 and value.
ApduCommand MakeMseSetApdu(BYTE algorithmBitsA, BYTE algorithmBitsB, BYTE keyReference) {
    const auto algorithm = static_cast<BYTE>(algorithmBitsA | algorithmBitsB);
    return MakeCommand(0x22, 0x41, 0xB6, {0x84, 0x01, keyReference, 0x80, 0x01, algorithm}, 0x00);
}

// The length is a single byte, so the hash must stay below 128 bytes. A 32-byte hash gives 34 data
// bytes starting 90 20.
ApduCommand MakePsoHashApdu(const Bytes& hash) {
    Bytes data;
    data.reserve(hash.size() + 2);
    data.push_back(0x90);
    data.push_back(static_cast<BYTE>(hash.size()));
    data.insert(data.end(), hash.begin(), hash.end());
    return MakeCommand(0x2A, 0x90, 0xA0, std::move(data), 0x00);
}

ApduCommand MakePsoComputeSignatureApdu(const Bytes& data) {
    return MakeCommand(0x2A, 0x9E, 0x9A, data, 0x00);
}
