#include "SCSInterface/scsrequest.h"

#include "core/scsexception.h"

#include <QJsonDocument>
#include <QJsonParseError>

namespace {

// Strings give their characters; every other JSON type reads as the empty text.
QString asText(const QJsonValue& value) {
    return value.isString() ? value.toString() : QString();
}

QJsonObject documentObject(const QByteArray& body) {
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(body, &error);
    if (error.error != QJsonParseError::NoError) {
        throw SCSException(400, QStringLiteral("Given JSON is not valid."));
    }
    // A valid document that is not an object (an array) has no keys.
    return document.isObject() ? document.object() : QJsonObject();
}

QString checkedValue(const QString& text, std::initializer_list<const char*> accepted, const char* message) {
    for (const char* candidate : accepted) {
        if (text == QLatin1String(candidate)) {
            return text;
        }
    }
    throw SCSException(400, QString::fromLatin1(message).arg(text));
}

void readCommonKeys(SCSRequest& request, const QJsonObject& object) {
    request.version = SCSRequest::readVersion(object.value(QStringLiteral("version")));
    request.selector = SCSRequest::readSelector(object.value(QStringLiteral("selector")));
    request.content = SCSRequest::readBase64(object.value(QStringLiteral("content")));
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
    const QJsonObject object = documentObject(body);
    QStringList missing;
    for (const QString& key : mandatoryKeys) {
        if (!object.contains(key)) {
            missing.append(key);
        }
    }
    if (!missing.isEmpty()) {
        throw SCSException(400, QStringLiteral("Missing mandatory parameters (%1)").arg(missing.join(", ")));
    }
}

SCSRequest SCSRequest::parseSign(const QByteArray& body) {
    SCSRequest request;
    request.kind = 0;
    parseBody(body, {QStringLiteral("content")});
    readCommonKeys(request, documentObject(body));
    return request;
}

SCSRequest SCSRequest::parseSignWithServerKey(const QByteArray& body) {
    SCSRequest request;
    parseBody(body, {QStringLiteral("serverKey"), QStringLiteral("serverCert")});
    const QJsonObject object = documentObject(body);
    readCommonKeys(request, object);
    request.serverKey = readBase64(object.value(QStringLiteral("serverKey")));
    request.serverCert = readBase64(object.value(QStringLiteral("serverCert")));
    return request;
}

SCSRequest SCSRequest::parseTokenHeader(const QByteArray& header) {
    SCSRequest request;
    parseBody(header, {QStringLiteral("alg")});
    const QJsonObject object = documentObject(header);
    request.alg = asText(object.value(QStringLiteral("alg")));
    request.enc = asText(object.value(QStringLiteral("enc")));
    return request;
}

QString SCSRequest::readVersion(const QJsonValue& value) {
    if (value.isUndefined()) {
        return scsDefaultVersion();
    }
    return asText(value);
}

QJsonObject SCSRequest::readSelector(const QJsonValue& value) {
    if (value.isUndefined()) {
        return {};
    }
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
    return QByteArray::fromBase64(asText(value).toUtf8());
}

QString SCSRequest::readContentType(const QJsonValue& value) {
    if (value.isUndefined()) {
        return QStringLiteral("data");
    }
    return checkedValue(asText(value).toLower(), {"data", "digest"},
                        "Invalid contentType parameter value (%1)");
}

QString SCSRequest::readHashAlgorithm(const QJsonValue& value) {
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
