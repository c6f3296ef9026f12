/*
 * Reads an X.509 certificate from its TLV tree into records that own their data. parseCertificate
 * hands the first child to parseTbsCertificate, which reads the fields in order and then decodes
 * the public key from its stored encoding. Extensions pass one by one through parseExtension and
 * applyExtension, which keeps the few kinds the module uses. Optional parts that fail are dropped
 * with the cursor unmoved, so the end check decides whether the leftover element makes the
 * certificate unreadable.
 */
#include "parsing/certificate.h"

#include <sstream>

namespace {

// The OID 2.5.29, under which the extensions read here live.
const Oid& certificateExtensionArc() {
    static const Oid arc = Oid::fromArcs({toArcBytes(2), toArcBytes(5), toArcBytes(29)});
    return arc;
}

bool startsWith(const Oid& oid, const Oid& prefix) {
    // The length check comes first because the loop indexes both arc lists up to the prefix's
    // length.
    if (!oid.hasAtLeastAsManyArcs(prefix)) {
        return false;
    }
    for (std::size_t i = 0; i < prefix.arcs().size(); ++i) {
        if (oid.arcs()[i] != prefix.arcs()[i]) {
            return false;
        }
    }
    return true;
}

void parseExtension(const TLVNode& node, Extension& out) {
    const auto& children = expectSequence(node);
    auto pos = children.begin();
    const auto end = children.end();
    readNext(pos, end, out.extnID, [](const TLVNode& n, Oid& oid) { oid = expectOid(n); });
    // When critical is left out, the tag check fails on the OCTET STRING and the cursor stays
    // there for extnValue.
    readOptional(pos, end, out.critical, 0x01, [](const TLVNode& n, bool& b) { b = expectBoolean(n); });
    readNext(pos, end, out.extnValue, [](const TLVNode& n, Bytes& b) { b = expectOctetString(n); });
    expectNoMoreElements(pos, end);
}

void applyExtension(const Extension& entry, Extensions& out) {
    // An absent critical field counts as false, its default in X.509.
    const bool critical = entry.critical.value_or(false);
    const auto& arcs = entry.extnID.arcs();
    bool recognised = false;
    if (arcs.size() == 4 && startsWith(entry.extnID, certificateExtensionArc()) && arcs[3].size() == 1) {
        const Bytes& value = entry.extnValue;
        const std::uint8_t* cursor = value.data();
        // The extension's OCTET STRING holds another complete encoding, which is decoded here
        // before its kind is known.
        const TLVNode decoded = TLVNode::parse(cursor, value.data() + value.size());
        switch (arcs[3][0]) {
        case 14:
            // A second OCTET STRING is unwrapped here: extnValue 04 02 AB CD yields the identifier
            // AB CD.
            out.subjectKeyIdentifier = expectOctetString(decoded);
            recognised = true;
            break;
        case 15:
            out.keyUsage = KeyUsage{};
            parseKeyUsage(decoded, *out.keyUsage);
            recognised = true;
            break;
        // Basic constraints are accepted without keeping their content; marking them recognised
        // lets a critical one pass the check below.
        case 19:
            recognised = true;
            break;
        case 35:
            out.authorityKeyIdentifier = AuthorityKeyIdentifier{};
            parseAuthorityKeyIdentifier(decoded, *out.authorityKeyIdentifier);
            recognised = true;
            break;
        default:
            break;
        }
    }
    // X.509 requires rejecting a critical extension that is not understood; a non-critical one is
    // ignored. Further critical kinds need a case above that sets recognised.
    if (!recognised && critical) {
        throw InternalException(asn1::at(asn1::lineCriticalExtension),
                                "Unrecognized critical certificate extension");
    }
}

} // namespace

void parseCertificate(const TLVNode& node, Certificate& out) {
    logDebug("Parse Certificate");
    const auto& children = expectSequence(node);
    auto pos = children.begin();
    const auto end = children.end();
    readNext(pos, end, out.tbsCertificate, parseTbsCertificate);
    readNext(pos, end, out.signatureAlgorithm, parseAlgorithmIdentifier);
    readNext(pos, end, out.signatureValue,
             [](const TLVNode& n, std::vector<bool>& b) { b = expectBitString(n); });
    expectNoMoreElements(pos, end);
    // Taken from the outer node, since parseTbsCertificate sees only its own part, and set only
    // once the whole structure has been read.
    out.tbsCertificate.certificateDer.assign(node.getDataBegin(), node.getDataEnd());
    logDebug("Parsed Certificate");
}

