/*
 * Builds, at compile time, the handler trees that decide which attributes a private key, a public
 * key or a certificate shows. Lookups go depth first and the general level stands first in each
 * class level, so its handlers win over those listed after it. Adding a type to an early group
 * therefore shadows a later handler of that type, which stays in the tuple but is no longer
 * reached by type. Class, key type and certificate type are constants carried in the types, while
 * the other values are held in the handlers and filled through setValue.
 */
#pragma once

#include "attributehandlercollection.h"
#include "constattributehandler.h"
#include "readableattributehandler.h"

// The attribute declarations of the card objects. Each is three nested levels: the general level,
// the class level (the general level, then the class's attributes) and the outermost level (the
// class level, then the key type's attributes, or the certificate's capability group). A type that
// occurs twice is served only by its first handler.
namespace cardObjectCollections {

using attributeHandlers::AttributeHandlerCollection;

// The value type is derived from the attribute type, so a declaration names only the type and
// cannot pair it with the wrong C++ type.
template <CK_ATTRIBUTE_TYPE CKA>
using Stored = attributeHandlers::ReadableAttributeHandler<CKA, AttributeDataType<CKA>>;
// Fits only attribute types whose value is a CK_ULONG, since ConstAttributeHandler asserts it.
// Calling setValue for such a type does not compile.
template <CK_ATTRIBUTE_TYPE CKA, CK_ULONG Value>
using Constant = attributeHandlers::ConstAttributeHandler<CKA, CK_ULONG, Value>;

// The usage group.
using Capabilities =
    AttributeHandlerCollection<Stored<CKA_ENCRYPT>, Stored<CKA_DECRYPT>, Stored<CKA_WRAP>, Stored<CKA_UNWRAP>,
                               Stored<CKA_SIGN>, Stored<CKA_VERIFY>, Stored<CKA_DERIVE>>;

// What every key has.
template <CK_OBJECT_CLASS Class, CK_KEY_TYPE KeyType>
using GeneralKey = AttributeHandlerCollection<
    Constant<CKA_CLASS, Class>, Constant<CKA_KEY_TYPE, KeyType>, Stored<CKA_ID>, Stored<CKA_START_DATE>,
    Stored<CKA_END_DATE>, Stored<CKA_DERIVE>, Stored<CKA_LOCAL>, Stored<CKA_KEY_GEN_MECHANISM>,
    Stored<CKA_ALLOWED_MECHANISMS>, Stored<CKA_TOKEN>, Stored<CKA_PRIVATE>, Stored<CKA_MODIFIABLE>,
    Stored<CKA_COPYABLE>, Stored<CKA_DESTROYABLE>, Stored<CKA_UNIQUE_ID>, Stored<CKA_LABEL>, Capabilities>;

// GeneralKey ends in Capabilities, so a lookup of CKA_DECRYPT, CKA_SIGN or CKA_UNWRAP stops there
// and does not reach the handlers of these types listed here: setValue<CKA_SIGN> fills the one in
// Capabilities. CKA_SIGN_RECOVER is not in that group and is served from this level.
template <CK_KEY_TYPE KeyType>
using PrivateKey = AttributeHandlerCollection<
    GeneralKey<CKO_PRIVATE_KEY, KeyType>, Stored<CKA_SUBJECT>, Stored<CKA_SENSITIVE>, Stored<CKA_DECRYPT>,
    Stored<CKA_SIGN>, Stored<CKA_SIGN_RECOVER>, Stored<CKA_UNWRAP>, Stored<CKA_EXTRACTABLE>,
    Stored<CKA_ALWAYS_SENSITIVE>, Stored<CKA_NEVER_EXTRACTABLE>, Stored<CKA_WRAP_WITH_TRUSTED>,
    Stored<CKA_UNWRAP_TEMPLATE>, Stored<CKA_ALWAYS_AUTHENTICATE>, Stored<CKA_PUBLIC_KEY_INFO>,
    Stored<CKA_DERIVE_TEMPLATE>>;

using PrivateRsaKey = AttributeHandlerCollection<PrivateKey<CKK_RSA>, Stored<CKA_MODULUS>,
                                                 Stored<CKA_PUBLIC_EXPONENT>, Stored<CKA_PRIVATE_EXPONENT>>;
using PrivateEcKey =
    AttributeHandlerCollection<PrivateKey<CKK_EC>, Stored<CKA_EC_PARAMS>, Stored<CKA_EC_POINT>>;

// Here CKA_ENCRYPT, CKA_VERIFY and CKA_WRAP are answered by Capabilities inside GeneralKey, and
// CKA_VERIFY_RECOVER by this level. CKA_DERIVE is answered by GeneralKey's own handler, which
// precedes the one in Capabilities.
template <CK_KEY_TYPE KeyType>
using PublicKey =
    AttributeHandlerCollection<GeneralKey<CKO_PUBLIC_KEY, KeyType>, Stored<CKA_SUBJECT>, Stored<CKA_ENCRYPT>,
                               Stored<CKA_VERIFY>, Stored<CKA_VERIFY_RECOVER>, Stored<CKA_WRAP>,
                               Stored<CKA_TRUSTED>, Stored<CKA_WRAP_TEMPLATE>, Stored<CKA_PUBLIC_KEY_INFO>>;

using PublicRsaKey = AttributeHandlerCollection<PublicKey<CKK_RSA>, Stored<CKA_MODULUS>,
                                                Stored<CKA_MODULUS_BITS>, Stored<CKA_PUBLIC_EXPONENT>>;
using PublicEcKey =
    AttributeHandlerCollection<PublicKey<CKK_EC>, Stored<CKA_EC_PARAMS>, Stored<CKA_EC_POINT>>;

// The Cryptoki key type that a key collection declares.
template <typename Collection>
inline constexpr CK_KEY_TYPE keyTypeOf = CK_UNAVAILABLE_INFORMATION;
// Must name the same key type as the collection's CKA_KEY_TYPE constant, because neither is
// computed from the other. A collection without a specialization, such as CertificateAttributes,
// yields CK_UNAVAILABLE_INFORMATION.
template <>
inline constexpr CK_KEY_TYPE keyTypeOf<PrivateRsaKey> = CKK_RSA;
template <>
inline constexpr CK_KEY_TYPE keyTypeOf<PrivateEcKey> = CKK_EC;
template <>
inline constexpr CK_KEY_TYPE keyTypeOf<PublicRsaKey> = CKK_RSA;
template <>
inline constexpr CK_KEY_TYPE keyTypeOf<PublicEcKey> = CKK_EC;

using GeneralCertificate = AttributeHandlerCollection<
    Constant<CKA_CLASS, CKO_CERTIFICATE>, Constant<CKA_CERTIFICATE_TYPE, CKC_X_509>, Stored<CKA_TRUSTED>,
    Stored<CKA_CERTIFICATE_CATEGORY>, Stored<CKA_CHECK_VALUE>, Stored<CKA_START_DATE>, Stored<CKA_END_DATE>,
    Stored<CKA_PUBLIC_KEY_INFO>, Stored<CKA_TOKEN>, Stored<CKA_PRIVATE>, Stored<CKA_MODIFIABLE>,
    Stored<CKA_COPYABLE>, Stored<CKA_DESTROYABLE>, Stored<CKA_UNIQUE_ID>, Stored<CKA_LABEL>>;
using X509Certificate =
    AttributeHandlerCollection<GeneralCertificate, Stored<CKA_SUBJECT>, Stored<CKA_ID>, Stored<CKA_ISSUER>,
                               Stored<CKA_SERIAL_NUMBER>, Stored<CKA_VALUE>, Stored<CKA_URL>,
                               Stored<CKA_HASH_OF_SUBJECT_PUBLIC_KEY>, Stored<CKA_HASH_OF_ISSUER_PUBLIC_KEY>,
                               Stored<CKA_JAVA_MIDP_SECURITY_DOMAIN>, Stored<CKA_NAME_HASH_ALGORITHM>>;
using CertificateAttributes = AttributeHandlerCollection<X509Certificate, Capabilities>;

} // namespace cardObjectCollections
