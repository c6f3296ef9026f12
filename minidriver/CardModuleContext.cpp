/*
 * Frees the certificate contexts a card context owns; null ones are allowed.
 */
#include "CardModuleContext.h"

CardModuleContext::~CardModuleContext() {
    CertFreeCertificateContext(authCertificate);
    CertFreeCertificateContext(signCertificate);
    CertFreeCertificateContext(secondSignCertificate);
}
