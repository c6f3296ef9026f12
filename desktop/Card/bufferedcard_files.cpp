// The card application files: token information, EF.DIR, the authentication-object and
// certificate directories, the certificates and the CA certificates.

#include "Card/bufferedcard.h"
#include "Card/cardapdu.h"
#include "core/messagelogger.h"
#include "core/secrets.h"

#include <QtDebug>

#include <openssl/asn1.h>
#include <openssl/objects.h>

namespace {

// The value at the end of a chain of tags, each searched (first occurrence) in the value of
// the one before.
bool descend(const QByteArray& buffer, std::initializer_list<std::uint8_t> tags, QByteArray& value) {
    // Works on a copy, so that value can receive each result while the previous one is still being
    // searched. After a failure value may hold the content of an intermediate tag, so callers use
    // it only on true. For {0x61, 0x73} the result is the content of the first 73 inside the first
    // 61.
    QByteArray current = buffer;
    for (std::uint8_t tag : tags) {
        if (!CardAPDU::findTlv(current, tag, value)) {
            return false;
        }
        current = value;
    }
    return true;
}

// Hex file paths of the CA certificates on an identity card, two root and middle pairs. The
// pointers refer to string literals, so nothing is owned.
struct CaPaths {
    const char* primaryRoot;
    const char* primaryMiddle;
    const char* secondaryRoot;
    const char* secondaryMiddle;
};

} // namespace

// Sends FF CA 00 00 00, the PC/SC command that the reader answers itself. uid is cleared first and
// filled only on 90 00; connect relies on it being empty after a failure.
bool BufferedCard::queryUid(QByteArray& uid) {
    uid.clear();
    QByteArray response;
    std::uint8_t sw1 = 0;
    std::uint8_t sw2 = 0;
    LONG error = 0;
    if (CardAPDU::sendApdu(*this, response, sw1, sw2, QByteArray(), 0xFF, 0xCA, 0x00, 0x00, 0x00, error) &&
        sw1 == 0x90 && sw2 == 0x00) {
        uid = response;
        return true;
    }
    return false;
}

// A failed query also empties uid_. The UID required by connect is a separate field and is not
// touched.
bool BufferedCard::readUid() {
    return queryUid(uid_);
}

bool BufferedCard::readCia() {
    CardAPDU::selectPkcs15Application(*this);
    logs::debug(QStringLiteral("Reading CIA file"));
    QByteArray content;
    if (!CardAPDU::readFile(*this, QByteArray::fromHex("3F005032"), content, true)) {
        logs::debug(QStringLiteral("CIA file reading failed"));
        return false;
    }
    logs::debug(QStringLiteral("CIA file read"));

    QByteArray info;
    CardAPDU::findTlv(content, 0x30, info);
    QByteArray version;
    QByteArray serial;
    QByteArray manufacturer;
    QByteArray label;
    // The version is optional and may stay empty. Serial number, manufacturer and label are
    // required, and hasCardInfo later tests the serial number alone.
    if (!CardAPDU::findTlv(info, 0x02, version)) {
        logs::debug(QStringLiteral("Failed to read version from card! Ignoring..."));
        version.clear();
    }
    // The search stops at the first missing field. setCardInfo is then not called, so the record
    // keeps its earlier information instead of a partial set.
    const bool found = CardAPDU::findTlv(info, 0x04, serial) && CardAPDU::findTlv(info, 0x0C, manufacturer) &&
                       CardAPDU::findTlv(info, 0x80, label);
    if (!found) {
        MessageLogger::instance()->log(
            QStringLiteral("Failed to read serial, manufacturer and label from card! Ignoring..."),
            MessageLogger::Warning);
        logs::debug(QStringLiteral("CIA file reading failed"));
        return false;
    }
    const qsizetype zero = label.indexOf('\0');
    setCardInfo(serial, version, manufacturer, zero < 0 ? label : label.left(zero));
    return true;
}

