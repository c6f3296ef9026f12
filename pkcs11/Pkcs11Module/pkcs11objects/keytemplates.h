#pragma once

#include "privatekeyobject.h"
#include "publickeyobject.h"
#include "templateattribute.h"

// The RSA key templates of key-pair generation. The inner templates are the values of the
// nested-template attributes; they lack those attributes, so nesting stops after one level.

using InnerPublicKeyTemplate =
    NewObjects::PublicKeyObject<attributes::Modulus, attributes::ModulusBits, attributes::PublicExponent>;

using InnerPrivateKeyTemplate =
    NewObjects::PrivateKeyObject<attributes::Modulus, attributes::PublicExponent, attributes::PrivateExponent,
                                 attributes::Prime1, attributes::Prime2, attributes::Exponent1,
                                 attributes::Exponent2, attributes::Coefficient>;

namespace attributes {

using WrapTemplate = TemplateAttribute<CKA_WRAP_TEMPLATE, "CKA_WRAP_TEMPLATE", InnerPublicKeyTemplate>;
using UnwrapTemplate = TemplateAttribute<CKA_UNWRAP_TEMPLATE, "CKA_UNWRAP_TEMPLATE", InnerPrivateKeyTemplate>;
using DeriveTemplate = TemplateAttribute<CKA_DERIVE_TEMPLATE, "CKA_DERIVE_TEMPLATE", InnerPrivateKeyTemplate>;

} // namespace attributes

using PublicKeyTemplate = NewObjects::PublicKeyObject<attributes::Modulus, attributes::ModulusBits,
                                                      attributes::PublicExponent, attributes::WrapTemplate>;

using PrivateKeyTemplate =
    NewObjects::PrivateKeyObject<attributes::Modulus, attributes::PublicExponent, attributes::PrivateExponent,
                                 attributes::Prime1, attributes::Prime2, attributes::Exponent1,
                                 attributes::Exponent2, attributes::Coefficient, attributes::UnwrapTemplate,
                                 attributes::DeriveTemplate>;
