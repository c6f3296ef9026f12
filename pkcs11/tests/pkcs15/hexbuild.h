/*
 * Turns spaced hex text into bytes, wraps bytes in TLV elements and parses the result into the
 * tree that the tests hand to the record parsers. Nested tlv calls are built from the inside out
 * and compute their lengths, so only lengths written inside hex literals have to be kept right by
 * hand. Two further helpers turn an exception or stderr output into a string to compare.
 */
#pragma once

// Small builders for DER test data: hex text and TLV elements.

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "parsing/tlvhelpers.h"

namespace testdata {

// Characters other than hex digits are skipped, even between the two digits of a byte, and an
// unpaired last digit is dropped: "4 5 0" gives the single byte 45.
inline Bytes hex(const std::string& text) {
    Bytes out;
    int high = -1;
    for (const char c : text) {
        int v;
        if (c >= '0' && c <= '9') {
            v = c - '0';
        } else if (c >= 'a' && c <= 'f') {
            v = c - 'a' + 10;
        } else if (c >= 'A' && c <= 'F') {
            v = c - 'A' + 10;
        } else {
            continue;
        }
        if (high < 0) {
            high = v;
        } else {
            out.push_back(static_cast<std::uint8_t>(high << 4 | v));
            high = -1;
        }
    }
    return out;
}

inline Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const auto& part : parts) {
        all.insert(all.end(), part.begin(), part.end());
    }
    return all;
}

// One element with the given tag bytes around the concatenated contents.
inline Bytes tlv(const std::string& tagHex, std::initializer_list<Bytes> contents) {
    const Bytes content = cat(contents);
    Bytes out = hex(tagHex);
    const Bytes length = encodeTlvLength(content.size());
    out.insert(out.end(), length.begin(), length.end());
    out.insert(out.end(), content.begin(), content.end());
    return out;
}

inline Bytes text(const std::string& s) {
    return Bytes(s.begin(), s.end());
}

inline TLVNode parseRoot(const Bytes& bytes) {
    const std::uint8_t* pos = bytes.data();
    return TLVNode::parse(pos, bytes.data() + bytes.size());
}

// The exception text of f, or "no exception".
inline std::string errorOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "no exception";
}

template <typename F>
std::string captureStderr(F&& f) {
    testing::internal::CaptureStderr();
    try {
        f();
    } catch (...) {
        // Ends the capture before rethrowing, because gtest permits one stderr capture at a time
        // and the next one would abort.
        testing::internal::GetCapturedStderr();
        throw;
    }
    return testing::internal::GetCapturedStderr();
}

} // namespace testdata
