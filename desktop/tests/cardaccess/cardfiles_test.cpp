/*
 * Checks how a card's directory files, PIN attributes and certificates are parsed, against a small
 * in-memory file system. Each test builds file contents with the TLV helpers, stores them under
 * two-byte identifiers and calls a read method on the fixture's card. The card's commands reach
 * Files::answer, which remembers the selected file between SELECT and READ BINARY. The results are
 * then read from the card's fields, and failures also from the log or Qt's messages.
 */
#include "cardfixture.h"

#include "Card/cardapdu.h"
#include "core/scexception.h"
#include "support/testcertificates.h"

#include <gtest/gtest.h>

#include <QMap>

namespace {

// Elementary files by identifier; SELECT of a DF or of the application always succeeds.
class Files {
public:
    QMap<QByteArray, QByteArray> files; // two-byte identifier -> content

    QByteArray answer(const QByteArray& command) {
        const auto ins = static_cast<std::uint8_t>(command[1]);
        const auto p1 = static_cast<std::uint8_t>(command[2]);
        if (ins == 0xA4 && p1 == 0x02) {
            const QByteArray id = command.mid(5, 2);
            if (!files.contains(id)) {
                // Forgetting the earlier selection matters: a read after a failed SELECT then gets
                // 6d 00 and not the content of the previous file.
                current_.clear();
                return QByteArray::fromHex("6a82");
            }
            current_ = id;
            const int size = static_cast<int>(files[id].size());
            // The size goes out as two bytes, high byte first: a file of 288 bytes is answered
            // with 62 04 80 02 01 20 90 00.
            return QByteArray::fromHex("62048002") + static_cast<char>(size >> 8) +
                   static_cast<char>(size & 0xFF) + QByteArray::fromHex("9000");
        }
        if (ins == 0xA4) {
            return QByteArray::fromHex("9000");
        }
        if (ins == 0xB0 && !current_.isEmpty()) {
            const int offset =
                (static_cast<std::uint8_t>(command[2]) << 8) | static_cast<std::uint8_t>(command[3]);
            // mid() shortens a read that crosses the end of the file and returns nothing beyond
            // it, still with status 90 00.
            return files[current_].mid(offset, static_cast<std::uint8_t>(command[4])) +
                   QByteArray::fromHex("9000");
        }
        return QByteArray::fromHex("6d00");
    }

private:
    QByteArray current_;
};

// Encodes the length as DER does: up to 127 in one byte, 200 as 81 c8, 300 as 82 01 2c. Values of
// 65536 bytes or more do not fit this form.
QByteArray tlv(std::uint8_t tag, const QByteArray& value) {
    QByteArray result(1, static_cast<char>(tag));
    if (value.size() < 0x80) {
        result.append(static_cast<char>(value.size()));
    } else if (value.size() < 0x100) {
        result.append('\x81').append(static_cast<char>(value.size()));
    } else {
        result.append('\x82')
            .append(static_cast<char>(value.size() >> 8))
            .append(static_cast<char>(value.size()));
    }
    return result + value;
}

QByteArray hex(const char* text) {
    return QByteArray::fromHex(text);
}

class CardFiles : public CardFixture {
protected:
    // The base SetUp must run first, since it installs the scripted handler and connects the card;
    // called later, it would replace the file handler set here.
    void SetUp() override {
        CardFixture::SetUp();
        simulator.card = [this](const QByteArray& command) { return files.answer(command); };
    }
    Files files;
};

TEST_F(CardFiles, TokenInformationInTheShortForm) {
    files.files[hex("5032")] = hex("300d020100040212340c00800241420000");
    ASSERT_TRUE(card.readCia());
    EXPECT_EQ(card.version(), hex("00"));
    EXPECT_EQ(card.serialNumber(), hex("1234"));
    EXPECT_TRUE(card.manufacturer().isEmpty());
    EXPECT_EQ(card.label(), QStringLiteral("AB"));
}

TEST_F(CardFiles, TokenInformationInTheLongFormIsReadWhole) {
    // The label lies beyond the first 128 bytes of the content.
    const QByteArray filler = tlv(0x03, QByteArray(200, '\x01'));
    // The content is 3 + 5 + 7 + 203 + 17 = 235 bytes, so the length is written as 81 eb. The
    // label element starts at content offset 218, behind a filler the parser has to step over. Its
    // value goes on after a zero byte, and the expected label stops there.
    const QByteArray info = tlv(0x30, hex("020101") + tlv(0x04, hex("abcdef")) + tlv(0x0C, "Maker") + filler +
                                          tlv(0x80, QByteArray("IDENTITY CARD") + '\0' + "x"));
    ASSERT_EQ(static_cast<std::uint8_t>(info[1]), 0x81);
    files.files[hex("5032")] = info + QByteArray(50, '\0');
    ASSERT_TRUE(card.readCia());
    EXPECT_EQ(card.serialNumber(), hex("abcdef"));
    EXPECT_EQ(card.manufacturer(), QStringLiteral("Maker"));
    EXPECT_EQ(card.label(), QStringLiteral("IDENTITY CARD"));
    EXPECT_TRUE(card.isIdentityCard());
}

TEST_F(CardFiles, TokenInformationWithoutLabelLeavesTheCardAlone) {
    // The serial number element is there but tag 80, which carries the label, is not. The card
    // must then report no card information at all, not a half-filled record.
    files.files[hex("5032")] = hex("300b020100040212340c03414243");
    LogWatch log;
    EXPECT_FALSE(card.readCia());
    EXPECT_FALSE(card.hasCardInfo());
    EXPECT_TRUE(log.added().contains("Failed to read serial, manufacturer and label from card! Ignoring..."));
}

TEST_F(CardFiles, CardOidFromEfDir) {
    // In the identifier, 2a gives 1.2, 81 76 gives 128 + 118 = 246 and 84 05 gives 4 * 128 + 5 =
    // 517; 04, 01 and 06 stand for themselves.
    files.files[hex("2f00")] =
        tlv(0x61, tlv(0x4F, hex("a000000063504b43532d3135")) + tlv(0x73, hex("06082a81768405040106")));
    ASSERT_TRUE(card.readEfDir());
    EXPECT_EQ(card.cardOid(), QStringLiteral("1.2.246.517.4.1.6"));

    files.files[hex("2f00")] = tlv(0x61, tlv(0x73, hex("0403010203")));
    QtMessages messages;
    EXPECT_FALSE(card.readEfDir());
    EXPECT_TRUE(messages.contains("Failed to decode OID"));
}

// The numbers are passed as hexadecimal text, so a maxLength of "0c" is 12. An empty path leaves
// out the closing path element, which makes the reader fall back to a default key path.
QByteArray pinEntry(const char* minLength, const char* maxLength, const char* reference,
                    const QByteArray& path) {
    QByteArray attributes = hex("03020780") + hex("0a0101") + tlv(0x02, hex(minLength)) +
                            tlv(0x02, hex(maxLength)) + tlv(0x02, hex("0c")) + tlv(0x80, hex(reference));
    if (!path.isEmpty()) {
        attributes += tlv(0x30, tlv(0x04, path));
    }
    return tlv(0x30,
               tlv(0x30, tlv(0x0C, "PIN")) + tlv(0x30, hex("040101")) + tlv(0xA1, tlv(0x30, attributes)));
}

QByteArray certificateEntry(const QByteArray& path) {
    return tlv(0x30, tlv(0x30, tlv(0x0C, "Cert")) + tlv(0x30, hex("040145")) +
                         tlv(0xA1, tlv(0x30, tlv(0x30, tlv(0x04, path)))));
}

TEST_F(CardFiles, PinAttributesAndDefaultKeyPaths) {
    files.files[hex("5031")] =
        tlv(0xA8, tlv(0x30, tlv(0x04, hex("3f004401")))) + tlv(0xA4, tlv(0x30, tlv(0x04, hex("3f004403"))));
    // The first two entries have no path, so they get the defaults 3f00 and 3f005016 and cause the
    // two messages counted below. The third names 3f00 itself but must not displace the first: the
    // reference stays 0x91, not 0x12.
    files.files[hex("4401")] = pinEntry("04", "08", "91", QByteArray()) +
                               pinEntry("06", "0c", "95", QByteArray()) +
                               pinEntry("08", "0c", "12", hex("3f00"));
    files.files[hex("4403")] = certificateEntry(hex("3f004331")) + certificateEntry(hex("3f0050164332"));
    QtMessages messages;
    ASSERT_TRUE(card.readPinAndCertificatePaths(true, true));
    const CardCertificate& first = card.certificate(0, 0);
    const CardCertificate& second = card.certificate(1, 0);
    EXPECT_EQ(first.keyPath, hex("3f00"));
    EXPECT_EQ(second.keyPath, hex("3f005016"));
    EXPECT_EQ(first.minPinLength, 4);
    EXPECT_EQ(first.maxPinLength, 8);
    EXPECT_EQ(first.pinReference, 0x91);
    EXPECT_EQ(second.minPinLength, 6);
    EXPECT_EQ(second.pinReference, 0x95);
    EXPECT_EQ(first.certificatePath, hex("3f004331"));
    EXPECT_EQ(second.certificatePath, hex("3f0050164332"));
    EXPECT_EQ(messages.lines().count(
                  "Private key path could not be found in AOD sequence, defaulting to hardcoded value"),
              2);

    // Everything known: no command at all.
    simulator.commands.clear();
    EXPECT_TRUE(card.readPinAndCertificatePaths(true, true));
    EXPECT_TRUE(simulator.commands.isEmpty());
}

TEST_F(CardFiles, IncompletePinEntryIsSkipped) {
    files.files[hex("5031")] = tlv(0xA8, tlv(0x30, tlv(0x04, hex("3f004401"))));
    // The first entry has a single length and no path. It must be passed over without ending the
    // loop, so the second entry still fills the signing slot, while the call as a whole returns
    // false.
    files.files[hex("4401")] =
        tlv(0x30, tlv(0xA1, tlv(0x30, hex("03020780") + hex("020104") + hex("800191")))) +
        pinEntry("06", "0c", "95", hex("3f005016"));
    EXPECT_FALSE(card.readPinAndCertificatePaths(true, false));
    EXPECT_TRUE(card.certificate(0, 0).keyPath.isEmpty());
    EXPECT_EQ(card.certificate(1, 0).keyPath, hex("3f005016"));
}

QByteArray certificate(const char* subject, const char* issuer) {
    testenv::CertificateRequest request;
    request.subject = {{"CN", subject}};
    request.issuer = {{"CN", issuer}};
    return testenv::makeCertificateDer(request);
}

TEST_F(CardFiles, CertificatesAndCaCertificatesOfAnIdentityCard) {
    card.setCardInfo("\x01", "\x01", "VRK", "HENKILOKORTTI");
    card.setCardOid(QStringLiteral("1.2.246.517.4.1.7"));
    // The key paths are set by hand because file 5031 below points to a certificate directory but
    // to no PIN directory.
    card.certificate(0, 0).keyPath = hex("3f00");
    card.certificate(1, 0).keyPath = hex("3f005016");
    card.certificate(1, 1).keyPath = hex("3f005016");
    files.files[hex("5031")] = tlv(0xA4, tlv(0x30, tlv(0x04, hex("3f004403"))));
    files.files[hex("4403")] = certificateEntry(hex("3f004331")) + certificateEntry(hex("3f0050164332")) +
                               certificateEntry(hex("3f0050164339"));
    const QByteArray auth = certificate("Holder", "Citizen CA");
    files.files[hex("4331")] = auth;
    files.files[hex("4334")] = certificate("Root", "Root");
    files.files[hex("4336")] = certificate("Middle", "Root");
    LogWatch log;
    // The result is false because the secondary root is not among the files, yet what was read
    // before stays in place: the holder's, root and middle certificates are all checked after the
    // failure.
    EXPECT_FALSE(card.readCertificates(0, 0, true));
    EXPECT_EQ(card.certificate(0, 0).toDer(), auth);
    EXPECT_EQ(card.certificate(0, 0).subjectName, QStringLiteral("Holder"));
    EXPECT_EQ(card.rootCertificate(0).subjectName, QStringLiteral("Root"));
    EXPECT_EQ(card.middleCertificate(0).subjectName, QStringLiteral("Middle"));
    EXPECT_TRUE(card.rootCertificate(1).certificate().isNull());
    EXPECT_TRUE(log.added().contains("Failed to get secondary root certificate from eID card"));
}

TEST_F(CardFiles, MissingCertificateFileNamesItsKind) {
    makeOtherCard();
    // Known certificate paths make the directory files unnecessary. No file exists in this test,
    // so the SELECT gets 6a 82 and the log names kind 1 as "sign".
    card.certificate(0, 0).certificatePath = hex("3f004331");
    card.certificate(1, 0).certificatePath = hex("3f0050164332");
    LogWatch log;
    EXPECT_FALSE(card.readCertificates(1, 0, false));
    EXPECT_TRUE(log.added().contains("Failed to get sign certificate from card"));
}

} // namespace
