// Reading what the incremental updates need from the input document, with qpdf (read only; the
// keys removed here are removed from qpdf's copy in memory).

#include "signing/documentsigner.h"

#include <QFile>
#include <QFileInfo>

#ifndef POINTERHOLDER_TRANSITION
#define POINTERHOLDER_TRANSITION 4
#endif
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFExc.hh>

#include <algorithm>
#include <exception>

namespace {

// The page tree is outside data: a loop in it must not recurse without end.
constexpr int kMaxPageTreeDepth = 64;
// The last "startxref" of an intact file lies within its last bytes.
constexpr qint64 kTailBytes = 1024 * 1024;

QByteArray printed(QPDFObjectHandle object) {
    return QByteArray::fromStdString(object.unparse());
}

QByteArray withoutBrackets(QByteArray text, const char* open, const char* close) {
    text = text.trimmed();
    if (text.startsWith(open)) {
        text.remove(0, int(qstrlen(open)));
    }
    if (text.endsWith(close)) {
        text.chop(int(qstrlen(close)));
    }
    return text.trimmed();
}

// The elements of an array, direct or indirect, as they print inside one, separated by blanks;
// anything but an array gives nothing. An indirect array printed whole would put a reference to
// the array among the elements of the new one.
QByteArray arrayElements(QPDFObjectHandle array) {
    if (!array.isArray()) {
        return QByteArray();
    }
    QByteArray elements;
    for (int i = 0; i < array.getArrayNItems(); ++i) {
        if (i > 0) {
            elements += ' ';
        }
        elements += printed(array.getArrayItem(i));
    }
    return elements;
}

QPDFObjectHandle firstPage(QPDFObjectHandle node, int depth) {
    if (depth > kMaxPageTreeDepth || !node.isDictionary()) {
        return QPDFObjectHandle::newNull();
    }
    QPDFObjectHandle type = node.getKey("/Type");
    if (!type.isName()) {
        return QPDFObjectHandle::newNull();
    }
    if (type.getName() == "/Page") {
        return node;
    }
    if (type.getName() == "/Pages") {
        QPDFObjectHandle kids = node.getKey("/Kids");
        if (kids.isArray()) {
            for (int i = 0; i < kids.getArrayNItems(); ++i) {
                QPDFObjectHandle found = firstPage(kids.getArrayItem(i), depth + 1);
                if (!found.isNull()) {
                    return found;
                }
            }
        }
    }
    return QPDFObjectHandle::newNull();
}

QPDFObjectHandle findFirstPage(QPDFObjectHandle node) {
    return firstPage(node, 0);
}

// Damaged for qpdf's damage reports, encrypted for a document that needs a password, else the
// failure given.
DocumentSigner::ReadResult readFailure(const std::exception& e, DocumentSigner::ReadResult otherwise) {
    const auto* qpdf = dynamic_cast<const QPDFExc*>(&e);
    if (qpdf == nullptr) {
        return otherwise;
    }
    switch (qpdf->getErrorCode()) {
    case qpdf_e_damaged_pdf:
        return DocumentSigner::ReadResult::Damaged;
    case qpdf_e_password:
        return DocumentSigner::ReadResult::Encrypted;
    default:
        return otherwise;
    }
}

DocumentSigner::ReadResult countSignatures(QPDF& pdf, int& signatures, std::int64_t& highest) {
    try {
        for (QPDFObjectHandle& object : pdf.getAllObjects()) {
            highest = std::max<std::int64_t>(highest, object.getObjGen().getObj());
            if (object.isDictionary() && object.hasKey("/Type")) {
                QPDFObjectHandle type = object.getKey("/Type");
                if (type.isName()) {
                    std::string name = type.getName();
                    name.erase(std::remove_if(name.begin(), name.end(),
                                              [](unsigned char c) { return std::isspace(c); }),
                               name.end());
                    if (name == "/Sig") {
                        ++signatures;
                    }
                }
            }
        }
        return DocumentSigner::ReadResult::Ok;
    } catch (const std::exception& e) {
        return readFailure(e, DocumentSigner::ReadResult::Count);
    }
}

// Skips white space, then reads the expected text; false when it is not there.
bool readToken(const QByteArray& text, qsizetype& at, const QByteArray& expected) {
    while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at]))) {
        ++at;
    }
    if (text.mid(at, expected.size()) != expected) {
        return false;
    }
    at += expected.size();
    return true;
}

