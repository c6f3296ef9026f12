/*
 * Fetches a time stamp for a hash and keeps the token only if it passes the checks. `sendRequest`
 * encodes and posts the query and remembers the hash, `readyRead` passes the answer to
 * `acceptAnswer`, and `takeResponse` hands out the result. `timeStampReady` tells that the attempt
 * has ended, not that it succeeded: a null token means failure. One request runs at a time, and a
 * new one drops the previous request and its token.
 */
#include "signing/timestamphandler.h"

#include "core/messagelogger.h"

#include <QNetworkRequest>
#include <QUrl>

#include <openssl/err.h>
#include <openssl/ts.h>
#include <openssl/x509.h>

namespace {

using TsReqPtr = scs::OpenSslPtr<TS_REQ, TS_REQ_free>;
using TsRespPtr = scs::OpenSslPtr<TS_RESP, TS_RESP_free>;
using TsMsgImprintPtr = scs::OpenSslPtr<TS_MSG_IMPRINT, TS_MSG_IMPRINT_free>;

// The pointer belongs to `data` and is valid only while that array lives unchanged.
const unsigned char* bytes(const QByteArray& data) {
    return reinterpret_cast<const unsigned char*>(data.constData());
}

QByteArray octets(const ASN1_OCTET_STRING* string) {
    return QByteArray(reinterpret_cast<const char*>(ASN1_STRING_get0_data(string)),
                      ASN1_STRING_length(string));
}

// The certificates that the token carries; null for a content type without a certificate set.
const STACK_OF(X509) * tokenCertificates(const PKCS7* token) {
    if (PKCS7_type_is_signed(token)) {
        return token->d.sign->cert;
    }
    if (PKCS7_type_is_signedAndEnveloped(token)) {
        return token->d.signed_and_enveloped->cert;
    }
    return nullptr;
}

// Read from the certificates as they are: a copy in another form would parse each one again.
bool anyCertificateExpired(const STACK_OF(X509) * certificates) {
    for (int i = 0; i < sk_X509_num(certificates); ++i) {
        // At or before now, or not readable as a time.
        if (X509_cmp_current_time(X509_get0_notAfter(sk_X509_value(certificates, i))) <= 0) {
            return true;
        }
    }
    return false;
}

} // namespace

TimeStampHandler::TimeStampHandler(const QString& url, QObject* parent)
    : QObject(parent), url_(url),
      fetch_(&network_, QStringLiteral("Time stamp request resulted in errors: ")) {
    connect(&fetch_, &OutgoingRequest::finished, this, &TimeStampHandler::readyRead);
}

TimeStampHandler::~TimeStampHandler() {
    abandon();
}

// A request already sent keeps its address; the new one applies from the next `sendRequest`.
void TimeStampHandler::setUrl(const QString& url) {
    url_ = url;
}

// Returns the DER query, or an empty array after logging the failed step. The setters for the
// algorithm, the hash and the imprint copy their argument, so each part must be complete before it
// is attached, and the smart pointers still free the originals.
QByteArray TimeStampHandler::createRequest(const QByteArray& hash, int hashNid) {
    TsReqPtr request(TS_REQ_new());
    TsMsgImprintPtr imprint(TS_MSG_IMPRINT_new());
    scs::X509AlgorPtr algorithm(X509_ALGOR_new());
    if (!request || !imprint || !algorithm || TS_REQ_set_version(request.get(), 1) != 1) {
        logs::debug(QStringLiteral("Could not set hash algorithm in time stamp request"));
        return {};
    }
    ASN1_OBJECT* object = OBJ_nid2obj(hashNid);
    // `OBJ_nid2obj` returns an object even for `NID_undef`, so a null test alone would let an
    // undefined algorithm through.
    if (object == nullptr || OBJ_obj2nid(object) == NID_undef ||
        X509_ALGOR_set0(algorithm.get(), object, V_ASN1_NULL, nullptr) != 1) {
        logs::debug(QStringLiteral("Could not set hash algorithm in time stamp request"));
        return {};
    }
    if (TS_MSG_IMPRINT_set_algo(imprint.get(), algorithm.get()) != 1 ||
        TS_MSG_IMPRINT_set_msg(imprint.get(), const_cast<unsigned char*>(bytes(hash)), int(hash.size())) !=
            1) {
        logs::debug(QStringLiteral("Could not set imprint in time stamp request"));
        return {};
    }
    if (TS_REQ_set_msg_imprint(request.get(), imprint.get()) != 1 ||
        TS_REQ_set_cert_req(request.get(), 1) != 1) {
        logs::debug(QStringLiteral("Could not attach imprint in time stamp request"));
        return {};
    }
    unsigned char* der = nullptr;
    const int length = i2d_TS_REQ(request.get(), &der);
    if (length <= 0) {
        logs::debug(QStringLiteral("Could not DER encode time stamp request"));
        return {};
    }
    QByteArray encoded(reinterpret_cast<const char*>(der), length);
    OPENSSL_free(der);
    return encoded;
}

