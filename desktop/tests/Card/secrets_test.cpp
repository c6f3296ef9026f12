#include "core/secrets.h"

#include <gtest/gtest.h>

namespace {

TEST(WipeString, OverwritesTheSharedBufferInPlace) {
    QString pin = QString::fromLatin1("123456").repeated(1); // a buffer allocated at run time
    pin.detach();
    const QString shared = pin;
    ASSERT_EQ(shared.constData(), pin.constData());
    wipeString(pin);
    EXPECT_TRUE(pin.isNull());
    EXPECT_EQ(shared, "000000");
    EXPECT_EQ(shared.size(), 6);
}

TEST(WipeString, NullEmptyAndStaticStrings) {
    QString null;
    wipeString(null);
    EXPECT_TRUE(null.isNull());

    QString empty(QLatin1String(""));
    EXPECT_FALSE(empty.isNull());
    wipeString(empty);
    EXPECT_TRUE(empty.isNull());

    // Characters in static storage are only let go, never written.
    QString literal = QStringLiteral("4321");
    wipeString(literal);
    EXPECT_TRUE(literal.isNull());
    EXPECT_EQ(QStringLiteral("4321"), QLatin1String("4321"));
}

TEST(WipeBytes, OverwritesTheSharedBufferInPlace) {
    QByteArray puk("12345");
    puk.detach();
    const QByteArray shared = puk;
    wipeBytes(puk);
    EXPECT_TRUE(puk.isEmpty());
    EXPECT_EQ(shared, QByteArray::fromHex("3030303030"));

    QByteArray none;
    wipeBytes(none);
    EXPECT_TRUE(none.isEmpty());
}

TEST(HexToBytes, DecodesAndSkipsOtherCharacters) {
    EXPECT_EQ(hexToBytes("3F004333"), QByteArray::fromHex("3F004333"));
    EXPECT_EQ(hexToBytes("3f 00:43-33"), QByteArray::fromHex("3F004333"));
    EXPECT_EQ(hexToBytes(""), QByteArray());
}

} // namespace