// Whether every object that the cross-reference data places in the file begins where it says
// ("N G obj"). qpdf takes an object that it does not find there as null and goes on.
bool objectsWhereTheTableSays(QPDF& pdf, const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return false;
    }
    for (const auto& [object, entry] : pdf.getXRefTable()) {
        if (entry.getType() != 1) {
            continue;
        }
        if (!file.seek(entry.getOffset())) {
            return false;
        }
        const QByteArray head = file.read(64);
        qsizetype at = 0;
        if (!readToken(head, at, QByteArray::number(object.getObj())) ||
            !readToken(head, at, QByteArray::number(object.getGen())) || !readToken(head, at, "obj")) {
            return false;
        }
    }
    return true;
}

// The arrays of a document security store without brackets; empty for a missing key.
void readSecurityStore(QPDFObjectHandle store, PdfSigningInput& input) {
    const auto list = [&store](const char* key) {
        return store.isDictionary() && store.hasKey(key) ? arrayElements(store.getKey(key)) : QByteArray();
    };
    input.certificateList = list("/Certs");
    input.crlList = list("/CRLs");
    input.ocspList = list("/OCSPs");
}

// The /Fields elements, and the rest of the form without /Fields and /SigFlags.
void readForm(QPDFObjectHandle form, PdfSigningInput& input) {
    if (!form.isDictionary()) {
        return;
    }
    if (form.hasKey("/Fields")) {
        input.fieldList = arrayElements(form.getKey("/Fields"));
        form.removeKey("/Fields");
    }
    if (form.hasKey("/SigFlags")) {
        form.removeKey("/SigFlags");
    }
    const std::string text = form.getObjGen().getObj() != 0 ? form.unparseResolved() : form.unparse();
    input.formRest = withoutBrackets(QByteArray::fromStdString(text), "<<", ">>");
}

// The catalog's form, security store and other entries; the first two are removed from qpdf's
// copy of the catalog.
void readCatalog(QPDFObjectHandle root, PdfSigningInput& input) {
    if (root.hasKey("/AcroForm")) {
        readForm(root.getKey("/AcroForm"), input);
        root.removeKey("/AcroForm");
    }
    if (root.hasKey("/DSS")) {
        readSecurityStore(root.getKey("/DSS"), input);
        root.removeKey("/DSS");
    }
    for (const auto& [key, value] : root.getDictAsMap()) {
        // The map holds the keys decoded: a name prints with its #xx escapes.
        input.catalogRest += printed(QPDFObjectHandle::newName(key)) + ' ' + printed(value);
    }
}

void readTrailer(QPDFObjectHandle trailer, PdfSigningInput& input) {
    if (trailer.hasKey("/ID")) {
        input.id = printed(trailer.getKey("/ID"));
    }
    if (trailer.hasKey("/Info")) {
        QPDFObjectHandle info = trailer.getKey("/Info");
        if (info.isIndirect()) {
            input.info = printed(info);
        } else if (info.isDictionary()) {
            input.infoObject = printed(info);
        }
    }
    // New objects take numbers above every number the previous trailer gave out.
    QPDFObjectHandle size = trailer.getKey("/Size");
    if (size.isInteger() && size.getIntValue() > 0) {
        input.highestObject = size.getIntValue() - 1;
    }
}

// Whether the document's certification signature (/Perms /DocMDP) allows no change at all: its
// DocMDP transform's permission /P is 1 (2, form filling and signing, when absent).
bool forbidsChanges(QPDFObjectHandle root) {
    QPDFObjectHandle perms = root.getKey("/Perms");
    QPDFObjectHandle signature = perms.isDictionary() ? perms.getKey("/DocMDP") : QPDFObjectHandle::newNull();
    QPDFObjectHandle references =
        signature.isDictionary() ? signature.getKey("/Reference") : QPDFObjectHandle::newNull();
    for (int i = 0; references.isArray() && i < references.getArrayNItems(); ++i) {
        QPDFObjectHandle reference = references.getArrayItem(i);
        if (!reference.isDictionary() || !reference.getKey("/TransformMethod").isNameAndEquals("/DocMDP")) {
            continue;
        }
        QPDFObjectHandle parameters = reference.getKey("/TransformParams");
        QPDFObjectHandle permission =
            parameters.isDictionary() ? parameters.getKey("/P") : QPDFObjectHandle::newNull();
        if (permission.isInteger() && permission.getIntValue() == 1) {
            return true;
        }
    }
    return false;
}

