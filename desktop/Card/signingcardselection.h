#pragma once

#include "Card/cardcertificate.h"

#include <QSharedPointer>

#include <cstdint>

class BufferedCard;

// The key chosen for a signature: the card that holds it, the kind and key type of its
// certificate, and a copy of the certificate. Users test card first: certificateKind and
// rsaKey mean nothing while card is null.
class SigningCardSelection {
public:
    SigningCardSelection();
    SigningCardSelection(const SigningCardSelection& other);
    SigningCardSelection& operator=(const SigningCardSelection& other);
    ~SigningCardSelection();

    // Replaces all four fields. The new card reference is taken before the old one is
    // released, so assigning the card already held is safe.
    void assign(const QSharedPointer<BufferedCard>& newCard, std::int32_t kind, bool rsa,
                const CardCertificate& newCertificate);

    QSharedPointer<BufferedCard> card;
    std::int32_t certificateKind = 0; // 0 authentication (PIN1), 1 signing (PIN2)
    bool rsaKey = false;
    CardCertificate certificate;
};
