/*
 * Converts big-endian numbers and elliptic-curve data into the forms used for key attributes.
 */
#include "keysize.h"

#include <bit>

// Leading zero bytes do not count, and an empty or all-zero number has length 0. For 01 00 01 it
// is 3 * 8 - 7 = 17.
CK_ULONG bitLengthOf(std::span<const CK_BYTE> number) noexcept {
    std::size_t first = 0;
    while (first < number.size() && number[first] == 0) {
        ++first;
    }
    if (first == number.size()) {
        return 0;
    }
    const auto remaining = number.size() - first;
    return static_cast<CK_ULONG>(remaining * 8 - std::countl_zero(number[first]));
}

std::vector<CK_BYTE> withoutLeadingZeros(std::span<const CK_BYTE> number) {
    std::size_t first = 0;
    // Stopping before the last byte keeps zero as one byte: 00 00 becomes 00. Empty input stays
    // empty.
    while (first + 1 < number.size() && number[first] == 0) {
        ++first;
    }
    return std::vector<CK_BYTE>(number.begin() + static_cast<std::ptrdiff_t>(first), number.end());
}

std::vector<CK_BYTE> ecParametersOf(const std::optional<std::vector<CK_BYTE>>& parameters) {
    // Only a value of at least two bytes that starts with 0x06, the DER tag of an object
    // identifier, is passed on; otherwise the result is empty.
    if (!parameters || parameters->size() < 2 || (*parameters)[0] != 0x06) {
        return {};
    }
    return *parameters;
}

// Wraps the point as a DER OCTET STRING. 65 bytes get the header 04 41, 133 bytes get 04 81 85.
std::vector<CK_BYTE> ecPointOctetString(std::span<const CK_BYTE> point) {
    std::vector<CK_BYTE> encoded{0x04};
    const std::size_t length = point.size();
    if (length < 0x80) {
        encoded.push_back(static_cast<CK_BYTE>(length));
    } else {
        std::vector<CK_BYTE> lengthBytes;
        for (std::size_t rest = length; rest > 0; rest >>= 8) {
            // Inserting at the front puts the highest byte first: 300 gives 01 2C, announced by
            // 82.
            lengthBytes.insert(lengthBytes.begin(), static_cast<CK_BYTE>(rest & 0xFF));
        }
        encoded.push_back(static_cast<CK_BYTE>(0x80 | lengthBytes.size()));
        encoded.insert(encoded.end(), lengthBytes.begin(), lengthBytes.end());
    }
    encoded.insert(encoded.end(), point.begin(), point.end());
    return encoded;
}
