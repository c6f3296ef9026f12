/*
 * Interface that adds the EC-specific attributes to a card's private key.
 */
#pragma once

#include "privatekeyobject.h"

namespace objects {

class PrivateECKeyObject : public virtual PrivateKeyObject {
public:
    virtual const PrivateECKeyAttributes& privateEcKeyAttributes() const = 0;
};

} // namespace objects
