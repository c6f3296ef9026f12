/*
 * Tests a Windows-style registry API that keeps HKEY_LOCAL_MACHINE in one JSON file, the hive.
 * Calls are checked by their return codes, and some tests also read the file itself or change its
 * permissions behind the API's back. The fixture removes the hive before and after a test, so a
 * test builds the keys it needs. Keys are closed and opened again between writing and reading, so
 * what is read has outlived the handle that wrote it.
 */
#include "platform/registry.h"
#include "support/testenvironment.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <string>

using namespace winapi;

namespace {

class Registry : public ::testing::Test {
protected:
    void SetUp() override {
        hive = registryHiveFileName(HKEY_LOCAL_MACHINE);
        QFile::remove(hive);
        QFile::setPermissions(QFileInfo(hive).absolutePath(), QFileDevice::Permissions(0x7700));
    }
    // The folder gets its write bit back before the removal, because on Unix deleting a file needs
    // write permission on its folder. The file's own mode does not matter, so a read-only hive
    // goes too.
    void TearDown() override {
        QFile::setPermissions(QFileInfo(hive).absolutePath(), QFileDevice::Permissions(0x7700));
        QFile::remove(hive);
    }

    static LSTATUS create(const char16_t* path, HKEY* key, REGSAM access = KEY_WRITE,
                          DWORD* disposition = nullptr) {
        return RegCreateKeyExW(HKEY_LOCAL_MACHINE, path, 0, nullptr, REG_OPTION_NON_VOLATILE, access, nullptr,
                               key, disposition);
    }

    // The size is in bytes and includes the terminating null: "first" is stored as (5 + 1) * 2 =
    // 12 bytes.
    static LSTATUS setText(HKEY key, const char16_t* name, const std::u16string& text) {
        return RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                              DWORD((text.size() + 1) * 2));
    }

    // A failed query, which includes a value too long for the 512-byte buffer, comes back as a
    // marker text, so comparing with the expected text fails without a separate status check.
    static std::u16string queryText(HKEY key, const char16_t* name, DWORD* type = nullptr) {
        char16_t buffer[256] = {};
        DWORD size = sizeof(buffer);
        if (RegQueryValueExW(key, name, nullptr, type, reinterpret_cast<BYTE*>(buffer), &size) != 0) {
            return u"<missing>";
        }
        return std::u16string(buffer);
    }

    QString hive;
};

TEST_F(Registry, KeysAreCaseInsensitiveAndKeepTheirCase) {
    HKEY key = nullptr;
    DWORD disposition = 0;
    ASSERT_EQ(create(u"Software\\Velmora\\Test", &key, KEY_WRITE, &disposition), 0);
    EXPECT_EQ(disposition, REG_CREATED_NEW_KEY);
    ASSERT_EQ(setText(key, u"Name", u"first"), 0);
    // The name differs from the one above only in case, so this must overwrite that value and not
    // add a second one; the read below gets "second".
    ASSERT_EQ(setText(key, u"NAME", u"second"), 0);
    RegCloseKey(key);

    ASSERT_EQ(create(u"SOFTWARE\\velmora\\TEST", &key, KEY_WRITE, &disposition), 0);
    EXPECT_EQ(disposition, REG_OPENED_EXISTING_KEY);
    RegCloseKey(key);

    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"software\\VELMORA\\test", 0, KEY_READ, &key), 0);
    DWORD type = 0;
    EXPECT_EQ(queryText(key, u"name", &type), u"second");
    EXPECT_EQ(type, REG_SZ);
    // Without a data buffer the call only reports the size in bytes: 7 * 2 = 14.
    DWORD size = 0;
    EXPECT_EQ(RegQueryValueExW(key, u"Name", nullptr, nullptr, nullptr, &size), 0);
    EXPECT_EQ(size, 14u); // six characters and the null
    // Four bytes cannot hold those 14, which must be reported as an error.
    BYTE small[4];
    size = sizeof(small);
    EXPECT_EQ(DWORD(RegQueryValueExW(key, u"Name", nullptr, nullptr, small, &size)), ERROR_MORE_DATA);
    RegCloseKey(key);

    EXPECT_TRUE(QFile(hive).open(QIODevice::ReadOnly));
    EXPECT_TRUE(QFile(hive).exists());
    // The file keeps the spelling of the first create(), not that of the later opens. Its
    // backslashes are doubled by JSON and once more by the C++ literal.
    const QByteArray content = testenv::readFile(hive);
    EXPECT_TRUE(content.contains("\"Software\\\\Velmora\\\\Test\""));
}

