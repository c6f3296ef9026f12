// Revocation data for the document security store: the CRL named by a distribution point and an
// OCSP response for the signer certificate.

#include "signing/documentsigner.h"

#include "core/scsexception.h"

#include <QNetworkRequest>
#include <QUrl>

#include <openssl/err.h>
#include <openssl/ocsp.h>

namespace {

using OcspCertIdPtr = scs::OpenSslPtr<OCSP_CERTID, OCSP_CERTID_free>;
using OcspRequestPtr = scs::OpenSslPtr<OCSP_REQUEST, OCSP_REQUEST_free>;
using OcspResponsePtr = scs::OpenSslPtr<OCSP_RESPONSE, OCSP_RESPONSE_free>;
using OcspBasicPtr = scs::OpenSslPtr<OCSP_BASICRESP, OCSP_BASICRESP_free>;

// The caller must have checked that the type is GEN_URI, since this reads that member of a union.
// The length is passed along because the text is taken by its ASN.1 length, not up to a zero byte.
QString uriText(const GENERAL_NAME* name) {
    const ASN1_IA5STRING* uri = name->d.uniformResourceIdentifier;
    return QString::fromUtf8(reinterpret_cast<const char*>(ASN1_STRING_get0_data(uri)),
                             ASN1_STRING_length(uri));
}

using X509StorePtr = scs::OpenSslPtr<X509_STORE, X509_STORE_free>;

// Frees the container only. The certificates in it stay with their owner, so the borrowed issuer
// outlives the stack.
void freeCertificateStack(STACK_OF(X509) * certificates) {
    sk_X509_free(certificates);
}
using CertificateStackPtr = scs::OpenSslPtr<STACK_OF(X509), freeCertificateStack>;

// Whether the issuer signed the answer, or a responder that the issuer certified for OCSP signing
// (its certificate may travel in the answer). The issuer is the only trust anchor.
bool signedForIssuer(OCSP_BASICRESP* basic, X509* issuer) {
    X509StorePtr store(X509_STORE_new());
    CertificateStackPtr certificates(sk_X509_new_null());
    // The store takes its own reference to the issuer, while the stack merely borrows it. The
    // partial-chain flag lets an intermediate CA serve as the anchor; without it OpenSSL would go
    // on looking for a self-signed root, which the store does not hold.
    if (!store || !certificates || X509_STORE_add_cert(store.get(), issuer) != 1 ||
        X509_STORE_set_flags(store.get(), X509_V_FLAG_PARTIAL_CHAIN) != 1 ||
        sk_X509_push(certificates.get(), issuer) <= 0) {
        return false;
    }
    // A failed verification leaves entries in OpenSSL's error queue. The mark lets them be dropped
    // again, so that a later OpenSSL call is not blamed for them.
    ERR_set_mark();
    // The result may also be negative on an error, hence the comparison with 1.
    const bool verified = OCSP_basic_verify(basic, certificates.get(), store.get(), 0) == 1;
    ERR_pop_to_mark();
    return verified;
}

} // namespace

// Takes the first URI found in the points that carry a full name; empty when the extension is
// missing or names no URI.
QString DocumentSigner::crlDistributionPointUrl(X509* certificate) {
    auto* points = static_cast<STACK_OF(DIST_POINT)*>(
        X509_get_ext_d2i(certificate, NID_crl_distribution_points, nullptr, nullptr));
    QString url;
    for (int i = 0; points != nullptr && url.isEmpty() && i < sk_DIST_POINT_num(points); ++i) {
        const DIST_POINT* point = sk_DIST_POINT_value(points, i);
        // Type 0 is the full name. The other form is a name relative to the CRL issuer, which
        // holds no URI, and its union member must not be read as a list.
        if (point->distpoint == nullptr || point->distpoint->type != 0) {
            continue;
        }
        const GENERAL_NAMES* names = point->distpoint->name.fullname;
        for (int j = 0; j < sk_GENERAL_NAME_num(names); ++j) {
            const GENERAL_NAME* name = sk_GENERAL_NAME_value(names, j);
            if (name->type == GEN_URI) {
                url = uriText(name);
                // Leaves the inner loop only; the outer one ends because url is no longer empty.
                break;
            }
        }
    }
    // The extension was decoded into a structure of its own, which has to be freed here; url is
    // already a copy of the text.
    sk_DIST_POINT_pop_free(points, DIST_POINT_free);
    return url;
}

