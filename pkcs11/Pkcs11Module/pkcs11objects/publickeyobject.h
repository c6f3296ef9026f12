#pragma once

#include "keyobject.h"

namespace NewObjects {

// A public key: the key attributes, the public-key attributes, then those of Attrs.
template <typename... Attrs>
class PublicKeyObject
    : public KeyObject<CKO_PUBLIC_KEY, "CKO_PUBLIC_KEY", attributes::Subject, attributes::Encrypt,
                       attributes::Verify, attributes::VerifyRecover, attributes::Wrap, attributes::Trusted,
                       attributes::PublicKeyInfo, Attrs...> {};

} // namespace NewObjects
