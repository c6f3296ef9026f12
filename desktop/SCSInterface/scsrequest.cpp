/*
 * Turns the JSON body of an SCS request, or a token's protected header, into an SCSRequest. Each
 * parse method passes the body through checkedBody, which parses it and reports missing mandatory
 * keys together; the per-key readers then apply defaults and refuse bad values. Base64 members are
 * taken from the parsed body's decoded bytes, the other members from its JSON object. Bad input
 * leaves as an SCSException with status 400, so a caller gets a request whose values have been
 * checked or none.
 */
#include "SCSInterface/scsrequest.h"

#include "SCSInterface/scsjsonbody.h"
#include "core/scsexception.h"

namespace {

// Strings give their characters; every other JSON type reads as the empty text.
QString asText(const QJsonValue& value) {
    return value.isString() ? value.toString() : QString();
}

// The members each reader reads; those read as Base64 are decoded from the body itself.
const QStringList& signKeys() {
    // A key that readCommonKeys reads must stand in this list: an unlisted string longer than
    // ScsJsonBody::kPieceSize is cut out of the document and would read as empty text.
    static const QStringList keys{QStringLiteral("version"),       QStringLiteral("selector"),
                                  QStringLiteral("content"),       QStringLiteral("contentType"),
                                  QStringLiteral("hashAlgorithm"), QStringLiteral("signatureAlgorithm"),
                                  QStringLiteral("signatureType")};
    return keys;
}

const QStringList& serverKeys() {
    // The order matters: parseSignWithServerKey takes the key from index 0 and the certificate
    // from index 1.
    static const QStringList keys{QStringLiteral("serverKey"), QStringLiteral("serverCert")};
    return keys;
}

// The body's object once it is known to be JSON with every mandatory key.
ScsJsonBody checkedBody(const QByteArray& body, const QStringList& mandatoryKeys, const QStringList& readKeys,
                        const QStringList& base64Keys) {
    // Throws for a body that is not JSON, so missing keys are reported only for valid JSON.
    ScsJsonBody json(body, readKeys, base64Keys);
    QStringList missing;
    for (const QString& key : mandatoryKeys) {
        // A large string that was cut out still counts as present, because its key stays in the
        // document with an empty value.
        if (!json.object().contains(key)) {
            missing.append(key);
        }
    }
    if (!missing.isEmpty()) {
        throw SCSException(400, QStringLiteral("Missing mandatory parameters (%1)").arg(missing.join(", ")));
    }
    return json;
}

// Gives text back when it is one of the accepted spellings; the comparison is exact, so callers
// change the case first. "sha256" arrives as "SHA256" and passes, while the number 5 arrives as
// empty text and is refused with "()" at the end of the message. The message needs a %1 for the
// value.
QString checkedValue(const QString& text, std::initializer_list<const char*> accepted, const char* message) {
    for (const char* candidate : accepted) {
        if (text == QLatin1String(candidate)) {
            return text;
        }
    }
    throw SCSException(400, QString::fromLatin1(message).arg(text));
}

void readCommonKeys(SCSRequest& request, const ScsJsonBody& json) {
    const QJsonObject& object = json.object();
    request.version = SCSRequest::readVersion(object.value(QStringLiteral("version")));
    request.selector = SCSRequest::readSelector(object.value(QStringLiteral("selector")));
    // Not read from object: a large content was cut out and would be empty there.
    request.content = json.base64(QStringLiteral("content"));
    request.contentType = SCSRequest::readContentType(object.value(QStringLiteral("contentType")));
    request.hashAlgorithm = SCSRequest::readHashAlgorithm(object.value(QStringLiteral("hashAlgorithm")));
    request.signatureAlgorithm =
        SCSRequest::readSignatureAlgorithm(object.value(QStringLiteral("signatureAlgorithm")));
    request.signatureType = SCSRequest::readSignatureType(object.value(QStringLiteral("signatureType")));
}

} // namespace

