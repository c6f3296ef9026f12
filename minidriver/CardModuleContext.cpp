#include "CardModuleContext.h"

CardModuleContext::~CardModuleContext() {
    CertFreeCertificateContext(authCertificate);
    CertFreeCertificateContext(signCertificate);
    CertFreeCertificateContext(secondSignCertificate);
    for (auto& [index, secret] : dhAgreements) {
        SecureWipe(secret);
    }
}
