/*
 * Reports a failure by source place and message, with its text built on demand.
 */
#pragma once

#include <exception>
#include <string>

#include "sourcelocation.h"

// An internal inconsistency or malformed card data.
class InternalException : public std::exception {
public:
    InternalException(SourceLocation location, std::string message);
    ~InternalException() override;

    const char* what() const noexcept override;

private:
    // Mutable because the const what() fills it.
    mutable std::string cachedText;
    SourceLocation location;
    std::string message;
};
