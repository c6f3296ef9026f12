#pragma once

#include "genericobject.h"

namespace NewObjects {

// A storage object: the attributes that every object kept on a token has, then those of Attrs.
template <CK_OBJECT_CLASS CKO, CompileTimeString Name, typename... Attrs>
class StorageObject : public GenericObject<CKO, Name, attributes::Token, attributes::Private,
                                           attributes::Modifiable, attributes::Label, attributes::Copyable,
                                           attributes::Destroyable, attributes::UniqueId, Attrs...> {
public:
    StorageObject() { this->template attribute<attributes::UniqueId>().readOnly = true; }

    void applyDefaults() override {
        this->template setDefault<attributes::Token>(CK_FALSE);
        this->template setDefault<attributes::Modifiable>(CK_TRUE);
        this->template setDefault<attributes::Copyable>(CK_TRUE);
        this->template setDefault<attributes::Destroyable>(CK_TRUE);
    }
};

} // namespace NewObjects
