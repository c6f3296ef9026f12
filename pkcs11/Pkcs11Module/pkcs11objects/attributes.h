#pragma once

#include <string>
#include <vector>

#include "arrayattribute.h"
#include "core/cryptoki.h"
#include "scalarattribute.h"
#include "x509dnattribute.h"

// The attribute classes of the family, one per attribute type. The nested-template attributes are
// declared with the key templates that they hold (keytemplates.h).
namespace attributes {

// Numbers (CK_ULONG).
using Class = ScalarAttribute<CKA_CLASS, "CKA_CLASS", CK_ULONG>;
using CertificateType = ScalarAttribute<CKA_CERTIFICATE_TYPE, "CKA_CERTIFICATE_TYPE", CK_ULONG>;
using CertificateCategory = ScalarAttribute<CKA_CERTIFICATE_CATEGORY, "CKA_CERTIFICATE_CATEGORY", CK_ULONG>;
using JavaMidpSecurityDomain =
    ScalarAttribute<CKA_JAVA_MIDP_SECURITY_DOMAIN, "CKA_JAVA_MIDP_SECURITY_DOMAIN", CK_ULONG>;
using NameHashAlgorithm = ScalarAttribute<CKA_NAME_HASH_ALGORITHM, "CKA_NAME_HASH_ALGORITHM", CK_ULONG>;
using KeyType = ScalarAttribute<CKA_KEY_TYPE, "CKA_KEY_TYPE", CK_ULONG>;
using ModulusBits = ScalarAttribute<CKA_MODULUS_BITS, "CKA_MODULUS_BITS", CK_ULONG>;
using KeyGenMechanism = ScalarAttribute<CKA_KEY_GEN_MECHANISM, "CKA_KEY_GEN_MECHANISM", CK_ULONG>;
using HwFeatureType = ScalarAttribute<CKA_HW_FEATURE_TYPE, "CKA_HW_FEATURE_TYPE", CK_ULONG>;
using PixelX = ScalarAttribute<CKA_PIXEL_X, "CKA_PIXEL_X", CK_ULONG>;
using PixelY = ScalarAttribute<CKA_PIXEL_Y, "CKA_PIXEL_Y", CK_ULONG>;
using Resolution = ScalarAttribute<CKA_RESOLUTION, "CKA_RESOLUTION", CK_ULONG>;
using CharRows = ScalarAttribute<CKA_CHAR_ROWS, "CKA_CHAR_ROWS", CK_ULONG>;
using CharColumns = ScalarAttribute<CKA_CHAR_COLUMNS, "CKA_CHAR_COLUMNS", CK_ULONG>;
using BitsPerPixel = ScalarAttribute<CKA_BITS_PER_PIXEL, "CKA_BITS_PER_PIXEL", CK_ULONG>;
using MechanismType = ScalarAttribute<CKA_MECHANISM_TYPE, "CKA_MECHANISM_TYPE", CK_ULONG>;
using ProfileId = ScalarAttribute<CKA_PROFILE_ID, "CKA_PROFILE_ID", CK_ULONG>;

// Flags (CK_BBOOL).
using Token = ScalarAttribute<CKA_TOKEN, "CKA_TOKEN", CK_BBOOL>;
using Private = ScalarAttribute<CKA_PRIVATE, "CKA_PRIVATE", CK_BBOOL>;
using Modifiable = ScalarAttribute<CKA_MODIFIABLE, "CKA_MODIFIABLE", CK_BBOOL>;
using Copyable = ScalarAttribute<CKA_COPYABLE, "CKA_COPYABLE", CK_BBOOL>;
using Destroyable = ScalarAttribute<CKA_DESTROYABLE, "CKA_DESTROYABLE", CK_BBOOL>;
using Derive = ScalarAttribute<CKA_DERIVE, "CKA_DERIVE", CK_BBOOL>;
using Local = ScalarAttribute<CKA_LOCAL, "CKA_LOCAL", CK_BBOOL>;
using Encrypt = ScalarAttribute<CKA_ENCRYPT, "CKA_ENCRYPT", CK_BBOOL>;
using Verify = ScalarAttribute<CKA_VERIFY, "CKA_VERIFY", CK_BBOOL>;
using VerifyRecover = ScalarAttribute<CKA_VERIFY_RECOVER, "CKA_VERIFY_RECOVER", CK_BBOOL>;
using Wrap = ScalarAttribute<CKA_WRAP, "CKA_WRAP", CK_BBOOL>;
using Trusted = ScalarAttribute<CKA_TRUSTED, "CKA_TRUSTED", CK_BBOOL>;
using Sensitive = ScalarAttribute<CKA_SENSITIVE, "CKA_SENSITIVE", CK_BBOOL>;
using Decrypt = ScalarAttribute<CKA_DECRYPT, "CKA_DECRYPT", CK_BBOOL>;
using Sign = ScalarAttribute<CKA_SIGN, "CKA_SIGN", CK_BBOOL>;
using SignRecover = ScalarAttribute<CKA_SIGN_RECOVER, "CKA_SIGN_RECOVER", CK_BBOOL>;
using Unwrap = ScalarAttribute<CKA_UNWRAP, "CKA_UNWRAP", CK_BBOOL>;
using Extractable = ScalarAttribute<CKA_EXTRACTABLE, "CKA_EXTRACTABLE", CK_BBOOL>;
using AlwaysSensitive = ScalarAttribute<CKA_ALWAYS_SENSITIVE, "CKA_ALWAYS_SENSITIVE", CK_BBOOL>;
using NeverExtractable = ScalarAttribute<CKA_NEVER_EXTRACTABLE, "CKA_NEVER_EXTRACTABLE", CK_BBOOL>;
using WrapWithTrusted = ScalarAttribute<CKA_WRAP_WITH_TRUSTED, "CKA_WRAP_WITH_TRUSTED", CK_BBOOL>;
using AlwaysAuthenticate = ScalarAttribute<CKA_ALWAYS_AUTHENTICATE, "CKA_ALWAYS_AUTHENTICATE", CK_BBOOL>;
using ResetOnInit = ScalarAttribute<CKA_RESET_ON_INIT, "CKA_RESET_ON_INIT", CK_BBOOL>;
using HasReset = ScalarAttribute<CKA_HAS_RESET, "CKA_HAS_RESET", CK_BBOOL>;
using Color = ScalarAttribute<CKA_COLOR, "CKA_COLOR", CK_BBOOL>;

// Texts (UTF-8).
using Label = ScalarAttribute<CKA_LABEL, "CKA_LABEL", std::u8string>;
using UniqueId = ScalarAttribute<CKA_UNIQUE_ID, "CKA_UNIQUE_ID", std::u8string>;
using Application = ScalarAttribute<CKA_APPLICATION, "CKA_APPLICATION", std::u8string>;
using Url = ScalarAttribute<CKA_URL, "CKA_URL", std::u8string>;
using CharSets = ScalarAttribute<CKA_CHAR_SETS, "CKA_CHAR_SETS", std::u8string>;
using EncodingMethods = ScalarAttribute<CKA_ENCODING_METHODS, "CKA_ENCODING_METHODS", std::u8string>;
using MimeTypes = ScalarAttribute<CKA_MIME_TYPES, "CKA_MIME_TYPES", std::u8string>;

// Dates.
using StartDate = ScalarAttribute<CKA_START_DATE, "CKA_START_DATE", CK_DATE>;
using EndDate = ScalarAttribute<CKA_END_DATE, "CKA_END_DATE", CK_DATE>;

// Byte strings.
using Id = ArrayAttribute<CKA_ID, "CKA_ID", std::vector<CK_BYTE>>;
using PublicKeyInfo = ArrayAttribute<CKA_PUBLIC_KEY_INFO, "CKA_PUBLIC_KEY_INFO", std::vector<CK_BYTE>>;
using Modulus = ArrayAttribute<CKA_MODULUS, "CKA_MODULUS", std::vector<CK_BYTE>>;
using PublicExponent = ArrayAttribute<CKA_PUBLIC_EXPONENT, "CKA_PUBLIC_EXPONENT", std::vector<CK_BYTE>>;
using PrivateExponent = ArrayAttribute<CKA_PRIVATE_EXPONENT, "CKA_PRIVATE_EXPONENT", std::vector<CK_BYTE>>;
using Prime1 = ArrayAttribute<CKA_PRIME_1, "CKA_PRIME_1", std::vector<CK_BYTE>>;
using Prime2 = ArrayAttribute<CKA_PRIME_2, "CKA_PRIME_2", std::vector<CK_BYTE>>;
using Exponent1 = ArrayAttribute<CKA_EXPONENT_1, "CKA_EXPONENT_1", std::vector<CK_BYTE>>;
using Exponent2 = ArrayAttribute<CKA_EXPONENT_2, "CKA_EXPONENT_2", std::vector<CK_BYTE>>;
using Coefficient = ArrayAttribute<CKA_COEFFICIENT, "CKA_COEFFICIENT", std::vector<CK_BYTE>>;
using ObjectId = ArrayAttribute<CKA_OBJECT_ID, "CKA_OBJECT_ID", std::vector<CK_BYTE>>;
using CheckValue = ArrayAttribute<CKA_CHECK_VALUE, "CKA_CHECK_VALUE", std::vector<CK_BYTE>>;
using SerialNumber = ArrayAttribute<CKA_SERIAL_NUMBER, "CKA_SERIAL_NUMBER", std::vector<CK_BYTE>>;
using HashOfSubjectPublicKey =
    ArrayAttribute<CKA_HASH_OF_SUBJECT_PUBLIC_KEY, "CKA_HASH_OF_SUBJECT_PUBLIC_KEY", std::vector<CK_BYTE>>;
using HashOfIssuerPublicKey =
    ArrayAttribute<CKA_HASH_OF_ISSUER_PUBLIC_KEY, "CKA_HASH_OF_ISSUER_PUBLIC_KEY", std::vector<CK_BYTE>>;
using Owner = ArrayAttribute<CKA_OWNER, "CKA_OWNER", std::vector<CK_BYTE>>;
using AcIssuer = ArrayAttribute<CKA_AC_ISSUER, "CKA_AC_ISSUER", std::vector<CK_BYTE>>;
using AttrTypes = ArrayAttribute<CKA_ATTR_TYPES, "CKA_ATTR_TYPES", std::vector<CK_BYTE>>;

// Mechanism lists.
using AllowedMechanisms =
    ArrayAttribute<CKA_ALLOWED_MECHANISMS, "CKA_ALLOWED_MECHANISMS", std::vector<CK_MECHANISM_TYPE>>;

// Distinguished names.
using Subject = X509DNAttribute<CKA_SUBJECT, "CKA_SUBJECT">;
using Issuer = X509DNAttribute<CKA_ISSUER, "CKA_ISSUER">;

} // namespace attributes
