/*
 * Declares the records for a password entry and the functions that fill them.
 * parseAuthObjectRecord is the entry point; parsePasswordAttributes in turn uses
 * parsePasswordFlags for its first field. Optional members stay empty when the card leaves the
 * element out, while the plain members are required, except for pwdReference, which gets a
 * default.
 */
#pragma once

#include <ctime>
#include <optional>

#include "parsing/privatekeychoice.h"

// Password entries of the authentication-object directory (AODF).

struct PasswordFlags {
    // Declared in bit order, from bit 0 here to bit 15 at the end; parsePasswordFlags assigns them
    // by index.
    bool caseSensitive = false;
    bool local = false;
    bool changeDisabled = false;
    bool unblockDisabled = false;
    bool initialized = false;
    bool needsPadding = false;
    bool unblockingPassword = false;
    bool soPassword = false;
    bool disableAllowed = false;
    bool integrityProtected = false;
    bool confidentialityProtected = false;
    bool exchangeRefData = false;
    bool resetRetryCounter1 = false;
    bool resetRetryCounter2 = false;
    bool contextDependent = false;
    bool multiStepProtocol = false;
};

struct CommonAuthenticationObjectAttributes {
    std::optional<Bytes> authId;
    std::optional<Bytes> authReference;
    // Content bytes of an INTEGER that is encoded under context tag 80.
    std::optional<Bytes> seIdentifier;
};

struct PasswordAttributes {
    PasswordFlags pwdFlags;
    Bytes pwdType;
    // The lengths are INTEGER content bytes, not numbers, so they need converting before
    // arithmetic.
    Bytes minLength;
    Bytes storedLength;
    std::optional<Bytes> maxLength;
    Bytes pwdReference; // after a parse: the single byte 00 when the card gives none
    std::optional<Bytes> padChar;
    std::optional<std::tm> lastPasswordChange;
    std::optional<Path> path; // absent: the master file
};

using AuthObjectRecord = CIO<CommonAuthenticationObjectAttributes, PasswordAttributes, 0x05>;

void parseAuthObjectRecord(const TLVNode& node, AuthObjectRecord& out);
void parseCommonAuthenticationObjectAttributes(const TLVNode& node,
                                               CommonAuthenticationObjectAttributes& out);
void parsePasswordAttributes(const TLVNode& node, PasswordAttributes& out);
void parsePasswordFlags(const TLVNode& node, PasswordFlags& out);
