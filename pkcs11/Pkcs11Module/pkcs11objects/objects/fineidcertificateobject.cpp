#include "fineidcertificateobject.h"

#include <botan/hash.h>

#include "core/conversions.h"
#include "core/internalexception.h"
#include "core/logging.h"
#include "parsing/tlvhelpers.h"

namespace objects {

namespace {

CK_BBOOL toBool(bool value) noexcept {
    return value ? CK_TRUE : CK_FALSE;
}

// The first three bytes of the certificate's SHA-1 digest.
Bytes checkValueOf(const Bytes& der) {
    const auto hash = Botan::HashFunction::create_or_throw(hashNameFor(HASH_SHA1));
    hash->update(der);
    const auto digest = hash->final();
    return Bytes(digest.begin(), digest.begin() + 3);
}

} // namespace

FineidCertificateObject::FineidCertificateObject(std::vector<CK_BYTE> objectId,
                                                 const ::Certificate& certificate, int certificateSource,
                                                 const std::optional<PrivateKeyChoice>& privateKey)
    : Object(objectId), ObjectWithAttributeHandler(objectId) {
    switch (certificateSource) {
    case CERTIFICATE_SOURCE_USEFUL:
        handlers.setValue<CKA_TRUSTED>(CK_BBOOL{CK_TRUE});
        handlers.setValue<CKA_CERTIFICATE_CATEGORY>(CK_ULONG{CK_CERTIFICATE_CATEGORY_OTHER_ENTITY});
        break;
    case CERTIFICATE_SOURCE_TRUSTED:
        handlers.setValue<CKA_TRUSTED>(CK_BBOOL{CK_TRUE});
        handlers.setValue<CKA_CERTIFICATE_CATEGORY>(CK_ULONG{CK_CERTIFICATE_CATEGORY_AUTHORITY});
        break;
    case CERTIFICATE_SOURCE_CERTIFICATES:
        handlers.setValue<CKA_TRUSTED>(CK_BBOOL{CK_TRUE});
        if (privateKey) {
            handlers.setValue<CKA_CERTIFICATE_CATEGORY>(CK_ULONG{CK_CERTIFICATE_CATEGORY_TOKEN_USER});
            handlers.setValue<CKA_ID>(commonKeyAttributesOf(*privateKey).id);
        } else {
            handlers.setValue<CKA_CERTIFICATE_CATEGORY>(CK_ULONG{CK_CERTIFICATE_CATEGORY_UNSPECIFIED});
        }
        break;
    default:
        break;
    }

    const auto& tbs = certificate.tbsCertificate;
    handlers.setValue<CKA_START_DATE>(std::optional<CK_DATE>(toCkDate(tbs.validity.notBefore)));
    handlers.setValue<CKA_END_DATE>(std::optional<CK_DATE>(toCkDate(tbs.validity.notAfter)));
    handlers.setValue<CKA_PUBLIC_KEY_INFO>(tbs.subjectPublicKeyInfoDer);

    if (!tbs.extensions || !tbs.extensions->keyUsage) {
        throw InternalException(SOURCE_LOCATION, "No extensions found");
    }
    const KeyUsage& usage = *tbs.extensions->keyUsage;
    handlers.setValue<CKA_ENCRYPT>(toBool(usage.dataEncipherment));
    handlers.setValue<CKA_DECRYPT>(CK_BBOOL{CK_FALSE});
    handlers.setValue<CKA_WRAP>(toBool(usage.keyEncipherment));
    handlers.setValue<CKA_UNWRAP>(CK_BBOOL{CK_FALSE});
    handlers.setValue<CKA_SIGN>(CK_BBOOL{CK_FALSE});
    handlers.setValue<CKA_VERIFY>(toBool(usage.nonRepudiation));
    handlers.setValue<CKA_DERIVE>(toBool(usage.keyAgreement));

    handlers.setValue<CKA_SUBJECT>(tbs.subject);
    handlers.setValue<CKA_ISSUER>(tbs.issuer);
    handlers.setValue<CKA_SERIAL_NUMBER>(tbs.serialNumber);
    handlers.setValue<CKA_VALUE>(tbs.certificateDer);
    handlers.setValue<CKA_CHECK_VALUE>(checkValueOf(handlers.value<CKA_VALUE>()));

    handlers.setValue<CKA_TOKEN>(CK_BBOOL{CK_TRUE});
    handlers.setValue<CKA_PRIVATE>(CK_BBOOL{CK_FALSE});
    handlers.setValue<CKA_MODIFIABLE>(CK_BBOOL{CK_FALSE});
    handlers.setValue<CKA_COPYABLE>(CK_BBOOL{CK_FALSE});
    handlers.setValue<CKA_DESTROYABLE>(CK_BBOOL{CK_FALSE});
    handlers.setValue<CKA_LABEL>(std::string());
    if (privateKey) {
        const Bytes& id = commonKeyAttributesOf(*privateKey).id;
        handlers.setValue<CKA_UNIQUE_ID>(std::string(id.begin(), id.end()));
    }

    logMessage<LogLevel::DEBUG>("Certificate {} created", bytesToHex(this->objectId()));
    logMessage<LogLevel::INFO>("Certificate parameters: trusted={}, category={}",
                               static_cast<unsigned>(handlers.value<CKA_TRUSTED>()),
                               handlers.value<CKA_CERTIFICATE_CATEGORY>());
}

} // namespace objects
