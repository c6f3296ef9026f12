/*
 * Checks the helpers that overwrite secrets in memory and the two types that do it by themselves.
 * For Qt strings and byte arrays, a second object sharing the buffer shows what was written there
 * after the first let go. For SecretString the test supplies the storage and reads each buffer
 * after its release. The two leave different traces: the helpers write the character 0, while
 * released SecretString storage reads as zero bytes.
 */
#include "core/secrets.h"
#include "support/heldsecretstorage.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

// The wipe has to write without detaching. An ordinary write to a shared QString copies the buffer
// first and would leave "123456" in the old one, which is what the shared copy would then show.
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

// Each of these ends as null, including the empty string that was not null before.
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
    // 0x30 is the character 0, so the five digits read "00000".
    EXPECT_EQ(shared, QByteArray::fromHex("3030303030"));

    QByteArray none;
    wipeBytes(none);
    EXPECT_TRUE(none.isEmpty());
}

// Separators are skipped and letter case does not matter, so both spellings give the four bytes 3F
// 00 43 33.
TEST(HexToBytes, DecodesAndSkipsOtherCharacters) {
    EXPECT_EQ(hexToBytes("3F004333"), QByteArray::fromHex("3F004333"));
    EXPECT_EQ(hexToBytes("3f 00:43-33"), QByteArray::fromHex("3F004333"));
    EXPECT_EQ(hexToBytes(""), QByteArray());
}

// The UTF-16 bytes SecretString keeps for a text.
QByteArray utf16(const char16_t* text) {
    const QStringView view(text);
    return QByteArray(reinterpret_cast<const char*>(view.utf16()), view.size() * 2);
}

TEST(SecretString, EveryBufferIsZeroWhenGivenBack) {
    // Each case makes its secrets and lets them go; every buffer they used must read zero
    // afterwards, and the live values must be right on the way.
    struct Case {
        const char* name;
        std::function<void()> run;
    };
    const Case cases[] = {
        {"destroyed",
         [] {
             SecretString pin(u"1234");
             EXPECT_EQ(pin.view(), u"1234");
         }},
        {"wiped",
         [] {
             SecretString pin(u"1234");
             pin.wipe();
             EXPECT_TRUE(pin.isEmpty());
             EXPECT_TRUE(pin.toQString().isNull());
         }},
        {"copied and both destroyed",
         [] {
             SecretString pin(u"1234");
             const SecretString copy = pin;
             // The copy needs a buffer of its own, or wiping one secret would destroy the other.
             EXPECT_NE(copy.view().data(), pin.view().data());
             EXPECT_EQ(copy.view(), u"1234");
         }},
        {"assigned over",
         [] {
             SecretString pin(u"1234");
             const SecretString other(u"98765");
             pin = other;
             EXPECT_EQ(pin.view(), u"98765");
             pin = SecretString(u"5555");
             EXPECT_EQ(pin.view(), u"5555");
         }},
        {"moved",
         [] {
             SecretString pin(u"1234");
             SecretString moved = std::move(pin);
             // Reading the source after the move is intended: it must be empty, so that the buffer
             // has one owner and is given back once.
             EXPECT_TRUE(pin.isEmpty());
             EXPECT_EQ(moved.view(), u"1234");
             SecretString target(u"0001");
             target = std::move(moved);
             EXPECT_EQ(target.view(), u"1234");
         }},
        {"taken from a QString",
         [] {
             QString entered = QStringLiteral("24680").repeated(1);
             entered.detach();
             const QString shared = entered;
             const SecretString pin = SecretString::take(entered);
             EXPECT_TRUE(entered.isNull());
             EXPECT_EQ(shared, "00000"); // the caller's buffer is wiped as well
             QString copy = pin.toQString();
             EXPECT_EQ(copy, "24680");
             wipeString(copy);
             EXPECT_EQ(pin.view(), u"24680"); // the copy shared nothing with the secret
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // New storage for each case, made before the secrets and outliving them, so the list holds
        // only this case's buffers and they can still be read afterwards.
        testenv::HeldSecretStorage storage;
        c.run();
        // With no blocks the loop below would pass without checking anything, for instance if the
        // secrets stopped using this storage.
        ASSERT_FALSE(storage.blocks().empty());
        for (std::size_t i = 0; i < storage.blocks().size(); ++i) {
            EXPECT_TRUE(storage.blocks()[i].released) << "block " << i;
            EXPECT_TRUE(storage.isZero(i))
                << "block " << i << ": " << storage.contents(i).toHex().constData();
        }
    }
}

TEST(SecretString, HoldsTheCharactersInItsOwnStorage) {
    testenv::HeldSecretStorage storage;
    {
        const SecretString pin(u"1234");
        ASSERT_EQ(storage.blocks().size(), 1u);
        EXPECT_EQ(storage.contents(0), utf16(u"1234"));
        // The view points straight into the secret's storage, so it must not be used after the
        // secret is wiped, assigned over or destroyed.
        EXPECT_EQ(static_cast<const void*>(pin.view().data()), storage.blocks()[0].data);
        const SecretString empty(u"");
        EXPECT_EQ(storage.blocks().size(), 1u); // nothing is allocated for an empty text
    }
    EXPECT_TRUE(storage.isZero(0));
}

TEST(SecretBytes, WipesOnDestructionAssignmentAndMove) {
    QByteArray watched;
    {
        SecretBytes field(QByteArray("1234"));
        watched = field.bytes; // shares the buffer, to see the wipe
        SecretBytes copy = field;
        EXPECT_EQ(copy.bytes, "1234");
        // A plain QByteArray copy would share the buffer, and wiping one holder would then turn
        // the other's value into zeros.
        EXPECT_NE(copy.bytes.constData(), field.bytes.constData());
        SecretBytes moved = std::move(copy);
        EXPECT_TRUE(copy.bytes.isEmpty());
        EXPECT_EQ(moved.bytes, "1234");
        // The old buffer must be overwritten in place although watched shares it; a write that
        // detached first would leave "1234" readable there.
        field = SecretBytes(QByteArray("99"));
        EXPECT_EQ(watched, "0000"); // assigned over: the old bytes are wiped
        EXPECT_EQ(field.bytes, "99");
    }
}

} // namespace
