#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "apdus/cardmodel.h"
#include "core/securebuffer.h"

// One ISO 7816-4 command in short form. The data field wipes itself (VERIFY carries the PIN in it).
struct CommandApdu {
    std::uint8_t cla = 0;
    std::uint8_t ins = 0;
    std::uint8_t p1 = 0;
    std::uint8_t p2 = 0;
    std::uint8_t lc = 0;
    SecureBytes data;
    std::uint8_t le = 0;
    bool hasLe = false;

    CommandApdu() = default;
    CommandApdu(std::uint8_t cla, std::uint8_t ins, std::uint8_t p1, std::uint8_t p2, SecureBytes data,
                bool hasLe = false, std::uint8_t le = 0);

    // Header, then Lc and the data when there is data, then Le when there is one (in storage that
    // wipes itself, as the data may be a PIN).
    SecureBytes serialize() const;
};

// One answer: the data and the two status bytes.
struct ResponseApdu {
    std::uint8_t sw1 = 0;
    std::uint8_t sw2 = 0;
    std::vector<std::uint8_t> data;

    std::uint16_t statusWord() const { return static_cast<std::uint16_t>(sw1 << 8 | sw2); }
};

enum class ApduStatus : std::uint16_t {
    Ok = 0x9000,
    IncorrectLength = 0x6700,
    PinBlocked = 0x6983,
    NoTriesOrUses = 0x6984,
    AttemptsRemainingMask = 0x63C0,
};

// Template kinds of MANAGE SECURITY ENVIRONMENT SET.
enum MseTemplate : int {
    MseHashTemplate = 0,
    MseSignatureTemplate = 1,
    MseConfidentialityTemplate = 2,
};

CommandApdu selectFileApdu(std::uint8_t p1, std::uint8_t p2, const std::vector<std::uint8_t>& fileId);
CommandApdu selectPkcs15AidApdu();
CommandApdu selectMfApdu();
CommandApdu selectDfApdu(const std::vector<std::uint8_t>& df, bool byName);
CommandApdu selectDf5016Apdu();
CommandApdu selectDf4403Apdu();
CommandApdu readBinaryApdu(unsigned count, unsigned offset);
CommandApdu verifyApdu(std::uint8_t reference, std::span<const std::uint8_t> pin, CardModel model);
CommandApdu mseSetApdu(int templateKind, const std::vector<std::uint8_t>& algorithmReference,
                       const std::vector<std::uint8_t>& keyReference);
CommandApdu psoHashApdu(std::uint32_t unused, const std::vector<std::uint8_t>& hash);
CommandApdu psoComputeSignatureApdu(std::uint8_t algorithmReference, const std::vector<std::uint8_t>& data);
// The next part of a (possibly chained) PSO DECIPHER; advances position past it.
CommandApdu psoDecipherApdu(const std::vector<std::uint8_t>& data, std::size_t& position);
CommandApdu getResponseApdu(std::uint8_t le);
CommandApdu getDataApdu(const std::vector<std::uint8_t>& tagList, CardModel model);

ResponseApdu parseResponseApdu(std::span<const std::uint8_t> received);

// The card's algorithm reference for a hash (module numbering) and a key type (1 RSA, 2 EC).
std::uint8_t algorithmReference(std::uint32_t hash, std::uint32_t keyType);

// Returns when SW1 is 61 or the status word is 90 00; throws ApduResponseException otherwise.
void checkResponse(const ResponseApdu& response);

bool statusWordEquals(std::uint16_t a, std::uint16_t b);
std::uint16_t statusWordAnd(std::uint16_t statusWord, std::uint16_t mask);
inline bool statusWordEquals(std::uint16_t a, ApduStatus b) {
    return statusWordEquals(a, static_cast<std::uint16_t>(b));
}
inline std::uint16_t statusWordAnd(std::uint16_t statusWord, ApduStatus mask) {
    return statusWordAnd(statusWord, static_cast<std::uint16_t>(mask));
}
std::string statusWordName(std::uint16_t statusWord);
