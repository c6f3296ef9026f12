// The two hand-written incremental updates (signature and document time stamp), their
// cross-reference sections and trailers, and the patching of the reserved fields in place.

#include "signing/documentsigner.h"

#include "core/messagelogger.h"

#include <QDateTime>
#include <QFile>

#include <exception>

namespace {

// Bounds the memory for hashing, as a document may have hundreds of megabytes.
constexpr qint64 kChunk = 1 << 20;

QByteArray number(std::int64_t value) {
    return QByteArray::number(qint64(value));
}

// Generation 0 fits because the updates number their objects above all existing ones.
QByteArray ref(std::int64_t object) {
    return number(object) + " 0 R";
}

// The line break in front puts the object number at the start of a line. UpdateBody::add and
// findObject both depend on this exact layout.
QByteArray objectText(std::int64_t object, const QByteArray& content) {
    return "\n" + number(object) + " 0 obj\n" + content + "\nendobj";
}

// "0 0 0 0]" and the blanks that the byte range overwrites later.
QByteArray byteRangePlaceholder() {
    // The placeholder itself takes 8 of the 28 characters. A real byte range ends with its own
    // bracket and is at least as long as "0 0 0 0]", so it covers the old bracket, and blanks fill
    // what is left.
    return "/ByteRange[0 0 0 0]" + QByteArray(DocumentSigner::kByteRangeSpace - 8, ' ');
}

// Form field and widget annotation in one dictionary. The empty rectangle gives it no visible area
// on the page.
QByteArray fieldContent(const QByteArray& page, const QString& title, std::int64_t value) {
    return "<</F 132/FT/Sig/P " + page + "/Rect[0 0 0 0]/Subtype/Widget/T" +
           DocumentSigner::pdfString(title) + "/TU(Digital Signature)/Type/Annot/V " + ref(value) + ">>";
}

} // namespace

void UpdateBody::add(std::int64_t object, const QByteArray& content) {
    // The 1 skips the leading line break: the first object of an empty body gets offset 1. Objects
    // must be added in ascending order without gaps, since xrefAndTrailer derives their numbers
    // from the position in this list.
    offsets.append(text.size() + 1);
    text += objectText(object, content);
}

QByteArray DocumentSigner::pdfString(const QString& text) {
    bool latin1 = true;
    for (QChar c : text) {
        // PDFDocEncoding agrees with Latin-1 for printable characters only.
        if (c.unicode() > 0xFF || (c.unicode() >= 0x7F && c.unicode() < 0xA0) || c.unicode() < 0x20) {
            latin1 = false;
            break;
        }
    }
    QByteArray raw;
    if (latin1) {
        raw = text.toLatin1();
    } else {
        // The byte-order mark tells a reader that UTF-16BE follows. The length is explicit, and
        // each code unit is written high byte first, so surrogate pairs come out right as well.
        raw = QByteArray("\xFE\xFF", 2);
        for (QChar c : text) {
            raw += char(c.unicode() >> 8);
            raw += char(c.unicode() & 0xFF);
        }
    }
    QByteArray out("(");
    for (char c : raw) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '\\' || c == '(' || c == ')') {
            out += '\\';
            out += c;
        } else if (byte < 0x20 || byte >= 0x7F) {
            out += '\\';
            // Always three octal digits, or a digit that follows would be read as part of the
            // escape. In UTF-16BE the character 1 is the bytes 00 31 and prints as \0001, which
            // reads back as \000 and 1. The Latin-1 byte E9 prints as \351.
            out += QByteArray::number(byte, 8).rightJustified(3, '0');
        } else {
            out += c;
        }
    }
    out += ')';
    return out;
}

QByteArray DocumentSigner::streamObjectText(const QByteArray& data) {
    // /Length counts the data alone, without the line break before "endstream".
    return "<</Length " + number(data.size()) + ">>\nstream\n" + data + "\nendstream";
}

QByteArray DocumentSigner::signingTime(const QDateTime& utc) {
    // Offset in minutes: 5400 seconds give 90 and print as +01'30', while UTC prints as +00'00'.
    const int offset = utc.offsetFromUtc() / 60;
    return utc.toString(QStringLiteral("yyyyMMddHHmmss")).toLatin1() +
           QString::asprintf("%+03d'%02d'", offset / 60, std::abs(offset % 60)).toLatin1();
}

