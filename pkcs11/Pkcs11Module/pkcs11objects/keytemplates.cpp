#include "keytemplates.h"

// The four templates are built here once, so that their code is compiled with the module.
template class NewObjects::PublicKeyObject<attributes::Modulus, attributes::ModulusBits,
                                           attributes::PublicExponent>;
template class NewObjects::PublicKeyObject<attributes::Modulus, attributes::ModulusBits,
                                           attributes::PublicExponent, attributes::WrapTemplate>;
template class NewObjects::PrivateKeyObject<
    attributes::Modulus, attributes::PublicExponent, attributes::PrivateExponent, attributes::Prime1,
    attributes::Prime2, attributes::Exponent1, attributes::Exponent2, attributes::Coefficient>;
template class NewObjects::PrivateKeyObject<
    attributes::Modulus, attributes::PublicExponent, attributes::PrivateExponent, attributes::Prime1,
    attributes::Prime2, attributes::Exponent1, attributes::Exponent2, attributes::Coefficient,
    attributes::UnwrapTemplate, attributes::DeriveTemplate>;