void parseTbsCertificate(const TLVNode& node, TbsCertificate& out) {
    logDebug("Parse TbsCertificate");
    const auto& children = expectSequence(node);
    auto pos = children.begin();
    const auto end = children.end();
    // Without an A0 element the version stays empty and the same child is then read as the serial
    // number.
    readOptionalNested(pos, end, out.version, parseVersion);
    readNext(pos, end, out.serialNumber, readInteger);
    readNext(pos, end, out.signature, parseAlgorithmIdentifier);
    readNext(pos, end, out.issuer, readRawElement);
    readNext(pos, end, out.validity, parseValidity);
    readNext(pos, end, out.subject, readRawElement);
    readNext(pos, end, out.subjectPublicKeyInfoDer, readRawElement);
    // These locals exist to move the cursor past the two unique identifiers, which would otherwise
    // block the extensions behind them.
    std::optional<asn1::SkippedElement<0x81>> issuerUniqueID;
    std::optional<asn1::SkippedElement<0x82>> subjectUniqueID;
    readOptionalNested(pos, end, issuerUniqueID);
    readOptionalNested(pos, end, subjectUniqueID);
    // A throw from parseExtensions, such as for an unrecognised critical extension, is caught and
    // logged in here. The A3 element then stays under the cursor and the end check throws, so the
    // certificate is still refused, but with the message about an additional element.
    readOptionalNested(pos, end, out.extensions, parseExtensions);
    expectNoMoreElements(pos, end);

    // The key is decoded from a copy of its encoding, so the record does not depend on the tree.
    const Bytes& spki = out.subjectPublicKeyInfoDer;
    const std::uint8_t* cursor = spki.data();
    const TLVNode spkiNode = TLVNode::parse(cursor, spki.data() + spki.size());
    try {
        parseSubjectPublicKeyInfo(spkiNode, out.subjectPublicKeyInfo);
    } catch (const std::exception&) {
        // Debug aid: the element that failed, in the module's log (never the host's output).
        if (logThreshold <= static_cast<std::int32_t>(LogLevel::DEBUG)) {
            std::ostringstream dump;
            try {
                spkiNode.dump(dump, 0);
            } catch (const std::exception&) {
                // What was dumped so far is enough; the parse failure is what gets reported.
            }
            logDebug("spki = " + dump.str());
        }
        // Rethrows the key's parse failure with its original type and message; an exception from
        // the dump has already been handled by then.
        throw;
    }
    logDebug("Parsed TbsCertificate");
}

void parseVersion(const TLVNode& node, Version& out) {
    logDebug("Parse Version");
    // A0 is an explicit tag, so the INTEGER sits inside it as a child: A0 03 02 01 02 gives the
    // byte 02, meaning v3.
    expectTag(node, {0xA0});
    const auto& children = node.children();
    auto pos = children.begin();
    readNext(pos, children.end(), out.version, readInteger);
    expectNoMoreElements(pos, children.end());
    logDebug("Parsed Version");
}

void parseValidity(const TLVNode& node, Validity& out) {
    logDebug("Parse Validity");
    const auto& children = expectSequence(node);
    // Exactly two children are required before they are indexed below.
    if (children.size() != 2) {
        throw InternalException(asn1::at(asn1::lineValiditySize), "Unexpected size of Validity");
    }
    for (const auto& time : children) {
        // Each time may be a UTCTime (17) or a GeneralizedTime (18), independently of the other.
        expectEitherTag(time, {0x17}, {0x18});
    }
    out.notBefore = children[0].time();
    out.notAfter = children[1].time();
    logDebug("Parsed Validity");
}

void parseExtensions(const TLVNode& node, Extensions& out) {
    logDebug("Parse Extensions");
    expectTag(node, {0xA3});
    const auto& wrapper = node.children();
    // The explicit tag A3 wraps a single SEQUENCE, which holds the extension entries.
    if (wrapper.size() != 1) {
        throw InternalException(asn1::at(asn1::lineExtensionsSize), "Unexpected size of Extensions");
    }
    for (const auto& entryNode : expectSequence(wrapper.front())) {
        // A fresh entry per pass keeps an earlier critical value from carrying over. If a kind
        // that is stored occurs twice, the later value replaces the earlier one.
        Extension entry;
        parseExtension(entryNode, entry);
        applyExtension(entry, out);
    }
    logDebug("Parsed Extensions");
}

void parseKeyUsage(const TLVNode& node, KeyUsage& out) {
    // The ninth flag lies in the second byte, so a one-byte string leaves decipherOnly false.
    // Encoded as 03 02 05 A0, bits 0 and 2 are set: digitalSignature and keyEncipherment.
    const auto flags = readFlagBits(node, "KeyUsage", 9);
    out.digitalSignature = flags[0];
    out.nonRepudiation = flags[1];
    out.keyEncipherment = flags[2];
    out.dataEncipherment = flags[3];
    out.keyAgreement = flags[4];
    out.keyCertSign = flags[5];
    out.cRLSign = flags[6];
    out.encipherOnly = flags[7];
    out.decipherOnly = flags[8];
}

void parseAuthorityKeyIdentifier(const TLVNode& node, AuthorityKeyIdentifier& out) {
    logDebug("Parse AuthorityKeyIdentifier");
    const auto& children = expectSequence(node);
    auto pos = children.begin();
    // Context tag 80 hides that this is an OCTET STRING, hence the reparse as 04. If it is absent,
    // the record still exists with an empty keyIdentifier.
    readOptional(pos, children.end(), out.keyIdentifier, 0x80, [](const TLVNode& n, Bytes& b) {
        readImplicit(n, 0x80, 0x04, b, [](const TLVNode& r) { return r.bytes(); });
    });
    // authorityCertIssuer and authorityCertSerialNumber are not read.
    logDebug("Parsed AuthorityKeyIdentifier");
}