// Skips entries for other access methods, such as the address of the issuer's certificate, and
// returns the first OCSP entry whose location is a URI; empty when there is none.
QString DocumentSigner::ocspResponderUrl(X509* certificate) {
    auto* access =
        static_cast<AUTHORITY_INFO_ACCESS*>(X509_get_ext_d2i(certificate, NID_info_access, nullptr, nullptr));
    QString url;
    for (int i = 0; access != nullptr && i < sk_ACCESS_DESCRIPTION_num(access); ++i) {
        const ACCESS_DESCRIPTION* description = sk_ACCESS_DESCRIPTION_value(access, i);
        if (OBJ_obj2nid(description->method) == NID_ad_OCSP && description->location->type == GEN_URI) {
            url = uriText(description->location);
            break;
        }
    }
    AUTHORITY_INFO_ACCESS_free(access);
    return url;
}

void DocumentSigner::requestCrl(const QString& url) {
    revocation_.get(QNetworkRequest(QUrl(url)), {kRevocationWaitMs, kMaxCrlBytes});
}

void DocumentSigner::requestOcspResponse(X509* certificate, X509* issuer) {
    OcspRequestPtr request(OCSP_REQUEST_new());
    OcspCertIdPtr id(OCSP_cert_to_id(nullptr, certificate, issuer));
    if (!request || !id || OCSP_request_add0_id(request.get(), id.get()) == nullptr) {
        throw SCSException(500, QStringLiteral("Could not create OCSP request"));
    }
    // The request took over the ID when it was added. Letting go of it only after that success
    // means that it is freed exactly once on either path.
    id.release();
    // A null pointer makes the encoder allocate the buffer, which is copied into body and then
    // freed with OpenSSL's own function.
    unsigned char* der = nullptr;
    const int length = i2d_OCSP_REQUEST(request.get(), &der);
    if (length <= 0) {
        throw SCSException(500, QStringLiteral("Could not encode OCSP request"));
    }
    const QByteArray body(reinterpret_cast<const char*>(der), length);
    OPENSSL_free(der);
    QNetworkRequest networkRequest{QUrl(ocspResponderUrl(certificate))};
    networkRequest.setHeader(QNetworkRequest::ContentTypeHeader,
                             QByteArrayLiteral("application/ocsp-request"));
    revocation_.post(networkRequest, body, {kRevocationWaitMs, kMaxOcspBytes});
}

// The signature is verified before the status is looked up, so that a verdict of Good or Revoked
// can come only from an answer signed for this issuer. Empty or undecodable bytes end as Unusable.
DocumentSigner::OcspVerdict DocumentSigner::checkOcspResponse(const QByteArray& response, X509* certificate,
                                                              X509* issuer) {
    // The decoder moves the pointer it is given, so it gets a local one.
    const auto* cursor = reinterpret_cast<const unsigned char*>(response.constData());
    OcspResponsePtr decoded(d2i_OCSP_RESPONSE(nullptr, &cursor, long(response.size())));
    if (!decoded || OCSP_response_status(decoded.get()) != OCSP_RESPONSE_STATUS_SUCCESSFUL) {
        return OcspVerdict::Unusable;
    }
    OcspBasicPtr basic(OCSP_response_get1_basic(decoded.get()));
    if (!basic || !signedForIssuer(basic.get(), issuer)) {
        return OcspVerdict::Unusable;
    }
    // Built with the same default digest as the ID in requestOcspResponse, because the lookup
    // compares whole IDs, digest algorithm included.
    OcspCertIdPtr id(OCSP_cert_to_id(nullptr, certificate, issuer));
    int status = -1;
    int reason = 0;
    // These three will point into basic and must not be freed.
    ASN1_GENERALIZEDTIME* revoked = nullptr;
    ASN1_GENERALIZEDTIME* thisUpdate = nullptr;
    ASN1_GENERALIZEDTIME* nextUpdate = nullptr;
    // Only an answer about the certificate that was asked for counts.
    if (!basic || !id ||
        OCSP_resp_find_status(basic.get(), id.get(), &status, &reason, &revoked, &thisUpdate, &nextUpdate) !=
            1) {
        return OcspVerdict::Unusable;
    }
    switch (status) {
    case V_OCSP_CERTSTATUS_GOOD:
        return OcspVerdict::Good;
    case V_OCSP_CERTSTATUS_REVOKED:
        return OcspVerdict::Revoked;
    // A responder that does not know the certificate lands here: that is neither Good nor Revoked.
    default:
        return OcspVerdict::Unusable;
    }
}