const QString& scsDefaultVersion() {
    static const QString version = QStringLiteral("1.2");
    return version;
}

void SCSRequest::parseBody(const QByteArray& body, const QStringList& mandatoryKeys) {
    // Only the exceptions matter here, so no key is named as read and large strings are checked
    // without being kept.
    checkedBody(body, mandatoryKeys, {}, {});
}

// Each reader reads the body once; its Base64 members are decoded from the body's bytes.
SCSRequest SCSRequest::parseSign(const QByteArray& body) {
    SCSRequest request;
    request.kind = 0;
    const QString content = QStringLiteral("content");
    readCommonKeys(request, checkedBody(body, {content}, signKeys(), {content}));
    return request;
}

SCSRequest SCSRequest::parseSignWithServerKey(const QByteArray& body) {
    SCSRequest request;
    // Only the server key and certificate are mandatory; without "content" the request simply has
    // empty content.
    const ScsJsonBody json = checkedBody(body, serverKeys(), signKeys() + serverKeys(),
                                         QStringList{QStringLiteral("content")} + serverKeys());
    readCommonKeys(request, json);
    request.serverKey = json.base64(serverKeys().at(0));
    request.serverCert = json.base64(serverKeys().at(1));
    return request;
}

SCSRequest SCSRequest::parseTokenHeader(const QByteArray& header) {
    SCSRequest request;
    const QStringList keys{QStringLiteral("alg"), QStringLiteral("enc")};
    // The object is copied, since the parsed body it comes from is gone after this statement.
    const QJsonObject object = checkedBody(header, {keys.at(0)}, keys, {}).object();
    request.alg = asText(object.value(keys.at(0)));
    request.enc = asText(object.value(keys.at(1)));
    return request;
}

QString SCSRequest::readVersion(const QJsonValue& value) {
    // Only an absent key gets the default; null or a number gives empty text.
    if (value.isUndefined()) {
        return scsDefaultVersion();
    }
    return asText(value);
}

QJsonObject SCSRequest::readSelector(const QJsonValue& value) {
    if (value.isUndefined()) {
        return {};
    }
    // Null is refused too: it is present but not an object.
    if (!value.isObject()) {
        throw SCSException(400, QStringLiteral("Invalid selector parameter value"));
    }
    return value.toObject();
}

QByteArray SCSRequest::readBase64(const QJsonValue& value) {
    if (value.isUndefined()) {
        return {};
    }
    // Characters outside the alphabet are skipped rather than refused.
    return ScsJsonBody::decodeBase64(value);
}

QString SCSRequest::readContentType(const QJsonValue& value) {
    if (value.isUndefined()) {
        return QStringLiteral("data");
    }
    return checkedValue(asText(value).toLower(), {"data", "digest"},
                        "Invalid contentType parameter value (%1)");
}

QString SCSRequest::readHashAlgorithm(const QJsonValue& value) {
    // Empty text means that the request named no algorithm; a present value can never give it,
    // because checkedValue refuses empty text.
    if (value.isUndefined()) {
        return {};
    }
    return checkedValue(asText(value).toUpper(), {"SHA1", "SHA256", "SHA384", "SHA512"},
                        "Invalid hashAlgorithm parameter value (%1)");
}

QString SCSRequest::readSignatureAlgorithm(const QJsonValue& value) {
    if (value.isUndefined()) {
        return {};
    }
    return checkedValue(asText(value).toUpper(), {"RSA", "RSASSA-PSS", "ECDSA"},
                        "Invalid signAlgorithm parameter value (%1)");
}

QString SCSRequest::readSignatureType(const QJsonValue& value) {
    if (value.isUndefined()) {
        return QStringLiteral("signature");
    }
    return checkedValue(asText(value).toLower(), {"signature", "signature-plain", "cms", "cms-pades"},
                        "Invalid signatureType parameter value (%1)");
}
