// What the PIN dialog of an SCS signature shows of the content: never the raw bytes of something
// that is not text.

#include "SCSInterface/scscontentdescription.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>

namespace {

TEST(ScsContentDescription, DigestTextAndOtherBytes) {
    const QByteArray digest = QCryptographicHash::hash("document", QCryptographicHash::Sha384);
    struct Case {
        QByteArray content;
        const char* contentType;
        QString shown;
    };
    const Case cases[] = {
        {digest, "digest", "SHA384 digest:\n" + QString::fromLatin1(digest.toHex())},
        {"Tilisiirto 12,50 \xe2\x82\xac\nSaaja: \xc3\x84ij\xc3\xa4", "data",
         QString::fromUtf8("Tilisiirto 12,50 \xe2\x82\xac\nSaaja: \xc3\x84ij\xc3\xa4")},
        {QByteArray("\xff\xfe\x01", 3), "data", "Data that is not text (3 bytes)"},
        {QByteArray("text\0with a zero byte", 21), "data", "Data that is not text (21 bytes)"},
        {"", "data", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(describeScsContent(c.content, QLatin1String(c.contentType), QStringLiteral("SHA384")),
                  c.shown)
            << c.content.toHex().toStdString();
    }
}

} // namespace
