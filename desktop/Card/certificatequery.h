#pragma once

#include <QSet>
#include <QString>

// The selection criteria of a card operation: which kind of certificate, whose, from which
// issuers, through which kind of reader, and which card types and readers to skip.
class CertificateQuery {
public:
    // readerMode: 0 contact readers only, 1 contactless sessions only, 2 any reader.
    CertificateQuery(int kind, const QString& regNumber, const QSet<QString>& validIssuers, int readerMode,
                     const QSet<int>& excludedCardTypes, const QSet<QString>& excludedReaders);

    QString regNumber;
    QSet<QString> validIssuers;
    int kind;
    int readerMode;
    QSet<int> excludedCardTypes;
    QSet<QString> excludedReaders;
};