TEST_F(Registry, TypedValuesRoundTrip) {
    HKEY key = nullptr;
    ASSERT_EQ(create(u"Software\\Typed", &key, KEY_ALL_ACCESS), 0);
    const std::uint32_t number = 0xC0FFEE;
    ASSERT_EQ(RegSetValueExW(key, u"Number", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number), 4), 0);
    const BYTE blob[] = {0, 1, 2, 0xFF};
    ASSERT_EQ(RegSetValueExW(key, u"Blob", 0, REG_BINARY, blob, 4), 0);
    RegCloseKey(key);

    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Typed", 0, KEY_READ, &key), 0);
    DWORD type = 0;
    std::uint32_t read = 0;
    DWORD size = 4;
    ASSERT_EQ(RegQueryValueExW(key, u"Number", nullptr, &type, reinterpret_cast<BYTE*>(&read), &size), 0);
    EXPECT_EQ(type, REG_DWORD);
    EXPECT_EQ(read, number);
    BYTE readBlob[4] = {};
    size = 4;
    ASSERT_EQ(RegQueryValueExW(key, u"blob", nullptr, &type, readBlob, &size), 0);
    EXPECT_EQ(type, REG_BINARY);
    // The length is given because the literal starts with a zero byte and would otherwise count as
    // empty.
    EXPECT_EQ(QByteArray(reinterpret_cast<char*>(readBlob), 4), QByteArray("\x00\x01\x02\xff", 4));
    // A key opened for reading cannot change values.
    EXPECT_EQ(DWORD(RegSetValueExW(key, u"Number", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number), 4)),
              ERROR_ACCESS_DENIED);
    EXPECT_EQ(DWORD(RegDeleteValueW(key, u"Number")), ERROR_ACCESS_DENIED);
    RegCloseKey(key);
}

TEST_F(Registry, DeletionRules) {
    HKEY key = nullptr;
    ASSERT_EQ(create(u"Software\\Parent\\Child", &key), 0);
    RegCloseKey(key);
    // A key that still has a child is refused, so a tree has to be deleted from the leaves up.
    EXPECT_EQ(DWORD(RegDeleteKeyW(HKEY_LOCAL_MACHINE, u"Software\\Parent")), ERROR_ACCESS_DENIED);
    EXPECT_EQ(DWORD(RegDeleteKeyW(HKEY_LOCAL_MACHINE, u"Software\\Missing")), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(RegDeleteKeyW(HKEY_LOCAL_MACHINE, u"software\\parent\\CHILD"), 0);
    EXPECT_EQ(RegDeleteKeyW(HKEY_LOCAL_MACHINE, u"Software\\Parent"), 0);
    // The variable still holds the closed handle from above; the failed open has to overwrite it
    // with null.
    EXPECT_EQ(DWORD(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Parent", 0, KEY_READ, &key)),
              ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(key, nullptr);

    ASSERT_EQ(create(u"Software\\Values", &key, KEY_SET_VALUE), 0);
    EXPECT_EQ(DWORD(RegDeleteValueW(key, u"Absent")), ERROR_FILE_NOT_FOUND);
    ASSERT_EQ(setText(key, u"Present", u"x"), 0);
    EXPECT_EQ(RegDeleteValueW(key, u"PRESENT"), 0);
    RegCloseKey(key);
    EXPECT_EQ(DWORD(RegSetValueExW(nullptr, u"x", 0, REG_SZ, nullptr, 0)), ERROR_INVALID_HANDLE);
}

TEST_F(Registry, ReadOnlyHiveRefusesChangesButCanBeRead) {
    HKEY key = nullptr;
    ASSERT_EQ(create(u"Software\\Fixed", &key), 0);
    ASSERT_EQ(setText(key, u"", u"value"), 0);
    RegCloseKey(key);
    const QByteArray before = testenv::readFile(hive);
    ASSERT_TRUE(QFile::setPermissions(hive, QFileDevice::ReadOwner | QFileDevice::ReadUser |
                                                QFileDevice::ReadGroup | QFileDevice::ReadOther));

    // create() asks for KEY_WRITE by default, so it is refused even for a key that exists.
    EXPECT_EQ(DWORD(create(u"Software\\Fixed", &key)), ERROR_ACCESS_DENIED);
    EXPECT_EQ(DWORD(create(u"Software\\New", &key)), ERROR_ACCESS_DENIED);
    EXPECT_EQ(DWORD(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Fixed", 0, KEY_SET_VALUE, &key)),
              ERROR_ACCESS_DENIED);
    EXPECT_EQ(DWORD(RegDeleteKeyW(HKEY_LOCAL_MACHINE, u"Software\\Fixed")), ERROR_ACCESS_DENIED);

    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Fixed", 0, KEY_READ, &key), 0);
    EXPECT_EQ(queryText(key, u""), u"value");
    RegCloseKey(key);
    EXPECT_EQ(testenv::readFile(hive), before);
}

TEST_F(Registry, HiveFolderWithoutWriteBitRefusesTheFirstKey) {
    const QString folder = QFileInfo(hive).absolutePath();
    QDir().mkpath(folder);
    // 0x5500 is read and execute for owner and user without the write bit; TearDown gives it back.
    ASSERT_TRUE(QFile::setPermissions(folder, QFileDevice::Permissions(0x5500)));
    HKEY key = nullptr;
    EXPECT_EQ(DWORD(create(u"Software\\Anything", &key)), ERROR_ACCESS_DENIED);
    EXPECT_FALSE(QFile::exists(hive));
}

TEST_F(Registry, UnreadableHiveIsAnError) {
    testenv::writeFile(hive, "{ not json");
    HKEY key = nullptr;
    EXPECT_NE(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software", 0, KEY_READ, &key), 0);
    EXPECT_NE(create(u"Software\\X", &key), 0);
    // The failed create() must leave the damaged file as it was and not replace it with a new
    // hive.
    EXPECT_EQ(testenv::readFile(hive), "{ not json");
}

} // namespace
