/*
 * Turns the raw bytes kept by the parsers into values the module can use: a PIN reference with its
 * scope and path, a curve OID, and a 32-bit number. fromPassword builds on parsePasswordReference
 * and lets its exceptions through.
 */
#include "parsing/asn1types.h"

#include "core/internalexception.h"

PasswordReference parsePasswordReference(std::span<const std::uint8_t> bytes) {
    if (bytes.empty()) {
        throw InternalException(SOURCE_LOCATION, "Password identifier empty");
    }
    // Leading zero bytes are accepted, others are refused: 00 81 gives reference 1 with local set,
    // 01 81 throws. Writing i + 1 < size leaves the last byte out of the check.
    for (std::size_t i = 0; i + 1 < bytes.size(); ++i) {
        if (bytes[i] != 0x00) {
            throw InternalException(SOURCE_LOCATION, "Password identifier longer than expected");
        }
    }
    const std::uint8_t last = bytes.back();
    return {static_cast<std::uint8_t>(last & 0x7F), (last & 0x80) != 0};
}

AuthenticationParameters
AuthenticationParameters::fromPassword(std::span<const std::uint8_t> pwdReference, bool localFlag,
                                       const std::optional<std::vector<std::uint8_t>>& path) {
    const PasswordReference parsed = parsePasswordReference(pwdReference);
    // Either source can make the PIN local: bit 8 of the reference or the flag. Without a path, 3F
    // 00 selects the master file.
    return AuthenticationParameters(parsed.reference, parsed.local || localFlag,
                                    path ? *path : std::vector<std::uint8_t>{0x3F, 0x00});
}

Oid algorithmParameters(const AlgorithmIdentifier& identifier) {
    if (!identifier.parameters) {
        throw InternalException(SOURCE_LOCATION, "No parameters found");
    }
    const Bytes& encoded = *identifier.parameters;
    const std::uint8_t* pos = encoded.data();
    const TLVNode node = TLVNode::parse(pos, encoded.data() + encoded.size());
    return node.oid();
}

std::uint32_t bytesToUint(std::span<const std::uint8_t> bytes) {
    // For example, 01 00 gives 256, and 01 00 00 00 02 gives 2 because the first byte is shifted
    // out.
    std::uint32_t value = 0;
    for (const auto byte : bytes) {
        value = static_cast<std::uint32_t>(value << 8) | byte;
    }
    return value;
}