bool BufferedCard::readEfDir() {
    CardAPDU::selectPkcs15Application(*this);
    logs::debug(QStringLiteral("Reading EFDIR file"));
    QByteArray content;
    QByteArray oidDer;
    // The content of 73 is handed on whole, so it has to begin with the DER object identifier.
    if (!CardAPDU::readFile(*this, QByteArray::fromHex("2F00"), content, false) ||
        !descend(content, {0x61, 0x73}, oidDer)) {
        logs::debug(QStringLiteral("EFDIR file reading failed"));
        return false;
    }
    qDebug() << "Reading card OID";
    // d2i_ASN1_OBJECT advances the pointer it is given, hence a separate variable. It points into
    // oidDer, which must stay unchanged until the call is done.
    const auto* bytes = reinterpret_cast<const unsigned char*>(oidDer.constData());
    ASN1_OBJECT* object = d2i_ASN1_OBJECT(nullptr, &bytes, static_cast<long>(oidDer.size()));
    if (object == nullptr) {
        qDebug() << "Failed to decode OID";
        return false;
    }
    char text[80] = {};
    // The last argument asks for the dotted number even when OpenSSL knows a name for the OID.
    const int length = OBJ_obj2txt(text, sizeof(text), object, 1);
    ASN1_OBJECT_free(object);
    // OBJ_obj2txt returns the length of the full text even if it had to cut it. With 80 bytes, 79
    // characters and the terminator fit; a result of 80 or more means a truncated OID, which is
    // refused.
    if (length <= 0 || length >= static_cast<int>(sizeof(text))) {
        qDebug() << "Failed to decode OID";
        return false;
    }
    setCardOid(QString::fromLatin1(text));
    return true;
}

bool BufferedCard::readPinAndCertificatePaths(bool readPins, bool readCertificatePaths) {
    // Directory entries are matched to records by position: entry 1 is kind 0 index 0, entry 2 is
    // kind 1 index 0, and entry 3, on identity cards only, is kind 1 index 1. The same mapping is
    // used in the three loops below and has to stay equal in all of them.
    const int n = isIdentityCard() ? 3 : 2;
    auto allHave = [this, n](QByteArray CardCertificate::*field) {
        for (int entry = 1; entry <= n; ++entry) {
            const CardCertificate& record = certificateSlot(entry == 1 ? 0 : 1, entry == 3 ? 1 : 0);
            if ((record.*field).isEmpty()) {
                return false;
            }
        }
        return true;
    };
    // What is already known for all n records is not read again. When both flags end up false, the
    // call succeeds without sending a command.
    if (allHave(&CardCertificate::certificatePath)) {
        readCertificatePaths = false;
    }
    if (allHave(&CardCertificate::keyPath)) {
        readPins = false;
    }
    if (!readPins && !readCertificatePaths) {
        return true;
    }

    QByteArray odf;
    if (!CardAPDU::readFile(*this, QByteArray::fromHex("3F005031"), odf, false)) {
        return false;
    }

    int pinCount = 0;
    QByteArray aodPath;
    QByteArray aod;
    // In the PKCS #15 object directory A8 points to the authentication objects and, further down,
    // A4 to the certificates; 30 and 04 lead to the file path.
    if (readPins && descend(odf, {0xA8, 0x30, 0x04}, aodPath) &&
        CardAPDU::readFile(*this, aodPath, aod, false)) {
        for (int entry = 1; entry <= n; ++entry) {
            QByteArray object;
            QByteArray attributes;
            // An incomplete entry is skipped rather than ending the loop. pinCount then stays
            // below n, so the call returns false, but the entries that were complete keep their
            // values.
            if (!CardAPDU::findTlv(aod, 0x30, object, entry) || !descend(object, {0xA1, 0x30}, attributes)) {
                continue;
            }
            QByteArray flags;
            QByteArray minLength;
            QByteArray maxLength;
            QByteArray reference;
            // The first INTEGER is the minimum length and the second one the maximum. The flags
            // only have to be present; their value is not used.
            if (!CardAPDU::findTlv(attributes, 0x03, flags) ||
                !CardAPDU::findTlv(attributes, 0x02, minLength) ||
                !CardAPDU::findTlv(attributes, 0x02, maxLength, 2) ||
                !CardAPDU::findTlv(attributes, 0x80, reference)) {
                continue;
            }
            QByteArray keyPath;
            if (!descend(attributes, {0x30, 0x04}, keyPath)) {
                qDebug()
                    << "Private key path could not be found in AOD sequence, defaulting to hardcoded value";
                keyPath = QByteArray::fromHex(entry == 1 ? "3F00" : "3F005016");
            }
            ++pinCount;
            // Reached only when all fields were found, so a record gets its key path, PIN lengths
            // and reference together or not at all.
            CardCertificate& record = certificateSlot(entry == 1 ? 0 : 1, entry == 3 ? 1 : 0);
            record.keyPath = keyPath;
            record.minPinLength = CardAPDU::toSignedInt(minLength);
            record.maxPinLength = CardAPDU::toSignedInt(maxLength);
            record.pinReference = CardAPDU::toUnsignedInt(reference);
        }
    }

    int certificateCount = 0;
    QByteArray cdfPath;
    QByteArray cdf;
    if (readCertificatePaths && descend(odf, {0xA4, 0x30, 0x04}, cdfPath) &&
        CardAPDU::readFile(*this, cdfPath, cdf, false)) {
        for (int entry = 1; entry <= n; ++entry) {
            QByteArray object;
            QByteArray path;
            if (CardAPDU::findTlv(cdf, 0x30, object, entry) &&
                descend(object, {0xA1, 0x30, 0x30, 0x04}, path)) {
                ++certificateCount;
                certificateSlot(entry == 1 ? 0 : 1, entry == 3 ? 1 : 0).certificatePath = path;
            }
        }
    }

    // The flags now cover only what had to be read. On an identity card with both still set, three
    // PIN entries and three certificate paths are needed; two of either give false.
    if (readPins) {
        return pinCount == n && (!readCertificatePaths || certificateCount == n);
    }
    return certificateCount == n;
}

