#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include <botan/asn1_obj.h>

#include "pcsc/scardconnection.h"
#include "scardoperations/selectstate.h"

namespace Botan {
class BER_Decoder;
class BER_Object;
class DER_Encoder;
} // namespace Botan

// The meaning of one ISO 7816-4 security-condition byte.
struct SecurityCondition {
    bool always = false;
    bool never = false;
    std::optional<std::uint8_t> kind;
    std::optional<bool> allRequired;
    std::optional<std::uint8_t> seNumber;

    bool operator==(const SecurityCondition&) const = default;
};

// The conditions of the access-mode bits b7, b6, b5, b3, b2 and b1, in that order.
struct AccessRule {
    SecurityCondition conditions[6];

    bool operator==(const AccessRule&) const = default;
};

SecurityCondition decodeSecurityCondition(std::uint8_t sc);
bool securityConditionAllows(const SecurityCondition& condition, std::uint8_t se, std::uint8_t mask);

// One PIN of the card with its security data objects: control parameters (tries, usage counters,
// access rules) and usage parameters (length limits).
class PinObject {
public:
    class SecurityAttributes : public Botan::ASN1_Object {
    public:
        std::optional<AccessRule> rule8C;
        std::optional<AccessRule> rule9C;

        void encode_into(Botan::DER_Encoder&) const override {}
        void decode_from(Botan::BER_Decoder& from) override;
        void decodeObject(const Botan::BER_Object& object);
    };

    class ControlParameters : public Botan::ASN1_Object {
    public:
        std::optional<std::uint16_t> value9C;
        std::optional<std::uint16_t> value9D;
        SecurityAttributes securityAttributes;
        std::optional<std::uint16_t> value80;
        std::uint8_t maxTries = 0;
        std::uint8_t remainingTries = 0;

        void encode_into(Botan::DER_Encoder&) const override {}
        void decode_from(Botan::BER_Decoder& from) override;

        // The flags that describe the PIN's state: locked alone, or count low and final try.
        unsigned long pinStatusFlags(unsigned long countLow, unsigned long finalTry,
                                      unsigned long locked) const;
    };

    class UsageParameters : public Botan::ASN1_Object {
    public:
        std::uint8_t maxPinLength = 0;
        std::uint8_t minPinLength = 0;

        void encode_into(Botan::DER_Encoder&) const override {}
        void decode_from(Botan::BER_Decoder& from) override;
    };

    PinObject(std::uint8_t reference, std::optional<ControlParameters> controlParameters,
              std::optional<UsageParameters> usageParameters);

    std::uint8_t reference() const { return pinReference; }
    std::uint8_t pinNumber() const { return static_cast<std::uint8_t>(pinReference & 0x1F); }
    const std::optional<ControlParameters>& controlParameters() const { return control; }
    const std::optional<UsageParameters>& usageParameters() const { return usage; }

private:
    std::uint8_t pinReference;
    std::optional<ControlParameters> control;
    std::optional<UsageParameters> usage;
};

// Reads the PIN's security data objects from the card (GET DATA) into a PinObject.
PinObject makePinObject(std::uint8_t reference, const std::vector<std::uint8_t>& path,
                        std::shared_ptr<SCardConnection>& connection, SelectState& state);
