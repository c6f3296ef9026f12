#pragma once
// Wiping of PINs and other secrets, the self-wiping secret types, and hexadecimal text to bytes.

#include <QByteArray>
#include <QString>
#include <QStringView>

#include <cstddef>

// Overwrites every character of the string's buffer with '0' in place, without detaching (so
// every QString sharing the buffer reads zeros), then makes the string null. A null string
// stays untouched; characters in static storage are not written, only released.
void wipeString(QString& text);

// The same for bytes: every byte becomes '0' (0x30) in place, then the array is cleared.
void wipeBytes(QByteArray& bytes);

// The UTF-8 form of the text decoded as hexadecimal; characters that are not hex digits are
// skipped ("3F004333" gives 3F 00 43 33).
QByteArray hexToBytes(const QString& text);

// Where SecretString keeps its characters. The default takes them from the heap; a test may put
// its own allocator in place to look at a buffer after it was given back. Each SecretString gives
// its buffer back through the storage that allocated it. Not for use while other threads make
// secrets.
struct SecretStorage {
    void* (*allocate)(std::size_t bytes) = nullptr;
    void (*release)(void* data, std::size_t bytes) = nullptr;
};
// nullptr restores the default.
void setSecretStorage(const SecretStorage* storage);

// A secret text (PIN, PUK, password) in a buffer of its own that no QString shares. The buffer
// is zeroed before it is given back: when the secret goes, when it is assigned over or wiped,
// and a moved-from secret is left empty (the buffer moves with the value). A copy gets a buffer
// of its own.
class SecretString {
public:
    SecretString() = default;
    // Copies the characters.
    explicit SecretString(QStringView text);
    // Copies the characters, then wipes the caller's text (wipeString).
    static SecretString take(QString& text);

    SecretString(const SecretString& other);
    SecretString(SecretString&& other) noexcept;
    SecretString& operator=(const SecretString& other);
    SecretString& operator=(SecretString&& other) noexcept;
    ~SecretString();

    // The characters, valid while this secret lives unchanged; for reading, not for keeping.
    QStringView view() const { return QStringView(data_, size_); }
    // A QString of its own (not shared) for calls that need one; the caller wipes it.
    QString toQString() const;
    bool isEmpty() const { return size_ == 0; }
    qsizetype size() const { return size_; }
    // Zeroes and gives back the buffer; the secret is empty afterwards.
    void wipe();

private:
    char16_t* data_ = nullptr;
    qsizetype size_ = 0;
    void (*release_)(void*, std::size_t) = nullptr;
};

// Secret bytes (a PIN field, a key) in a QByteArray that is wiped when the holder goes, when it
// is assigned over and when it is handed on by a move; a copy gets bytes of its own.
class SecretBytes {
public:
    SecretBytes() = default;
    explicit SecretBytes(const QByteArray& bytes);
    SecretBytes(const SecretBytes& other);
    SecretBytes(SecretBytes&& other) noexcept;
    SecretBytes& operator=(const SecretBytes& other);
    SecretBytes& operator=(SecretBytes&& other) noexcept;
    ~SecretBytes();

    // The held bytes; the holder wipes them.
    QByteArray bytes;
};
