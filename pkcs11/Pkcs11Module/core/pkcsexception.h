#pragma once

#include <exception>
#include <string>

#include "cryptoki.h"
#include "sourcelocation.h"

// A failure that has its own Cryptoki result code; the exported function returns rv().
class PkcsException : public std::exception {
public:
    PkcsException(SourceLocation location, CK_RV rv);
    PkcsException(SourceLocation location, CK_RV rv, std::string message);
    ~PkcsException() override;

    const char* what() const noexcept override;
    CK_RV rv() const noexcept { return resultCode; }

private:
    CK_RV resultCode;
    mutable std::string cachedText;
    SourceLocation location;
    std::string message;
};
