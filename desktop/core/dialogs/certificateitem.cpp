/*
 * Stores a certificate beside a row's text and returns it by value when asked.
 */
#include "core/dialogs/certificateitem.h"

CertificateItem::CertificateItem(const QString& text, const CardCertificate& certificate)
    : QStandardItem(text), certificate_(certificate) {}

CertificateItem::~CertificateItem() = default;

CardCertificate CertificateItem::cardCertificate() const {
    return certificate_;
}
