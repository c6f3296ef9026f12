#pragma once

#include <optional>

#include "objectwithattributehandler.h"
#include "parsing/privatekeychoice.h"
#include "pkcs11objects/cardobjectcollections.h"
#include "pkcs11objects/cardobjectinputs.h"

namespace objects {

// An X.509 certificate of the card. Every value is taken from the certificate when the object is
// built; neither the certificate nor the key entry is kept.
class FineidCertificateObject final
    : public ObjectWithAttributeHandler<cardObjectCollections::CertificateAttributes> {
public:
    // privateKey: the PrKDF entry with the certificate's iD, when the card has one.
    FineidCertificateObject(std::vector<CK_BYTE> objectId, const ::Certificate& certificate,
                            int certificateSource, const std::optional<PrivateKeyChoice>& privateKey);

    void commitChanges() override {}
    void rollbackChanges() override {}
};

} // namespace objects
