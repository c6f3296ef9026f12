/*
 * Declares the exception that keeps a PC/SC result code together with its throw location, so that
 * handlers can read code() or log what().
 */
#pragma once

#include <exception>
#include <string>

#include <winscard.h>

#include "sourcelocation.h"

// A failed PC/SC call.
class WinscException : public std::exception {
public:
    WinscException(SourceLocation location, LONG code);
    WinscException(SourceLocation location, LONG code, std::string message);
    ~WinscException() override;

    const char* what() const noexcept override;
    LONG code() const noexcept { return resultCode; }

private:
    LONG resultCode;
    // Mutable because the const what() hands it over as storage for the text.
    mutable std::string cachedText;
    SourceLocation location;
    std::string message;
};