// When the query cannot be built, `timeStampReady` comes before this function returns, so the
// listener must be connected before the call.
void TimeStampHandler::sendRequest(const QByteArray& hash, int hashNid) {
    abandon();
    // Clearing the token first makes every failure path end with null instead of an earlier token.
    token_.reset();
    const QByteArray request = createRequest(hash, hashNid);
    if (request.isEmpty()) {
        logs::debug(QStringLiteral("Unexpected error in creating time stamp request"));
        emit timeStampReady();
        return;
    }
    // `acceptAnswer` compares the token with these two values.
    sentHash_ = hash;
    sentNid_ = hashNid;
    QNetworkRequest networkRequest(QUrl(url_, QUrl::TolerantMode));
    networkRequest.setHeader(QNetworkRequest::ContentTypeHeader,
                             QByteArrayLiteral("application/timestamp-query"));
    logs::debug(QStringLiteral("Sending time stamp request..."));
    fetch_.post(networkRequest, request, {deadlineMs_, kMaxAnswerBytes});
}

void TimeStampHandler::abandon() {
    fetch_.abandon();
}

// Moves the token out: a second call returns null until another answer is accepted. Take it before
// the next `sendRequest`, which discards it.
scs::Pkcs7Ptr TimeStampHandler::takeResponse() {
    return std::move(token_);
}

scs::Pkcs7Ptr TimeStampHandler::acceptAnswer(const QByteArray& body) const {
    const unsigned char* cursor = bytes(body);
    TsRespPtr response(d2i_TS_RESP(nullptr, &cursor, long(body.size())));
    // Parsing moves `cursor` to the end of the structure. If a body of 1000 bytes holds a response
    // of 990, the cursor stops 10 short and the answer is refused.
    if (!response || cursor != bytes(body) + body.size()) {
        logs::debug(QStringLiteral("Unexpected error in fetching time stamp"));
        return {};
    }
    const ASN1_INTEGER* status = TS_STATUS_INFO_get0_status(TS_RESP_get_status_info(response.get()));
    PKCS7* token = TS_RESP_get_token(response.get());
    TS_TST_INFO* info = TS_RESP_get_tst_info(response.get());
    // Only status 0, granted, passes; status 1, granted with modifications, is refused even when
    // it brings a token.
    if (status == nullptr || ASN1_INTEGER_get(status) != 0 || token == nullptr || info == nullptr) {
        logs::debug(QStringLiteral("Unexpected error in fetching time stamp"));
        return {};
    }

    // The token must answer this request: same algorithm, same hash.
    TS_MSG_IMPRINT* imprint = TS_TST_INFO_get_msg_imprint(info);
    const X509_ALGOR* algorithm = TS_MSG_IMPRINT_get_algo(imprint);
    const ASN1_OBJECT* object = nullptr;
    // Only the identifier is compared, so NULL and absent parameters both match. An unknown
    // identifier gives `NID_undef`, which `createRequest` never lets through as `sentNid_`.
    X509_ALGOR_get0(&object, nullptr, nullptr, algorithm);
    if (OBJ_obj2nid(object) != sentNid_ || octets(TS_MSG_IMPRINT_get_msg(imprint)) != sentHash_) {
        logs::debug(QStringLiteral("Time stamp token does not match the request"));
        return {};
    }

    // The signature over the time-stamp information, with the TSA certificate in the token.
    // Whether that certificate is trusted is the validator's question.
    ERR_set_mark();
    const bool verified = PKCS7_verify(token, nullptr, nullptr, nullptr, nullptr, PKCS7_NOVERIFY) == 1;
    // Drops the errors a failed verification queued, so later OpenSSL calls on this thread do not
    // report them as their own.
    ERR_pop_to_mark();
    if (!verified) {
        logs::debug(QStringLiteral("Time stamp token signature does not verify"));
        return {};
    }
    const STACK_OF(X509)* certificates = tokenCertificates(token);
    if (certificates != nullptr && anyCertificateExpired(certificates)) {
        logs::debug(QStringLiteral("Time stamp token certificate has expired"));
        return {};
    }
    // The token belongs to `response`, which is freed on return, so the caller gets a copy. If
    // copying fails, the null result counts as a failure.
    return scs::Pkcs7Ptr(PKCS7_dup(token));
}

void TimeStampHandler::readyRead(OutgoingRequest::Outcome outcome, const QByteArray& body) {
    switch (outcome) {
    case OutgoingRequest::Outcome::Data:
        token_ = acceptAnswer(body);
        break;
    case OutgoingRequest::Outcome::Failed:
        logs::debug(QStringLiteral("Time stamp request resulted in errors"));
        break;
    case OutgoingRequest::Outcome::TooLarge:
        logs::debug(QStringLiteral("Time stamp answer is larger than %1 bytes").arg(kMaxAnswerBytes));
        break;
    case OutgoingRequest::Outcome::TlsFailed:
    case OutgoingRequest::Outcome::TimedOut:
        break;
    }
    // Sent for every outcome, since a listener waiting in an event loop would otherwise hang after
    // a failure.
    emit timeStampReady();
}
