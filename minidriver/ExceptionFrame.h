// The one frame around every function the host calls (the exports and every function of the
// CARD_DATA function table): an exception that leaves a card function becomes a status code and
// one console line, never an exception across the host's stack.
#pragma once

#include "platform/WinTypes.h"

#include <algorithm>
#include <cstddef>
#include <exception>
#include <type_traits>

// A function's name as a template argument, for the frame's log line.
template <std::size_t N>
struct FrameName {
    constexpr FrameName(const char (&text)[N]) { std::copy_n(text, N, value); }
    char value[N];
};

// What the frame returns for an exception: SCARD_E_NO_MEMORY for std::bad_alloc,
// SCARD_E_UNEXPECTED for anything else, and writes one ERROR line naming the function. Logging
// itself may fail when memory is short; that failure is dropped so the status still reaches the
// host.
DWORD EscapedExceptionStatus(const char* function, std::exception_ptr exception) noexcept;

template <auto Function, FrameName Name>
struct ExceptionFrame;

template <typename Result, typename... Args, Result (*Function)(Args...), FrameName Name>
struct ExceptionFrame<Function, Name> {
    static Result Call(Args... args) noexcept {
        try {
            return Function(args...);
        } catch (...) {
            const DWORD status = EscapedExceptionStatus(Name.value, std::current_exception());
            if constexpr (std::is_same_v<Result, DWORD>) {
                return status;
            } else {
                // DllMain (BOOL) only logs: a line it could not write does not fail the attach.
                static_assert(std::is_same_v<Result, BOOL>);
                return TRUE;
            }
        }
    }
};

// The framed form of a card function: FRAMED(CardReadFile) has CardReadFile's signature.
#define FRAMED(function) (&ExceptionFrame<&function, FrameName{#function}>::Call)
