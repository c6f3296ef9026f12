// What the minidriver keeps of an acquired card, owned through CARD_DATA.pvVendorSpecific.
#pragma once

#include "common/Bytes.h"
#include "platform/CardMod.h"
#include "platform/Crypt32.h"

#include <array>
#include <map>
#include <vector>

struct CardModuleContext {
    CardModuleContext() = default;
    ~CardModuleContext();
    CardModuleContext(const CardModuleContext&) = delete;
    CardModuleContext& operator=(const CardModuleContext&) = delete;

    std::array<BYTE, 16> cardId{};
    PCCERT_CONTEXT authCertificate = nullptr;
    PCCERT_CONTEXT signCertificate = nullptr;
    PCCERT_CONTEXT secondSignCertificate = nullptr;
    std::vector<CONTAINER_MAP_RECORD> containers;
    // Agreed secrets, wiped when they go.
    std::map<BYTE, SecretBytes> dhAgreements;
    bool isIdentityCard = false;
};

// The module's context of a card (the vendor-specific pointer of its card data).
inline CardModuleContext* ContextOf(PCARD_DATA pCardData) {
    return static_cast<CardModuleContext*>(pCardData->pvVendorSpecific);
}

// The certificate of a key container: 0 authentication, 1 signing, else the second signing key.
inline PCCERT_CONTEXT ContainerCertificate(const CardModuleContext& context, BYTE index) {
    return index == 0   ? context.authCertificate
           : index == 1 ? context.signCertificate
                        : context.secondSignCertificate;
}
