/*
 * Interface that adds the RSA-specific attributes to a card's private key.
 */
#pragma once

#include "privatekeyobject.h"

namespace objects {

class PrivateRSAKeyObject : public virtual PrivateKeyObject {
public:
    virtual const PrivateRSAKeyAttributes& privateRsaKeyAttributes() const = 0;
};

} // namespace objects
