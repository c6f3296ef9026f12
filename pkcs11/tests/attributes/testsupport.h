#pragma once

#include <cstdint>
#include <cstring>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/cryptoki.h"

namespace testsupport {

using Bytes = std::vector<std::uint8_t>;

// Runs f and returns the messages of the ERROR lines it wrote to standard error, without the
// logger's time and level prefix. Lines of other levels fail the test.
template <typename F>
std::vector<std::string> errorLines(F&& f) {
    testing::internal::CaptureStderr();
    f();
    const std::string out = testing::internal::GetCapturedStderr();
    static const std::regex line(R"(\[[^\]]+\] \[ERROR\] ([^\n]*)\n)");
    std::vector<std::string> messages;
    std::size_t consumed = 0;
    for (std::sregex_iterator it(out.begin(), out.end(), line), end; it != end; ++it) {
        EXPECT_EQ(static_cast<std::size_t>(it->position()), consumed) << "unexpected output: " << out;
        consumed = it->position() + it->length();
        messages.push_back((*it)[1]);
    }
    EXPECT_EQ(consumed, out.size()) << "unexpected output: " << out;
    return messages;
}

inline Bytes ulongBytes(CK_ULONG value) {
    Bytes bytes(sizeof value);
    std::memcpy(bytes.data(), &value, sizeof value);
    return bytes;
}

inline Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const auto& part : parts) {
        all.insert(all.end(), part.begin(), part.end());
    }
    return all;
}

inline Bytes textBytes(const std::string& text) {
    return Bytes(text.begin(), text.end());
}

// A name with the single common name "Test", DER-encoded.
inline const Bytes testName{0x30, 0x0f, 0x31, 0x0d, 0x30, 0x0b, 0x06, 0x03, 0x55,
                            0x04, 0x03, 0x0c, 0x04, 'T',  'e',  's',  't'};

inline CK_ATTRIBUTE entryOf(CK_ATTRIBUTE_TYPE type, Bytes& bytes) {
    return CK_ATTRIBUTE{type, bytes.data(), static_cast<CK_ULONG>(bytes.size())};
}

} // namespace testsupport
