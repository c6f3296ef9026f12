#pragma once

#include "Card/cardcertificate.h"

#include <QStandardItem>
#include <QString>

// A list row that carries a card certificate (a copy of its own) beside its display text.
class CertificateItem : public QStandardItem {
public:
    CertificateItem(const QString& text, const CardCertificate& certificate);
    ~CertificateItem() override;

    CardCertificate cardCertificate() const;

private:
    CardCertificate certificate_;
};
