/*
 * Reads password entries into AuthObjectRecord, with one parser for the common authentication
 * attributes and one for the password attributes. Both walk a SEQUENCE in encoding order and tell
 * optional fields apart by tag. A missing required field throws, whereas an optional one that is
 * absent or unreadable is logged and left empty with the cursor unmoved.
 */
#include "parsing/authobjectrecord.h"

void parseAuthObjectRecord(const TLVNode& node, AuthObjectRecord& out) {
    // The two readers match the first two type arguments of AuthObjectRecord, so changing either
    // type means changing its reader here.
    parseCIO(node, out, parseCommonAuthenticationObjectAttributes, parsePasswordAttributes);
}

void parseCommonAuthenticationObjectAttributes(const TLVNode& node,
                                               CommonAuthenticationObjectAttributes& out) {
    logDebug("Parse CommonAuthenticationObjectAttributes");
    const auto& children = expectSequence(node);
    auto pos = children.begin();
    const auto end = children.end();
    readOptional(pos, end, out.authId, 0x04, readOctetString);
    readOptional(pos, end, out.authReference, 0x02, readInteger);
    // The context tag 80 does not reveal the value's type, so the node is reparsed as an INTEGER
    // (02) before its content is taken.
    readOptional(pos, end, out.seIdentifier, 0x80, [](const TLVNode& n, Bytes& b) {
        readImplicit(n, 0x80, 0x02, b, [](const TLVNode& r) { return expectInteger(r); });
    });
    logDebug("Parsed CommonAuthenticationObjectAttributes");
}

void parsePasswordAttributes(const TLVNode& node, PasswordAttributes& out) {
    logDebug("Parse PasswordAttributes");
    const auto& children = expectSequence(node);
    auto pos = children.begin();
    const auto end = children.end();
    readNext(pos, end, out.pwdFlags, parsePasswordFlags);
    readNext(pos, end, out.pwdType, [](const TLVNode& n, Bytes& b) { b = expectEnumerated(n); });
    readNext(pos, end, out.minLength, readInteger);
    readNext(pos, end, out.storedLength, readInteger);
    readOptional(pos, end, out.maxLength, 0x02, readInteger);
    // Read into a local optional because the record's own field is not optional; line order still
    // matters, as the element sits between maxLength and padChar.
    std::optional<Bytes> reference;
    readOptional(pos, end, reference, 0x80, [](const TLVNode& n, Bytes& b) {
        readImplicit(n, 0x80, 0x04, b, [](const TLVNode& r) { return expectOctetString(r); });
    });
    readOptional(pos, end, out.padChar, 0x04, readOctetString);
    readOptionalTime(pos, end, out.lastPasswordChange);
    readOptionalNested(pos, end, out.path, parsePath);
    // Through parsePasswordReference this default means reference 0 without the local bit.
    out.pwdReference = reference ? *reference : Bytes{0x00};
    // Elements after the path are not read.
    logDebug("Parsed PasswordAttributes");
}

void parsePasswordFlags(const TLVNode& node, PasswordFlags& out) {
    // Sixteen flags are requested so that the indexes up to 15 below exist even for a shorter BIT
    // STRING, whose missing bits read as false.
    const auto flags = readFlagBits(node, "PasswordFlags", 16);
    out.caseSensitive = flags[0];
    out.local = flags[1];
    out.changeDisabled = flags[2];
    out.unblockDisabled = flags[3];
    out.initialized = flags[4];
    out.needsPadding = flags[5];
    out.unblockingPassword = flags[6];
    out.soPassword = flags[7];
    out.disableAllowed = flags[8];
    out.integrityProtected = flags[9];
    out.confidentialityProtected = flags[10];
    out.exchangeRefData = flags[11];
    out.resetRetryCounter1 = flags[12];
    out.resetRetryCounter2 = flags[13];
    out.contextDependent = flags[14];
    out.multiStepProtocol = flags[15];
}
