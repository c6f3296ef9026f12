/*
 * Adds to a storage object what keys have in common, marks two attributes as read-only on
 * construction and supplies a default for key derivation.
 */
#pragma once

#include "storageobject.h"

namespace NewObjects {

// A key: the storage attributes, the attributes common to every key, then those of Attrs.
template <CK_OBJECT_CLASS CKO, CompileTimeString Name, typename... Attrs>
class KeyObject : public StorageObject<CKO, Name, attributes::KeyType, attributes::Id, attributes::StartDate,
                                       attributes::EndDate, attributes::Derive, attributes::Local,
                                       attributes::KeyGenMechanism, attributes::AllowedMechanisms, Attrs...> {
    using Base = StorageObject<CKO, Name, attributes::KeyType, attributes::Id, attributes::StartDate,
                               attributes::EndDate, attributes::Derive, attributes::Local,
                               attributes::KeyGenMechanism, attributes::AllowedMechanisms, Attrs...>;

public:
    // With readOnly set, readTemplate passes an entry straight to the attribute without comparing
    // it with a held value, and leaves the refusal to it.
    KeyObject() {
        this->template attribute<attributes::Local>().readOnly = true;
        this->template attribute<attributes::KeyGenMechanism>().readOnly = true;
    }

    // Belongs after the template has been read: setDefault skips attributes that are set, whereas
    // a default stored first would make a template's CKA_DERIVE of CK_TRUE contradict it and fail
    // with CKR_TEMPLATE_INCONSISTENT.
    void applyDefaults() override {
        Base::applyDefaults();
        this->template setDefault<attributes::Derive>(CK_FALSE);
    }
};

} // namespace NewObjects
