/*
 * Decodes a PIN's BER-coded security data objects and evaluates what they say. ControlParameters
 * and UsageParameters unwrap their template with enterFirst, then go through its items by tag
 * number and log the tags they do not know. ControlParameters hands its nested access rules to
 * SecurityAttributes, which decodes them with decodeAccessRule and, byte by byte,
 * decodeSecurityCondition. The decoded values are the input of pinStatusFlags and
 * securityConditionAllows.
 */
#include "scardoperations/pinobject.h"

#include <optional>
#include <stdexcept>

#include <botan/ber_dec.h>
#include <botan/der_enc.h>
#include <botan/exceptn.h>

#include "core/logging.h"
#include "scardoperations/scardoperations.h"

namespace {

// The class value includes the constructed bit, so a primitive context-specific element (0x80) and
// a constructed one (0xA0) never compare equal.
constexpr auto contextClass = Botan::ASN1_Tag::CONTEXT_SPECIFIC;
constexpr auto contextConstructed =
    static_cast<Botan::ASN1_Tag>(Botan::ASN1_Tag::CONTEXT_SPECIFIC | Botan::ASN1_Tag::CONSTRUCTED);
constexpr auto applicationConstructed =
    static_cast<Botan::ASN1_Tag>(Botan::ASN1_Tag::APPLICATION | Botan::ASN1_Tag::CONSTRUCTED);

unsigned classNumber(const Botan::BER_Object& object) {
    return static_cast<unsigned>(object.get_class());
}

// The number comes without the class bits: tag byte 0x9C is class 0x80 and number 28, which is why
// the switch for value9C tests 28.
unsigned tagNumber(const Botan::BER_Object& object) {
    return static_cast<unsigned>(object.type());
}

// An unsigned context-specific integer of at most maxBytes bytes.
std::uint32_t decodeUnsigned(const Botan::BER_Object& object, std::size_t maxBytes) {
    if (object.get_class() != contextClass) {
        throw Botan::BER_Decoding_Error("Unexpected class of an integer item");
    }
    if (object.length() > maxBytes) {
        throw Botan::Decoding_Error("Decoded integer value larger than expected");
    }
    // Big-endian: the bytes 0x01 0x2C give 1 * 256 + 44 = 300, and an empty item gives 0. With a
    // maxBytes above 4 the leading bytes could be shifted out.
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < object.length(); ++i) {
        value = value << 8 | object.bits()[i];
    }
    return value;
}

// Enters a context-specific constructed element of any tag number and then its first element,
// which must have the given class and tag; returns the content of that element.
Botan::BER_Object enterFirst(Botan::BER_Decoder& from, Botan::ASN1_Tag innerClass, unsigned innerTag) {
    const Botan::BER_Object outer = from.get_next_object();
    if (outer.get_class() != contextConstructed) {
        throw Botan::BER_Decoding_Error("Unexpected PIN security data object");
    }
    Botan::BER_Decoder content(outer.bits(), outer.length());
    Botan::BER_Object inner = content.get_next_object();
    if (inner.get_class() != innerClass || tagNumber(inner) != innerTag) {
        throw Botan::BER_Decoding_Error("Unexpected PIN security data template");
    }
    return inner;
}

// The first byte tells which access modes have a condition; one condition byte follows for each
// set bit, highest bit first. Example: 0x43 0x00 0xFF 0x13 makes slot 0 always, slot 4 never and
// slot 5 the decoded 0x13; slots 1, 2 and 3, whose bits are clear, become never.
std::optional<AccessRule> decodeAccessRule(const Botan::BER_Object& item) {
    const std::uint8_t* value = item.bits();
    const std::size_t length = item.length();
    if (length == 0) {
        logError("Invalid PIN object SA template AMB+SCB encoding.");
        return std::nullopt;
    }
    const std::uint8_t am = value[0];
    // Counts the first byte and one more for each set bit, b4 included, so 0x43 needs 4. Checking
    // this up front keeps value[next++] below inside the item; extra bytes at the end are ignored.
    std::size_t needed = 1;
    for (std::uint8_t bit = 0x40; bit != 0; bit >>= 1) {
        if (am & bit) {
            ++needed;
        }
    }
    if (length < needed) {
        logError("Invalid PIN object SA template AMB+SCB encoding.");
        return std::nullopt;
    }
    AccessRule rule;
    SecurityCondition never;
    never.never = true;
    std::size_t next = 1;
    std::size_t slot = 0;
    for (std::uint8_t bit = 0x40; bit != 0; bit >>= 1) {
        const bool set = (am & bit) != 0;
        if (bit == 0x08) {
            // b4 has no stored condition; its byte is skipped.
            if (set) {
                ++next;
            }
            continue;
        }
        rule.conditions[slot++] = set ? decodeSecurityCondition(value[next++]) : never;
    }
    return rule;
}

} // namespace

SecurityCondition decodeSecurityCondition(std::uint8_t sc) {
    SecurityCondition condition;
    // 0x00 and 0xFF have a meaning as whole bytes and must be tested before the bits are split;
    // 0xFF would otherwise read as kind 0x70 with seNumber 15. A byte such as 0x13 gives kind 0x10
    // and seNumber 3.
    if (sc == 0x00) {
        condition.always = true;
    } else if (sc == 0xFF) {
        condition.never = true;
    } else {
        condition.kind = static_cast<std::uint8_t>(sc & 0x70);
        condition.allRequired = (sc & 0x80) == 0;
        condition.seNumber = static_cast<std::uint8_t>(sc & 0x0F);
    }
    return condition;
}

