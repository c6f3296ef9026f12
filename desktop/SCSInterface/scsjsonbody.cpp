#include "SCSInterface/scsjsonbody.h"

#include "core/scsexception.h"

#include <QByteArrayView>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QList>

#include <functional>

namespace {

[[noreturn]] void notValid() {
    throw SCSException(400, QStringLiteral("Given JSON is not valid."));
}

bool isAlphabet(char16_t c) {
    return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9') || c == u'+' ||
           c == u'/';
}

bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

qsizetype skipSpace(QByteArrayView text, qsizetype at) {
    while (at < text.size() && isSpace(text.at(at))) {
        ++at;
    }
    return at;
}

// The closing quote of the string whose inside starts at from, or -1 when the text ends first. A
// backslash takes the character after it along.
qsizetype closingQuote(QByteArrayView text, qsizetype from) {
    for (qsizetype i = from; i < text.size(); ++i) {
        if (text.at(i) == '\\') {
            ++i;
        } else if (text.at(i) == '"') {
            return i;
        }
    }
    return -1;
}

// The end of a value that is not a string, starting at at: the comma or brace that ends the member
// (or the end of the text).
qsizetype otherValueEnd(QByteArrayView text, qsizetype at) {
    int depth = 0;
    for (; at < text.size(); ++at) {
        const char c = text.at(at);
        if (c == '"') {
            at = closingQuote(text, at + 1);
            if (at < 0) {
                return text.size();
            }
        } else if (c == '{' || c == '[') {
            ++depth;
        } else if ((c == '}' || c == ']') && depth > 0) {
            --depth;
        } else if (depth == 0 && (c == ',' || c == '}')) {
            return at;
        }
    }
    return at;
}

// A member of the top object: its key as written and, for a string value, the value's inside.
struct Member {
    QByteArrayView key;
    qsizetype valueBegin = -1;
    qsizetype valueEnd = -1;
    qsizetype valueSize() const { return valueEnd - valueBegin; }
};

// Visits the members of the top object as far as they can be followed; none when the body is no
// object. The parser judges the body afterwards: what is found here decides only what is read in
// pieces.
void forEachTopMember(QByteArrayView body, const std::function<void(const Member&)>& visit) {
    qsizetype at = skipSpace(body, body.startsWith("\xEF\xBB\xBF") ? 3 : 0);
    if (at >= body.size() || body.at(at) != '{') {
        return;
    }
    for (at = skipSpace(body, at + 1); at < body.size() && body.at(at) == '"'; at = skipSpace(body, at + 1)) {
        const qsizetype keyEnd = closingQuote(body, at + 1);
        if (keyEnd < 0) {
            break;
        }
        Member member{body.sliced(at + 1, keyEnd - at - 1)};
        at = skipSpace(body, keyEnd + 1);
        if (at >= body.size() || body.at(at) != ':') {
            break;
        }
        at = skipSpace(body, at + 1);
        if (at < body.size() && body.at(at) == '"') {
            member.valueBegin = at + 1;
            member.valueEnd = closingQuote(body, at + 1);
            if (member.valueEnd < 0) {
                break;
            }
            at = member.valueEnd + 1;
        } else {
            at = otherValueEnd(body, at);
        }
        visit(member);
        at = skipSpace(body, at);
        if (at >= body.size() || body.at(at) != ',') {
            break;
        }
    }
}

// The text of a key as the parser reads it. A key longer than this cannot be one that a reader
// names ("\uXXXX" is the longest spelling of a character), and reads as the empty text.
QString keyText(QByteArrayView key) {
    constexpr qsizetype kLongestNamedKey = 64;
    if (key.size() > kLongestNamedKey) {
        return {};
    }
    if (!key.contains('\\')) {
        return QString::fromUtf8(key);
    }
    const QJsonDocument document = QJsonDocument::fromJson("[\"" + key.toByteArray() + "\"]");
    return document.array().at(0).toString();
}

// The index of the member's key in keys, -1 when it is none of them.
qsizetype indexOfKey(const QStringList& keys, QByteArrayView key) {
    if (key.contains('\\')) {
        return keys.indexOf(keyText(key));
    }
    for (qsizetype i = 0; i < keys.size(); ++i) {
        // The keys that readers name are ASCII: a byte of a longer UTF-8 sequence matches none.
        if (keys.at(i) == QLatin1StringView(key)) {
            return i;
        }
    }
    return -1;
}

// Reads the inside of a string with the parser in pieces of about ScsJsonBody::kPieceSize, each
// cut before a character below 128 that is no backslash and not inside an escape; hands each
// piece's text to take (when given). Throws "Given JSON is not valid." for a piece that is not.
void readPieces(QByteArrayView inside, const std::function<void(QStringView)>& take) {
    const auto readPiece = [&](qsizetype begin, qsizetype end) {
        QByteArray json;
        json.reserve(end - begin + 4);
        json.append("[\"").append(inside.sliced(begin, end - begin)).append("\"]");
        QJsonParseError error{};
        const QJsonDocument document = QJsonDocument::fromJson(json, &error);
        if (error.error != QJsonParseError::NoError) {
            notValid();
        }
        if (take) {
            take(document.array().at(0).toString());
        }
    };
    qsizetype begin = 0;
    for (qsizetype at = 0; at < inside.size();) {
        const char c = inside.at(at);
        if (at - begin >= ScsJsonBody::kPieceSize && uchar(c) < 0x80 && c != '\\') {
            readPiece(begin, at);
            begin = at;
        }
        // An escape is a backslash and one character, or "\u" and four.
        at += c != '\\' ? 1 : (at + 1 < inside.size() && inside.at(at + 1) == 'u' ? 6 : 2);
    }
    readPiece(begin, inside.size());
}

// A large string that is cut out of the document: its member, the member's place among the
// object's members, its key when it is read as Base64 and whether it is decoded.
struct Cut {
    Member member;
    qsizetype place = 0;
    qsizetype base64 = -1;
    bool decoded = false;
};

// The large strings to cut out: those of members that no reader reads and those read as Base64.
// Of members with the same key, the document holds the last one: only that one is decoded.
QList<Cut> cutsOf(QByteArrayView body, const QStringList& readKeys, const QStringList& base64Keys) {
    QList<Cut> cuts;
    QList<qsizetype> lastPlace(base64Keys.size(), -1);
    qsizetype place = 0;
    forEachTopMember(body, [&](const Member& member) {
        const qsizetype base64 = indexOfKey(base64Keys, member.key);
        if (base64 >= 0) {
            lastPlace[base64] = place;
        }
        if (member.valueSize() > ScsJsonBody::kPieceSize &&
            (base64 >= 0 || indexOfKey(readKeys, member.key) < 0)) {
            cuts.append({member, place, base64});
        }
        ++place;
    });
    for (Cut& cut : cuts) {
        cut.decoded = cut.base64 >= 0 && lastPlace.at(cut.base64) == cut.place;
    }
    return cuts;
}

// The body without the insides of the strings cut out (each becomes the empty string).
QByteArray bodyWithout(const QByteArray& body, const QList<Cut>& cuts) {
    if (cuts.isEmpty()) {
        return body;
    }
    QByteArray rest;
    qsizetype copied = 0;
    for (const Cut& cut : cuts) {
        rest.append(QByteArrayView(body).sliced(copied, cut.member.valueBegin - copied));
        copied = cut.member.valueEnd;
    }
    return rest.append(QByteArrayView(body).sliced(copied));
}

} // namespace

