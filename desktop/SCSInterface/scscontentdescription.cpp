/*
 * Turns the bytes of a request into the text shown before signing. A digest is recognised by its
 * content type; other content must pass a strict decode and a scan for control characters, or only
 * its size is shown.
 */
#include "SCSInterface/scscontentdescription.h"

#include <QCoreApplication>
#include <QStringDecoder>

#include <algorithm>

namespace {

// Valid UTF-8 without control characters other than line breaks and tabs.
bool readableText(const QByteArray& content, QString& decoded) {
    // Stateless makes a multi-byte sequence cut off at the end an error, where a stateful decoder
    // would wait for more.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    decoded = decoder.decode(content);
    if (decoder.hasError()) {
        return false;
    }
    // A zero byte decodes without error but is refused here.
    return std::none_of(decoded.cbegin(), decoded.cend(), [](QChar c) {
        return c.category() == QChar::Other_Control && c != u'\n' && c != u'\r' && c != u'\t';
    });
}

} // namespace

QString describeScsContent(const QByteArray& content, const QString& contentType, const QString& hashName) {
    if (contentType == QLatin1String("digest")) {
        return QCoreApplication::translate("SCSInterface", "%1 digest:").arg(hashName) + QLatin1Char('\n') +
               QString::fromLatin1(content.toHex());
    }
    QString decoded;
    if (readableText(content, decoded)) {
        return decoded;
    }
    return QCoreApplication::translate("SCSInterface", "Data that is not text (%1 bytes)")
        .arg(content.size());
}
