#include "keysize.h"

#include <bit>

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