// The numbering is fixed: M+1 catalog, M+2 field, M+3 signature, M+4 security store, from M+5 the
// streams, then a direct information dictionary. With M = 10, three streams and no such dictionary
// the objects are 11 to 17. The catalog is also handed back, for timeStampUpdateBody.
UpdateBody DocumentSigner::signatureUpdateBody(const PdfSigningInput& input, const QString& name,
                                               const QByteArray& time, const QList<QByteArray>& streams,
                                               bool withRevocation, QByteArray& catalog) {
    const std::int64_t m = input.highestObject;
    // The new catalog replaces the old one, so fields that are not listed again would disappear
    // from the form.
    const QByteArray fields = input.fieldList.isEmpty()
                                  ? "/Fields[" + ref(m + 2) + "]"
                                  : "/Fields[" + input.fieldList + " " + ref(m + 2) + "]";
    // /SigFlags and /DSS are written anew; readForm and readCatalog took the old entries out, so
    // neither key appears twice.
    catalog = "<</AcroForm<<" + fields + "/SigFlags 3" + input.formRest + ">>/DSS " + ref(m + 4) +
              input.catalogRest + ">>";
    UpdateBody body;
    body.add(m + 1, catalog);
    body.add(m + 2,
             fieldContent(input.pageReference,
                          QStringLiteral("Signature-%1: %2").arg(input.signatureCount + 1).arg(name), m + 3));
    body.add(m + 3, "<<" + byteRangePlaceholder() + "/Contents<" + QByteArray(kSignatureDigits, '0') +
                        ">/Filter/Adobe.PPKLite/M(D:" + time + ")/Name" + pdfString(name) +
                        "/SubFilter/ETSI.CAdES.detached/Type/Sig>>");
    // The first three streams must be the certificates. With revocation data the CRL has to be the
    // fourth and the OCSP response the fifth, as M+8 and M+9 are written below without looking at
    // the list. Entries of an earlier store follow the new ones and so remain reachable.
    const QByteArray certs = ref(m + 5) + " " + ref(m + 6) + " " + ref(m + 7) + " " + input.certificateList;
    if (withRevocation) {
        body.add(m + 4, "<</CRLs[" + ref(m + 8) + " " + input.crlList + "]/OCSPs[" + ref(m + 9) + " " +
                            input.ocspList + "]/Certs[" + certs + "]>>");
    } else {
        body.add(m + 4,
                 "<</CRLs[" + input.crlList + "]/OCSPs[" + input.ocspList + "]/Certs[" + certs + "]>>");
    }
    for (int i = 0; i < streams.size(); ++i) {
        body.add(m + 5 + i, streamObjectText(streams[i]));
    }
    // A trailer may refer to its information dictionary only: a direct one becomes the last object.
    if (!input.infoObject.isEmpty()) {
        body.add(m + 5 + streams.size(), input.infoObject);
    }
    // Puts "xref" on a line of its own. This byte belongs to the body, so the body's size leads
    // exactly to that keyword.
    body.text += "\n";
    return body;
}

// Expects a catalog made by signatureUpdateBody. Everything else in it, the security store's
// reference included, carries over unchanged.
UpdateBody DocumentSigner::timeStampUpdateBody(const PdfSigningInput& input,
                                               const QByteArray& signatureCatalog, std::int64_t newFirst,
                                               QByteArray& catalog) {
    catalog = signatureCatalog;
    // That catalog opens with the form's field list, so the first match is the right one. With
    // newFirst = 18, "/Fields[12 0 R]" becomes "/Fields[19 0 R 12 0 R]".
    const qsizetype fields = catalog.indexOf("/Fields[");
    catalog.insert(fields + 8, ref(newFirst + 1) + " ");
    UpdateBody body;
    body.add(newFirst, catalog);
    body.add(newFirst + 1,
             fieldContent(input.pageReference,
                          QStringLiteral("Signature-%1: Document timestamp").arg(input.signatureCount + 2),
                          newFirst + 2));
    body.add(newFirst + 2, "<<" + byteRangePlaceholder() + "/Contents<" + QByteArray(kTimeStampDigits, '0') +
                               ">/Type/DocTimeStamp/Filter/Adobe.PPKLite/SubFilter/ETSI.RFC3161>>");
    body.text += "\n";
    return body;
}

// The body must stand in the file at base and this text directly behind it, or the offsets and the
// startxref number point elsewhere. The catalog has to be the body's first object, because /Root
// refers to firstObject.
QByteArray DocumentSigner::xrefAndTrailer(const UpdateBody& body, std::int64_t base, std::int64_t firstObject,
                                          std::int64_t size, std::int64_t previous,
                                          const PdfSigningInput& input) {
    QByteArray text = "xref\n" + number(firstObject) + " " + number(body.offsets.size()) + "\n";
    for (const qsizetype offset : body.offsets) {
        // An entry must be exactly 20 bytes, so the blank before the line break counts. Base 5000
        // and offset 1 give 0000005001.
        text += QByteArray::number(qint64(base + offset)).rightJustified(10, '0') + " 00000 n \n";
    }
    text += "trailer\n<</Size " + number(size) + "/Root " + ref(firstObject) + "/Prev " + number(previous);
    if (!input.info.isEmpty()) {
        text += "/Info " + input.info;
    }
    if (!input.id.isEmpty()) {
        text += "/ID " + input.id;
    }
    text += " >>\nstartxref\n" + number(base + body.text.size()) + "\n%%EOF\n";
    return text;
}

