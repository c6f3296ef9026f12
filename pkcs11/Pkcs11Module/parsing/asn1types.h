#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "core/Oid.h"
#include "parsing/asn1parsing.h"

// A PIN reference as a PKCS #15 password object stores it.
struct PasswordReference {
    std::uint8_t reference = 0; // the low seven bits
    bool local = false;         // bit 8: the PIN belongs to a DF, not to the card
};

// Which PIN to verify: its reference without the local bit, whether it is local to a DF, and the
// path from the master file of the DF that holds it.
struct AuthenticationParameters {
    std::uint8_t reference = 0;
    bool local = false;
    std::vector<std::uint8_t> path;

    AuthenticationParameters() = default;
    AuthenticationParameters(std::uint8_t reference, bool local, std::vector<std::uint8_t> path)
        : reference(reference), local(local), path(std::move(path)) {}

    // The parameters of a password object from its pwdReference, the local flag of its pwdFlags
    // and its path (absent: the master file).
    static AuthenticationParameters fromPassword(std::span<const std::uint8_t> pwdReference, bool localFlag,
                                                 const std::optional<std::vector<std::uint8_t>>& path);

    // The reference byte that VERIFY carries: 0x80 added for a PIN local to its application.
    std::uint8_t verifyReference() const {
        return static_cast<std::uint8_t>(reference | (local ? 0x80 : 0x00));
    }

    bool operator==(const AuthenticationParameters&) const = default;
};

PasswordReference parsePasswordReference(std::span<const std::uint8_t> bytes);

// The OBJECT IDENTIFIER held in an algorithm identifier's parameters (an EC key's curve).
Oid algorithmParameters(const AlgorithmIdentifier& identifier);

// Bytes folded big-endian into 32 bits (only the last four bytes count; no bytes give 0).
std::uint32_t bytesToUint(std::span<const std::uint8_t> bytes);
