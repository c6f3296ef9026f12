#pragma once

// Shared by the harnesses of the PKCS #15 record parsers: the parse of one input and a walk over
// the record after the tree and the input copy are gone, so that a record holding a view into
// freed bytes shows up under the address sanitizer.

#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <vector>

#include "parsing/tlvhelpers.h"

namespace pkcs15fuzz {

// Parses the input's first element and hands it to parse(node, record); returns the record when
// that succeeded. The tree and the input copy are destroyed before the return.
template <typename Record, typename Parse>
std::optional<Record> parseFirst(const std::uint8_t* data, std::size_t size, Parse&& parse) {
    auto copy = std::make_unique<std::vector<std::uint8_t>>(data, data + size);
    try {
        const std::uint8_t* pos = copy->data();
        auto tree = std::make_unique<TLVNode>(TLVNode::parse(pos, copy->data() + copy->size()));
        Record record{};
        parse(*tree, record);
        return record;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// Touches every byte of a byte string so that the sanitizer checks it.
inline std::size_t touch(const std::vector<std::uint8_t>& bytes) {
    std::size_t sum = 0;
    for (const auto b : bytes) {
        sum += b;
    }
    return sum;
}

template <typename T>
std::size_t touch(const std::optional<T>& value) {
    return value ? touch(*value) : 0;
}

} // namespace pkcs15fuzz