// Bytes before the "%PDF-" header, which readers look for within the first kilobyte: the
// cross-reference offsets of such a file count from the header, the byte ranges of a signature
// from the file's first byte.
bool headerNotAtStart(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return false;
    }
    const QByteArray head = file.read(1024);
    return !head.startsWith("%PDF-") && head.contains("%PDF-");
}

// Parses the document and reads what the updates need of its objects.
DocumentSigner::ReadResult readStructure(QPDF& pdf, const QString& path, PdfSigningInput& input) {
    try {
        pdf.processFile(path.toUtf8().constData(), nullptr);
        if (pdf.isEncrypted()) {
            return DocumentSigner::ReadResult::Encrypted;
        }
        QPDFObjectHandle root = pdf.getRoot();
        if (forbidsChanges(root)) {
            return DocumentSigner::ReadResult::NoChangesAllowed;
        }
        QPDFObjectHandle page = findFirstPage(root.getKey("/Pages"));
        if (page.isNull() || !page.isIndirect()) {
            return DocumentSigner::ReadResult::Structure;
        }
        input.pageReference = printed(page);
        readCatalog(root, input);
        readTrailer(pdf.getTrailer(), input);
    } catch (const std::exception& e) {
        return readFailure(e, DocumentSigner::ReadResult::Structure);
    }
    return DocumentSigner::ReadResult::Ok;
}

// The size of the file and the number behind its last "startxref".
DocumentSigner::ReadResult readStartxref(const QString& path, PdfSigningInput& input) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || file.size() == 0) {
        return DocumentSigner::ReadResult::Read;
    }
    input.inputSize = file.size();
    const qint64 tailStart = std::max<qint64>(0, input.inputSize - kTailBytes);
    if (!file.seek(tailStart)) {
        return DocumentSigner::ReadResult::Read;
    }
    const QByteArray tail = file.read(input.inputSize - tailStart);
    if (tail.size() != input.inputSize - tailStart) {
        return DocumentSigner::ReadResult::Read;
    }
    const qsizetype keyword = tail.lastIndexOf("startxref");
    if (keyword < 0) {
        return DocumentSigner::ReadResult::Startxref;
    }
    qsizetype cursor = keyword + 9;
    while (cursor < tail.size() && std::isspace(static_cast<unsigned char>(tail[cursor]))) {
        ++cursor;
    }
    qsizetype end = cursor;
    if (end < tail.size() && (tail[end] == '+' || tail[end] == '-')) {
        ++end;
    }
    while (end < tail.size() && std::isdigit(static_cast<unsigned char>(tail[end]))) {
        ++end;
    }
    bool ok = false;
    input.previousXref = tail.mid(cursor, end - cursor).toLongLong(&ok);
    return ok ? DocumentSigner::ReadResult::Ok : DocumentSigner::ReadResult::Startxref;
}

} // namespace

// A document is signed only as it stands: qpdf does not repair it (without recovery it fails
// where it would rebuild the cross-reference data or a stream's length), and every object that the
// cross-reference data places must be where it says, since the update extends that data.
// Warnings about what qpdf reads as written (a trailer /Size below the highest object number, for
// one) leave the structure whole and are accepted.
DocumentSigner::ReadResult DocumentSigner::readDocument(const QString& path, PdfSigningInput& input) {
    if (QFileInfo(path).size() > kMaxDocumentBytes) {
        return ReadResult::TooLarge;
    }
    if (headerNotAtStart(path)) {
        return ReadResult::HeaderOffset;
    }
    QPDF pdf;
    pdf.setSuppressWarnings(true);
    pdf.setAttemptRecovery(false);
    const ReadResult structure = readStructure(pdf, path, input);
    if (structure != ReadResult::Ok) {
        return structure;
    }
    int signatures = 0;
    std::int64_t highest = -1;
    const ReadResult counted = countSignatures(pdf, signatures, highest);
    if (counted != ReadResult::Ok) {
        return counted;
    }
    input.signatureCount = signatures;
    input.highestObject = std::max(input.highestObject, highest);
    if (!objectsWhereTheTableSays(pdf, path)) {
        return ReadResult::Damaged;
    }
    return readStartxref(path, input);
}
