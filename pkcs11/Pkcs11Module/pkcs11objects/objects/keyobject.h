#pragma once

#include "object.h"

namespace objects {

// A key on the card or the public half of one.
class KeyObject : public virtual Object {
public:
    virtual bool canSign() const = 0;
    virtual bool canEncrypt() const = 0;
    virtual bool canDecrypt() const = 0;
    virtual bool canVerify() const = 0;
    virtual CK_ULONG keySizeBits() const = 0;
};

} // namespace objects
