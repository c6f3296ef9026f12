#pragma once
// The JSON object of an SCS request body, read so that a large string among the object's own
// members costs little beside the body (a Base64 "content" may fill a body of a hundred
// megabytes). Such a string is cut out of the text that the JSON parser reads as a whole and the
// parser reads it in pieces instead, each piece cut before a plain character outside an escape:
// a piece reads as it reads within the whole string, and the body is valid JSON exactly when the
// rest and every piece are. A string that the reader decodes as Base64 is decoded piece by piece;
// one that no reader reads is only checked; the others stay in the document.

#include <QByteArray>
#include <QHash>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QStringList>
#include <QStringView>

// Standard Base64 of a text that may come in pieces, decoded as QByteArray::fromBase64 decodes
// the whole text's UTF-8: characters outside the alphabet are skipped, nothing is refused.
class Base64TextDecoder {
public:
    // Room for the bytes of about this many characters.
    void reserve(qsizetype characters);
    void append(QStringView text);
    QByteArray finish();

private:
    static constexpr qsizetype kBatch = 16 * 1024; // alphabet characters decoded at once, 4 | kBatch

    char pending_[kBatch] = {};
    qsizetype pendingSize_ = 0;
    QByteArray decoded_;
};

class ScsJsonBody {
public:
    // Strings of the object's members longer than this are read in pieces of about this size.
    static constexpr qsizetype kPieceSize = 64 * 1024;

    // readKeys: the members the reader reads; those also in base64Keys are decoded here, the other
    // ones stay in the document. Throws SCSException 400 "Given JSON is not valid." for a body
    // that is no JSON.
    ScsJsonBody(const QByteArray& body, const QStringList& readKeys, const QStringList& base64Keys);

    // The document's object; a valid document that is not an object (an array) has no keys. A
    // string cut out of the document reads as the empty text here.
    const QJsonObject& object() const { return object_; }
    // A Base64 member's bytes (empty when absent or not a string).
    QByteArray base64(const QString& key) const;

    // A JSON value as Base64: a string's characters decoded, every other value empty.
    static QByteArray decodeBase64(const QJsonValue& value);

private:
    QJsonObject object_;
    // The Base64 members that were cut out, decoded.
    QHash<QString, QByteArray> decoded_;
};
