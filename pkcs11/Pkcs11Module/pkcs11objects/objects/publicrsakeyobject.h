#pragma once

#include "publickeyobject.h"

namespace objects {

// Marks the public keys that RSA encryption accepts.
class PublicRSAKeyObject : public virtual PublicKeyObject {};

} // namespace objects
