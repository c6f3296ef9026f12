// The certificate record, through the file reader as the card-access layer calls it.
#include <memory>
#include <vector>

#include "parsing/certificate.h"
#include "pkcs15_fuzz.h"
#include "scardoperations/pkcs15files.h"

using namespace pkcs15fuzz;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto file = std::make_unique<std::vector<std::uint8_t>>(data, data + size);
    // Declared outside the try block so that the certificate outlives both the parsing and the
    // file buffer.
    std::optional<Certificate> cert;
    try {
        cert = parseCertificateFile(*file);
    } catch (const std::exception&) {
    }
    // Frees the input before any field is touched, so a field that only refers to the file's bytes
    // is caught by the sanitizer. Input that failed to parse leaves cert empty and ends here.
    file.reset();
    if (cert) {
        const TbsCertificate& t = cert->tbsCertificate;
        volatile std::size_t sum = touch(t.serialNumber) + touch(t.issuer) + touch(t.subject) +
                                   touch(t.subjectPublicKeyInfoDer) + touch(t.certificateDer) +
                                   touch(t.signature.parameters) + touch(cert->signatureAlgorithm.parameters);
        // Extensions, and the authority key identifier within them, are optional, so each is
        // tested before its contents are read.
        if (t.extensions) {
            sum = sum + touch(t.extensions->subjectKeyIdentifier);
            if (t.extensions->authorityKeyIdentifier) {
                sum = sum + touch(t.extensions->authorityKeyIdentifier->keyIdentifier);
            }
        }
    }
    return 0;
}
