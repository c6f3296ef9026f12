#pragma once

#include <array>
#include <cstddef>
#include <string_view>

// A string literal usable as a template argument: the characters and the terminating NUL, so N is
// the text's length plus one ("CKA_CLASS" gives N = 10).
template <std::size_t N>
struct CompileTimeString {
    static_assert(N >= 1, "a compile-time string holds at least its terminating NUL");

    constexpr CompileTimeString(const char (&text)[N]) {
        for (std::size_t i = 0; i < N; ++i) {
            chars[i] = text[i];
        }
    }

    // The text without its terminating NUL.
    constexpr std::string_view view() const noexcept { return std::string_view(chars.data(), N - 1); }

    std::array<char, N> chars{};
};
