#pragma once

#include "keyobject.h"
#include "parsing/authobjectrecord.h"
#include "parsing/privatekeychoice.h"

namespace objects {

// A private key of the card, with the PKCS #15 records that signing and decryption address it by.
class PrivateKeyObject : public virtual KeyObject {
public:
    virtual const CommonObjectAttributes& commonObjectAttributes() const = 0;
    virtual const CommonKeyAttributes& commonKeyAttributes() const = 0;
    // The authentication object of the PIN that protects the key.
    virtual const AuthObjectRecord& authObject() const = 0;
    virtual bool alwaysAuthenticate() const = 0;
};

} // namespace objects