bool securityConditionAllows(const SecurityCondition& condition, std::uint8_t se, std::uint8_t mask) {
    if (condition.always) {
        return true;
    }
    if (condition.never) {
        return false;
    }
    // A default-built condition has no seNumber and is refused here. decodeSecurityCondition sets
    // kind together with seNumber, so value() below does not throw for its results.
    if (!condition.seNumber || *condition.seNumber != se) {
        return false;
    }
    const std::uint8_t kind = condition.kind.value();
    // Only bits that are in both the condition and the caller's mask count. With kind 0x30 and
    // mask 0x10, m is 0x10: refused if allRequired, else enough. A kind of 0 is refused for any
    // mask.
    const std::uint8_t m = mask & kind;
    if (m == 0) {
        return false;
    }
    return condition.allRequired.value_or(false) ? m == kind : true;
}

void PinObject::SecurityAttributes::decode_from(Botan::BER_Decoder& from) {
    decodeObject(from.get_next_object());
}

// Takes an element that is already read, so that ControlParameters can pass on its nested item. A
// wrong outer tag throws, while a malformed rule is logged and left empty.
void PinObject::SecurityAttributes::decodeObject(const Botan::BER_Object& object) {
    if (object.get_class() != contextConstructed || tagNumber(object) != 1) {
        throw Botan::BER_Decoding_Error("Unexpected PIN object SA template");
    }
    Botan::BER_Decoder items(object.bits(), object.length());
    while (items.more_items()) {
        const Botan::BER_Object item = items.get_next_object();
        switch (tagNumber(item)) {
        case 12:
            rule8C = decodeAccessRule(item);
            break;
        case 28:
            rule9C = decodeAccessRule(item);
            break;
        default:
            logMessage<LogLevel::WARNING>("Unknown ASN.1 tag in PIN object SA template: {}/{}.",
                                          classNumber(item), tagNumber(item));
            break;
        }
    }
}

void PinObject::ControlParameters::decode_from(Botan::BER_Decoder& from) {
    const Botan::BER_Object docp = enterFirst(from, contextConstructed, 0);
    // Kept apart from the members so that a missing item differs from a stored 0, which for the
    // remaining tries is a valid value.
    std::optional<std::uint8_t> max;
    std::optional<std::uint8_t> remaining;
    Botan::BER_Decoder items(docp.bits(), docp.length());
    while (items.more_items()) {
        const Botan::BER_Object item = items.get_next_object();
        switch (tagNumber(item)) {
        case 0:
            value80 = static_cast<std::uint16_t>(decodeUnsigned(item, 4));
            break;
        case 1:
            securityAttributes.decodeObject(item);
            break;
        case 26:
            max = static_cast<std::uint8_t>(decodeUnsigned(item, 2));
            break;
        case 27:
            remaining = static_cast<std::uint8_t>(decodeUnsigned(item, 2));
            break;
        case 28:
            value9C = static_cast<std::uint16_t>(decodeUnsigned(item, 4));
            break;
        case 29:
            value9D = static_cast<std::uint16_t>(decodeUnsigned(item, 4));
            break;
        default:
            logMessage<LogLevel::WARNING>("Unknown ASN.1 tag in PIN object DOCP: {}/{}.", classNumber(item),
                                          tagNumber(item));
            break;
        }
    }
    // Both counters are mandatory: value() throws std::bad_optional_access if one was not there.
    maxTries = max.value();
    remainingTries = remaining.value();
}

unsigned long PinObject::ControlParameters::pinStatusFlags(unsigned long countLow, unsigned long finalTry,
                                                           unsigned long locked) const {
    // Locked excludes the other flags. Otherwise, with maxTries 5, 5 remaining tries give 0, 3
    // give countLow, and 1 gives countLow and finalTry together.
    if (remainingTries == 0 || (value9D && *value9D == 0)) {
        return locked;
    }
    unsigned long flags = 0;
    if (static_cast<std::int8_t>(remainingTries) < static_cast<std::int8_t>(maxTries)) {
        flags |= countLow;
    }
    if (remainingTries == 1) {
        flags |= finalTry;
    }
    return flags;
}

void PinObject::UsageParameters::decode_from(Botan::BER_Decoder& from) {
    const Botan::BER_Object doup = enterFirst(from, applicationConstructed, 65);
    std::optional<std::uint8_t> max;
    std::optional<std::uint8_t> min;
    Botan::BER_Decoder items(doup.bits(), doup.length());
    while (items.more_items()) {
        const Botan::BER_Object item = items.get_next_object();
        switch (tagNumber(item)) {
        case 0:
            max = static_cast<std::uint8_t>(decodeUnsigned(item, 2));
            break;
        case 1:
            min = static_cast<std::uint8_t>(decodeUnsigned(item, 2));
            break;
        default:
            logMessage<LogLevel::WARNING>("Unknown ASN.1 tag in PIN object DOUP: {}/{}.", classNumber(item),
                                          tagNumber(item));
            break;
        }
    }
    // As with the tries, both lengths must have been present, else value() throws.
    maxPinLength = max.value();
    minPinLength = min.value();
}

PinObject::PinObject(std::uint8_t reference, std::optional<ControlParameters> controlParameters,
                     std::optional<UsageParameters> usageParameters)
    : pinReference(reference), control(std::move(controlParameters)), usage(std::move(usageParameters)) {}

PinObject makePinObject(std::uint8_t reference, const std::vector<std::uint8_t>& path,
                        std::shared_ptr<SCardConnection>& connection, SelectState& state) {
    // Either part can be empty, so controlParameters() and usageParameters() must be checked
    // before use. Exceptions from getDocp pass through to the caller.
    auto [control, usage] = getDocp(connection, state, reference, path);
    return PinObject(reference, std::move(control), std::move(usage));
}
