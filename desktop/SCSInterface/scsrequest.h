#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QStringList>

#include <cstdint>

// The SCS version a request gets when it names none; the SCS engine uses the same text.
const QString& scsDefaultVersion();

// The parameters of one SCS request, defaults applied and values checked. Every reader
// throws SCSException 400 with a fixed message for bad input.
class SCSRequest {
public:
    std::int32_t kind = 0;
    QJsonObject selector;
    QByteArray content;
    QString version;
    QString contentType;
    QString hashAlgorithm;
    QString signatureAlgorithm;
    QString signatureType;
    QByteArray serverKey;
    QByteArray serverCert;
    QString alg;
    QString enc;

    // A sign request: the body of POST "/sign", the JSON made from a GET query, or a
    // decrypted JWE payload.
    static SCSRequest parseSign(const QByteArray& body);
    // The payload of a JWS that starts a transaction.
    static SCSRequest parseSignWithServerKey(const QByteArray& body);
    // The decoded protected header of a JWS or JWE: only "alg" and "enc".
    static SCSRequest parseTokenHeader(const QByteArray& header);

    // Checks that the body is JSON and that every mandatory key is present (null counts as
    // present).
    static void parseBody(const QByteArray& body, const QStringList& mandatoryKeys);

    // One reader per key; an absent key is passed as the undefined value.
    static QString readVersion(const QJsonValue& value);
    static QJsonObject readSelector(const QJsonValue& value);
    static QByteArray readBase64(const QJsonValue& value);
    static QString readContentType(const QJsonValue& value);
    static QString readHashAlgorithm(const QJsonValue& value);
    static QString readSignatureAlgorithm(const QJsonValue& value);
    static QString readSignatureType(const QJsonValue& value);
};