bool DocumentSigner::findObject(const QString& path, std::int64_t from, std::int64_t objectNumber,
                                std::int64_t& byteRangePosition, std::int64_t& contentsPosition) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || !file.seek(from)) {
        logs::debug(QStringLiteral("Unable to open %1").arg(path));
        return false;
    }
    // Only the update is searched: the original bytes may hold the same text anywhere.
    const QByteArray update = file.readAll();
    // The leading line break keeps a search for object 13 from matching the end of "113 0 obj".
    const qsizetype object = update.indexOf("\n" + number(objectNumber) + " 0 obj\n");
    if (object < 0) {
        logs::debug(QStringLiteral("Could not find object in %1").arg(path));
        return false;
    }
    // Both keys open the dictionary that the update texts write, ahead of the signer's name, so
    // text in the name cannot be found first.
    const qsizetype contents = update.indexOf("/Contents<", object);
    const qsizetype byteRange = update.indexOf("/ByteRange[", object);
    if (contents < 0 || byteRange < 0) {
        logs::debug(QStringLiteral("Could not find necessary values in %1").arg(path));
        return false;
    }
    // Both results point just behind the opening bracket: "/Contents<" has 10 characters,
    // "/ByteRange[" has 11.
    contentsPosition = from + contents + 10;
    byteRangePosition = from + byteRange + 11;
    return true;
}

bool DocumentSigner::writeByteRange(const QString& path, std::int64_t byteRangePosition,
                                    std::int64_t contentsPosition, int digits, std::int64_t totalSize) {
    // The gap between the ranges holds the digits and both angle brackets. With contentsPosition
    // 1000, 32768 digits and a total of 40000 the text is "0 999 33769 6231]".
    const std::int64_t secondStart = contentsPosition + digits + 1;
    const QByteArray text = "0 " + number(contentsPosition - 1) + " " + number(secondStart) + " " +
                            number(totalSize - secondStart) + "]";
    // A longer text would run into "/Contents". The widest case, two nine-digit numbers and a
    // five-digit count, takes exactly 28 characters. The file is still untouched when this fails.
    if (text.size() > kByteRangeSpace) {
        logs::debug(QStringLiteral("Byte range does not fit its reserved space in %1").arg(path));
        return false;
    }
    QFile file(path);
    // Opening for writing alone would truncate the file. Call this before hashing, as the first
    // range covers these bytes.
    if (!file.open(QIODevice::ReadWrite) || !file.seek(byteRangePosition)) {
        return false;
    }
    return file.write(text) == text.size() && file.flush();
}

std::unique_ptr<QIODevice> DocumentSigner::openForReadBack(const QString& path) const {
    auto file = std::make_unique<QFile>(path);
    // Unbuffered, since digestByteRanges already reads in large chunks.
    if (!file->open(QIODevice::ReadOnly | QIODevice::Unbuffered)) {
        return nullptr;
    }
    return file;
}

std::optional<QByteArray> DocumentSigner::digestByteRanges(QIODevice& file, std::int64_t contentsPosition,
                                                           int digits, std::int64_t totalSize,
                                                           const Sha256& prefix, std::int64_t prefixLength,
                                                           int* failedRange) {
    // Works on a copy, so the caller's prefix hash stays as it was. The first range resumes behind
    // the prefix: a prefix of 600 bytes and contentsPosition 1000 leave 399 bytes to read. The
    // prefix must not reach beyond contentsPosition - 1. These bounds have to match those of
    // writeByteRange.
    Sha256 hash(prefix);
    const std::int64_t ranges[2][2] = {
        {prefixLength, contentsPosition - 1 - prefixLength},
        {contentsPosition + digits + 1, totalSize - (contentsPosition + digits + 1)}};
    QByteArray chunk(kChunk, Qt::Uninitialized);
    for (int r = 0; r < 2; ++r) {
        bool read = file.seek(ranges[r][0]);
        for (std::int64_t left = ranges[r][1]; read && left > 0;) {
            // A read may return less than asked for, hence the loop. Reaching the end of the file
            // early gives 0 and counts as a failure, so a truncated file yields no digest.
            const qint64 got = file.read(chunk.data(), std::min<std::int64_t>(left, kChunk));
            // A read error gives -1: nothing of it is hashed.
            read = got > 0;
            if (read) {
                hash.add(chunk.constData(), got);
                left -= got;
            }
        }
        if (!read) {
            if (failedRange != nullptr) {
                *failedRange = r;
            }
            return std::nullopt;
        }
    }
    return hash.result();
}

// The offset is the contentsPosition from findObject. The caller must keep hex within the reserved
// digits, as the length is not checked here. A shorter value leaves the zeros behind it in place.
// The digits lie outside both byte ranges, so writing them does not alter the digest.
bool DocumentSigner::writeSignatureValue(const QString& path, std::int64_t offset, const QByteArray& hex) {
    try {
        QFile file(path);
        if (!file.open(QIODevice::ReadWrite)) {
            logs::debug(QStringLiteral("Unable to open %1").arg(path));
            return false;
        }
        // The flush brings a failure to write the buffered data to light here, while it can still
        // be reported.
        if (!file.seek(offset) || file.write(hex) != hex.size() || !file.flush()) {
            logs::debug(QStringLiteral("Error in updating signature value to %1").arg(path));
            return false;
        }
        return true;
    } catch (const std::exception&) {
        logs::debug(QStringLiteral("Unexpected error in updating signature value to %1").arg(path));
        return false;
    }
}
