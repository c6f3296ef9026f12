/*
 * Stores the selection criteria as given; nothing is validated here, so an unknown reader mode or
 * empty set passes through unchanged.
 */
#include "Card/certificatequery.h"

CertificateQuery::CertificateQuery(int kind, const QString& regNumber, const QSet<QString>& validIssuers,
                                   int readerMode, const QSet<int>& excludedCardTypes,
                                   const QSet<QString>& excludedReaders)
    : regNumber(regNumber), validIssuers(validIssuers), kind(kind), readerMode(readerMode),
      excludedCardTypes(excludedCardTypes), excludedReaders(excludedReaders) {}
