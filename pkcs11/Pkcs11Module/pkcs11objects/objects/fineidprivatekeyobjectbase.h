#pragma once

#include <string>

#include "core/conversions.h"
#include "core/internalexception.h"
#include "objectwithattributehandler.h"
#include "pkcs11objects/allowedmechanisms.h"
#include "pkcs11objects/cardobjectcollections.h"
#include "pkcs11objects/cardobjectinputs.h"
#include "privatekeyobject.h"

namespace objects {

// What the card's RSA and EC private keys share: the PrKDF entry and the PIN's authentication
// object they were built from, the attributes taken from them, and the sensitive rule.
template <typename Collection>
class FineidPrivateKeyObjectBase : public ObjectWithAttributeHandler<Collection>,
                                   public virtual PrivateKeyObject {
public:
    FineidPrivateKeyObjectBase(std::vector<CK_BYTE> objectId, const PrivateKeyChoice& privateKey,
                               const CertificateRecord& certificate, const AuthObjectRecord& authObjectRecord,
                               const MechanismsByReference& mechanismsByReference)
        : Object(objectId), ObjectWithAttributeHandler<Collection>(objectId), keyEntry(privateKey),
          authObjectEntry(authObjectRecord) {
        const CommonObjectAttributes& objectAttributes = commonObjectAttributesOf(keyEntry);
        const CommonKeyAttributes& keyAttributes = commonKeyAttributesOf(keyEntry);
        if (!keyAttributes.accessFlags) {
            throw InternalException(SOURCE_LOCATION, "No access flags");
        }
        auto& handlers = this->handlers;
        const KeyAccessFlags& access = *keyAttributes.accessFlags;
        handlers.template setValue<CKA_SENSITIVE>(toBool(access.sensitive));
        handlers.template setValue<CKA_EXTRACTABLE>(toBool(access.extractable));
        handlers.template setValue<CKA_ALWAYS_SENSITIVE>(toBool(access.alwaysSensitive));
        handlers.template setValue<CKA_NEVER_EXTRACTABLE>(toBool(access.neverExtractable));
        handlers.template setValue<CKA_LOCAL>(CK_BBOOL{CK_FALSE});

        handlers.template setValue<CKA_ID>(keyAttributes.id);
        setLabel(objectAttributes);
        if (keyAttributes.startDate) {
            handlers.template setValue<CKA_START_DATE>(
                std::optional<CK_DATE>(toCkDate(*keyAttributes.startDate)));
        }
        if (keyAttributes.endDate) {
            handlers.template setValue<CKA_END_DATE>(
                std::optional<CK_DATE>(toCkDate(*keyAttributes.endDate)));
        }

        const KeyUsageFlags& usage = keyAttributes.usage;
        handlers.template setValue<CKA_DERIVE>(toBool(usage.derive));
        handlers.template setValue<CKA_DECRYPT>(toBool(usage.decrypt));
        handlers.template setValue<CKA_SIGN>(toBool(usage.sign || usage.nonRepudiation));
        handlers.template setValue<CKA_SIGN_RECOVER>(toBool(usage.signRecover));
        handlers.template setValue<CKA_UNWRAP>(toBool(usage.unwrap));
        handlers.template setValue<CKA_VERIFY>(toBool(usage.verify));

        handlers.template setValue<CKA_KEY_GEN_MECHANISM>(CK_ULONG{CK_UNAVAILABLE_INFORMATION});
        if (!keyAttributes.trailingSequence) {
            // What C_SignInit and C_DecryptInit take for this key.
            handlers.template setValue<CKA_ALLOWED_MECHANISMS>(
                allowedMechanisms(mechanismsByReference, cardObjectCollections::keyTypeOf<Collection>,
                                  usage.sign || usage.nonRepudiation, usage.decrypt));
        }

        const auto& tbs = certificate.certificate.tbsCertificate;
        handlers.template setValue<CKA_SUBJECT>(tbs.subject);
        handlers.template setValue<CKA_PUBLIC_KEY_INFO>(tbs.subjectPublicKeyInfoDer);

        const auto& consent = objectAttributes.userConsent;
        handlers.template setValue<CKA_ALWAYS_AUTHENTICATE>(
            toBool(consent && consent->size() == 1 && (*consent)[0] == 0x01));

        handlers.template setValue<CKA_TOKEN>(CK_BBOOL{CK_TRUE});
        handlers.template setValue<CKA_PRIVATE>(CK_BBOOL{CK_TRUE});
        handlers.template setValue<CKA_MODIFIABLE>(CK_BBOOL{CK_FALSE});
        handlers.template setValue<CKA_COPYABLE>(CK_BBOOL{CK_FALSE});
        handlers.template setValue<CKA_DESTROYABLE>(CK_BBOOL{CK_FALSE});
        setUniqueId(std::string(keyAttributes.id.begin(), keyAttributes.id.end()));
    }

    const CommonObjectAttributes& commonObjectAttributes() const override {
        return commonObjectAttributesOf(keyEntry);
    }
    const CommonKeyAttributes& commonKeyAttributes() const override {
        return commonKeyAttributesOf(keyEntry);
    }
    const AuthObjectRecord& authObject() const override { return authObjectEntry; }
    bool alwaysAuthenticate() const override {
        return this->handlers.template value<CKA_ALWAYS_AUTHENTICATE>() == CK_TRUE;
    }

    bool canSign() const override { return this->handlers.template value<CKA_SIGN>() == CK_TRUE; }
    bool canEncrypt() const override { return this->handlers.template value<CKA_ENCRYPT>() == CK_TRUE; }
    bool canDecrypt() const override { return this->handlers.template value<CKA_DECRYPT>() == CK_TRUE; }
    bool canVerify() const override { return this->handlers.template value<CKA_VERIFY>() == CK_TRUE; }

    void commitChanges() override {}
    void rollbackChanges() override {}

    // The private parts of a key are never handed out while the key is sensitive or not
    // extractable.
    CK_RV checkAttributeAccess(const Attribute& attribute) const override {
        switch (attribute.type()) {
        case CKA_PRIVATE_EXPONENT:
        case CKA_PRIME_1:
        case CKA_PRIME_2:
        case CKA_EXPONENT_1:
        case CKA_EXPONENT_2:
        case CKA_COEFFICIENT:
            if (this->handlers.template value<CKA_SENSITIVE>() == CK_TRUE ||
                this->handlers.template value<CKA_EXTRACTABLE>() == CK_FALSE) {
                return CKR_ATTRIBUTE_SENSITIVE;
            }
            return CKR_OK;
        default:
            return CKR_OK;
        }
    }

    void setLabel(const CommonObjectAttributes& objectAttributes) {
        if (objectAttributes.label) {
            this->handlers.template setValue<CKA_LABEL>(std::string(*objectAttributes.label));
        }
    }
    void setUniqueId(std::string uniqueId) {
        this->handlers.template setValue<CKA_UNIQUE_ID>(std::move(uniqueId));
    }

protected:
    static CK_BBOOL toBool(bool value) noexcept { return value ? CK_TRUE : CK_FALSE; }

    const PrivateKeyChoice& keyChoice() const noexcept { return keyEntry; }

private:
    const PrivateKeyChoice keyEntry;
    const AuthObjectRecord authObjectEntry;
};

} // namespace objects