void Base64TextDecoder::reserve(qsizetype characters) {
    decoded_.reserve(characters / 4 * 3 + 3);
}

void Base64TextDecoder::append(QStringView text) {
    for (const QChar c : text) {
        if (!isAlphabet(c.unicode())) {
            continue;
        }
        pending_[pendingSize_++] = char(c.unicode());
        // Four characters are three bytes: whole groups decode as they do within the text.
        if (pendingSize_ == kBatch) {
            decoded_.append(QByteArray::fromBase64(QByteArray::fromRawData(pending_, pendingSize_)));
            pendingSize_ = 0;
        }
    }
}

QByteArray Base64TextDecoder::finish() {
    decoded_.append(QByteArray::fromBase64(QByteArray::fromRawData(pending_, pendingSize_)));
    pendingSize_ = 0;
    return std::move(decoded_);
}

ScsJsonBody::ScsJsonBody(const QByteArray& body, const QStringList& readKeys, const QStringList& base64Keys) {
    const QList<Cut> cuts = cutsOf(body, readKeys, base64Keys);
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(bodyWithout(body, cuts), &error);
    if (error.error != QJsonParseError::NoError) {
        notValid();
    }
    // A valid document that is not an object (an array) has no keys.
    object_ = document.isObject() ? document.object() : QJsonObject();
    for (const Cut& cut : cuts) {
        const QByteArrayView inside =
            QByteArrayView(body).sliced(cut.member.valueBegin, cut.member.valueSize());
        if (!cut.decoded) {
            readPieces(inside, {});
            continue;
        }
        Base64TextDecoder decoder;
        decoder.reserve(inside.size());
        readPieces(inside, [&decoder](QStringView text) { decoder.append(text); });
        decoded_.insert(base64Keys.at(cut.base64), decoder.finish());
    }
}

QByteArray ScsJsonBody::base64(const QString& key) const {
    const auto found = decoded_.constFind(key);
    return found != decoded_.cend() ? *found : decodeBase64(object_.value(key));
}

QByteArray ScsJsonBody::decodeBase64(const QJsonValue& value) {
    Base64TextDecoder decoder;
    decoder.append(value.isString() ? value.toString() : QString());
    return decoder.finish();
}
