/*
 * Copies a search template into attribute objects once, so that matches() can then test object
 * after object against that list and the matchesNothing flag.
 */
#include "searchtemplate.h"

#include "core/logging.h"
#include "core/pkcsexception.h"
#include "parsing/tlvhelpers.h"
#include "pkcs11objects/applicationprovidedattribute.h"
#include "pkcs11objects/attributedatatype.h"

SearchTemplate::SearchTemplate(std::span<const CK_ATTRIBUTE> entries) {
    for (const CK_ATTRIBUTE& entry : entries) {
        // Checked before the type, so a NULL value is refused even for a type that would merely
        // make the search find nothing.
        if (entry.pValue == nullptr) {
            throw PkcsException(SOURCE_LOCATION, CKR_ARGUMENTS_BAD);
        }
        const auto kind = attributeValueKind(entry.type);
        if (kind == AttributeValueKind::Unknown || kind == AttributeValueKind::NoValueType) {
            logMessage<LogLevel::WARNING>(
                "No object has attribute type {0} ({0:#x}); the search finds nothing.", entry.type);
            matchesNothing = true;
            // Goes on instead of returning, so a bad entry later in the template still throws.
            continue;
        }
        attributes.push_back(makeProvidedAttribute(entry));
    }
}

bool SearchTemplate::matches(const objects::Object& object) const {
    if (matchesNothing) {
        return false;
    }
    // The first mismatch decides; an empty template skips the loop and matches every object.
    for (const auto& attribute : attributes) {
        logMessage<LogLevel::TRACE>("Checking if object {0} attribute {1} ({1:#x}) equals {2}.",
                                    object.handle(), attribute->type(), bytesToHex(attribute->toBytes()));
        if (!object.matchAttribute(*attribute)) {
            logTrace("No match.");
            return false;
        }
    }
    return true;
}
