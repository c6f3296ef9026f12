/*
 * Assembles the attribute set of a CKO_PRIVATE_KEY object on top of the shared key object. The
 * constructor marks attributes read-only, and applyDefaults fills in values after the base has set
 * its own.
 */
#pragma once

#include "keyobject.h"

namespace NewObjects {

// A private key: the key attributes, the private-key attributes, then those of Attrs.
template <typename... Attrs>
class PrivateKeyObject
    : public KeyObject<CKO_PRIVATE_KEY, "CKO_PRIVATE_KEY", attributes::Subject, attributes::Sensitive,
                       attributes::Decrypt, attributes::Sign, attributes::SignRecover, attributes::Unwrap,
                       attributes::Extractable, attributes::AlwaysSensitive, attributes::NeverExtractable,
                       attributes::WrapWithTrusted, attributes::AlwaysAuthenticate, attributes::PublicKeyInfo,
                       Attrs...> {
    using Base = KeyObject<CKO_PRIVATE_KEY, "CKO_PRIVATE_KEY", attributes::Subject, attributes::Sensitive,
                           attributes::Decrypt, attributes::Sign, attributes::SignRecover, attributes::Unwrap,
                           attributes::Extractable, attributes::AlwaysSensitive, attributes::NeverExtractable,
                           attributes::WrapWithTrusted, attributes::AlwaysAuthenticate,
                           attributes::PublicKeyInfo, Attrs...>;

public:
    PrivateKeyObject() {
        // Under PKCS #11 the token determines these two, not the caller: they tell whether the key
        // has ever been non-sensitive or extractable.
        this->template attribute<attributes::AlwaysSensitive>().readOnly = true;
        this->template attribute<attributes::NeverExtractable>().readOnly = true;
    }

    // The call to Base keeps the inherited defaults, which this override would otherwise replace.
    // Sensitive, Extractable and usage flags such as Sign get no default from this method itself.
    void applyDefaults() override {
        Base::applyDefaults();
        this->template setDefault<attributes::WrapWithTrusted>(CK_FALSE);
        this->template setDefault<attributes::AlwaysAuthenticate>(CK_FALSE);
    }
};

} // namespace NewObjects
