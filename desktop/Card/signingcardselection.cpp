/*
 * Defines the copying of a signing selection and the replacement of its fields in one call.
 */
#include "Card/signingcardselection.h"

SigningCardSelection::SigningCardSelection() = default;
SigningCardSelection::SigningCardSelection(const SigningCardSelection& other) = default;
SigningCardSelection& SigningCardSelection::operator=(const SigningCardSelection& other) = default;
SigningCardSelection::~SigningCardSelection() = default;

void SigningCardSelection::assign(const QSharedPointer<BufferedCard>& newCard, std::int32_t kind, bool rsa,
                                  const CardCertificate& newCertificate) {
    // The copy holds the new card before the old reference goes.
    QSharedPointer<BufferedCard> held = newCard;
    // From here held owns the old card and releases it on return, so newCertificate may even refer
    // to data inside that card.
    card.swap(held);
    certificateKind = kind;
    rsaKey = rsa;
    certificate = newCertificate;
}
