#pragma once

#include <memory>

#include <botan/pk_keys.h>

#include "keyobject.h"

namespace objects {

// A public key, built from the certificate of a key pair on the card.
class PublicKeyObject : public virtual KeyObject {
public:
    // A new key of the cryptographic library for verification and encryption.
    virtual std::unique_ptr<Botan::Public_Key> makePublicKey() const = 0;
};

} // namespace objects