bool BufferedCard::readCertificateFile(const QByteArray& path, CardCertificate& record) {
    // Stored before the read, so the path is remembered even if the file cannot be read.
    // readCertificates passes this very field as path, in which case the assignment changes
    // nothing.
    record.certificatePath = path;
    QByteArray content;
    if (!CardAPDU::readFile(*this, path, content, false)) {
        return false;
    }
    return record.setCertificateDer(content);
}

bool BufferedCard::readCertificates(int kind, int index, bool withCaCertificates) {
    CardAPDU::selectPkcs15Application(*this);
    selectKey(kind, index);
    // Asks for certificate paths only, so this call does not fill in key paths, PIN lengths or PIN
    // references.
    if (!readPinAndCertificatePaths(false, true)) {
        logs::debug(QStringLiteral("Failed to get directories"));
        return false;
    }
    CardCertificate& record = certificateSlot(kind, index);
    if (!readCertificateFile(record.certificatePath, record)) {
        logs::debug(QStringLiteral("Failed to get %1 certificate from card")
                        .arg(kind == 0 ? QStringLiteral("login") : QStringLiteral("sign")));
        return false;
    }
    // A failure among the CA certificates makes the whole call false, although the record already
    // holds the card's own certificate.
    return withCaCertificates ? readCaCertificates() : true;
}

bool BufferedCard::readCaCertificates() {
    if (isIdentityCard()) {
        // A failure to read the OID is not fatal: cardOid stays empty and the generation is still
        // asked for below. The next call then tries again.
        if (cardOid().isEmpty()) {
            readEfDir();
        }
        // Generation 2 has four separate files. Otherwise both pairs name the same two files, so
        // the secondary records are filled with the same certificates as the primary ones.
        const CaPaths paths = citizenGeneration() == 2
                                  ? CaPaths{"3F004334", "3F004336", "3F004335", "3F004337"}
                                  : CaPaths{"3F004334", "3F004333", "3F004334", "3F004333"};
        // Each step refers to the record itself, not a copy, so reading fills the card's lists
        // directly.
        const struct {
            const char* path;
            CardCertificate& record;
            const char* failure;
        } steps[] = {
            {paths.primaryRoot, rootCertificate(0), "Failed to get primary root certificate from eID card"},
            {paths.primaryMiddle, middleCertificate(0),
             "Failed to get primary middle certificate from eID card"},
            {paths.secondaryRoot, rootCertificate(1),
             "Failed to get secondary root certificate from eID card"},
            {paths.secondaryMiddle, middleCertificate(1),
             "Failed to get secondary middle certificate from eID card"},
        };
        for (const auto& step : steps) {
            // The first failure ends the run; records filled by earlier steps keep their
            // certificates.
            if (!readCertificateFile(hexToBytes(QString::fromLatin1(step.path)), step.record)) {
                logs::debug(QString::fromLatin1(step.failure));
                return false;
            }
        }
        return true;
    }
    // Other cards have one CA pair, so the root and middle records at index 1 are left as they
    // are.
    if (!readCertificateFile(hexToBytes(QStringLiteral("3F004334")), rootCertificate(0))) {
        logs::debug(QStringLiteral("Failed to get root certificate from card"));
        return false;
    }
    if (!readCertificateFile(hexToBytes(QStringLiteral("3F004333")), middleCertificate(0))) {
        logs::debug(QStringLiteral("Failed to get middle certificate from card"));
        return false;
    }
    return true;
}
