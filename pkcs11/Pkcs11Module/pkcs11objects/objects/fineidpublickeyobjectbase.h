#pragma once

#include <string>

#include "core/conversions.h"
#include "core/internalexception.h"
#include "core/logging.h"
#include "objectwithattributehandler.h"
#include "parsing/tlvhelpers.h"
#include "pkcs11objects/allowedmechanisms.h"
#include "pkcs11objects/cardobjectcollections.h"
#include "pkcs11objects/cardobjectinputs.h"
#include "publickeyobject.h"

namespace objects {

// What the RSA and EC public keys share: the certificate they are built from, kept for the life of
// the object, and the attributes taken from it.
template <typename Collection>
class FineidPublicKeyObjectBase : public ObjectWithAttributeHandler<Collection>,
                                  public virtual PublicKeyObject {
public:
    FineidPublicKeyObjectBase(std::vector<CK_BYTE> objectId, const CertificateRecord& record,
                              const Bytes& keyId, const MechanismsByReference& mechanismsByReference)
        : Object(objectId), ObjectWithAttributeHandler<Collection>(objectId),
          keyCertificate(record.certificate) {
        const auto& tbs = keyCertificate.tbsCertificate;
        if (!tbs.extensions || !tbs.extensions->keyUsage) {
            throw InternalException(SOURCE_LOCATION, "No extensions found");
        }
        const KeyUsage& usage = *tbs.extensions->keyUsage;
        auto& handlers = this->handlers;

        handlers.template setValue<CKA_ID>(keyId);
        handlers.template setValue<CKA_LABEL>(std::string());
        handlers.template setValue<CKA_START_DATE>(std::optional<CK_DATE>(toCkDate(tbs.validity.notBefore)));
        handlers.template setValue<CKA_END_DATE>(std::optional<CK_DATE>(toCkDate(tbs.validity.notAfter)));
        handlers.template setValue<CKA_DERIVE>(toBool(usage.keyAgreement));
        handlers.template setValue<CKA_LOCAL>(CK_BBOOL{CK_FALSE});
        handlers.template setValue<CKA_KEY_GEN_MECHANISM>(CK_ULONG{CK_UNAVAILABLE_INFORMATION});
        handlers.template setValue<CKA_SUBJECT>(tbs.subject);

        const bool verifies =
            usage.digitalSignature || usage.keyCertSign || usage.cRLSign || usage.nonRepudiation;
        handlers.template setValue<CKA_ENCRYPT>(toBool(usage.dataEncipherment));
        handlers.template setValue<CKA_VERIFY>(toBool(verifies));
        handlers.template setValue<CKA_VERIFY_RECOVER>(toBool(verifies));
        handlers.template setValue<CKA_WRAP>(toBool(usage.keyEncipherment));
        // What C_VerifyInit and C_EncryptInit take for this key.
        handlers.template setValue<CKA_ALLOWED_MECHANISMS>(
            allowedMechanisms(mechanismsByReference, cardObjectCollections::keyTypeOf<Collection>, verifies,
                              usage.dataEncipherment));

        handlers.template setValue<CKA_TRUSTED>(CK_BBOOL{CK_TRUE});
        handlers.template setValue<CKA_PUBLIC_KEY_INFO>(tbs.subjectPublicKeyInfoDer);
        handlers.template setValue<CKA_TOKEN>(CK_BBOOL{CK_TRUE});
        handlers.template setValue<CKA_PRIVATE>(CK_BBOOL{CK_FALSE});
        handlers.template setValue<CKA_MODIFIABLE>(CK_BBOOL{CK_FALSE});
        handlers.template setValue<CKA_COPYABLE>(CK_BBOOL{CK_FALSE});
        handlers.template setValue<CKA_DESTROYABLE>(CK_BBOOL{CK_FALSE});
        handlers.template setValue<CKA_UNIQUE_ID>(std::string(keyId.begin(), keyId.end()));
        logMessage<LogLevel::DEBUG>("Public key {} created", bytesToHex(this->objectId()));
    }

    bool canSign() const override { return false; }
    bool canEncrypt() const override { return this->handlers.template value<CKA_ENCRYPT>() == CK_TRUE; }
    bool canDecrypt() const override { return false; }
    bool canVerify() const override { return this->handlers.template value<CKA_VERIFY>() != CK_FALSE; }

    void commitChanges() override {}
    void rollbackChanges() override {}

protected:
    static CK_BBOOL toBool(bool value) noexcept { return value ? CK_TRUE : CK_FALSE; }

    const ::Certificate& certificate() const noexcept { return keyCertificate; }

private:
    const ::Certificate keyCertificate;
};

} // namespace objects
