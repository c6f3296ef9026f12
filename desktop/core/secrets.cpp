/*
 * Overwrites secrets before their memory is given back, and provides two holders that do this by
 * themselves. SecretString takes a raw buffer from the current storage and zeroes it in wipe(),
 * while SecretBytes keeps a QByteArray and relies on wipeBytes(). Copies get their own buffers,
 * because wiping happens in place and would destroy the content for everyone sharing it.
 */
#include "core/secrets.h"

#include <atomic>
#include <cstdlib>
#include <new>
#include <utility>

namespace {

// Writes through a volatile pointer, and tells the compiler the memory is used afterwards,
// so the writes are not dropped as dead stores before the buffer is released.
template <typename Char>
void overwrite(const Char* data, qsizetype size, Char fill) {
    volatile Char* target = const_cast<volatile Char*>(data);
    for (qsizetype i = 0; i < size; ++i) {
        target[i] = fill;
    }
    asm volatile("" : : "r"(data) : "memory");
}

void* heapAllocate(std::size_t bytes) {
    void* data = std::malloc(bytes);
    if (data == nullptr) {
        // Throwing here means the SecretString constructor can fill the buffer without a null
        // check.
        throw std::bad_alloc();
    }
    return data;
}

void heapRelease(void* data, std::size_t) {
    std::free(data);
}

const SecretStorage g_heapStorage{heapAllocate, heapRelease};
std::atomic<const SecretStorage*> g_storage{&g_heapStorage};

// A detached copy: shares no buffer with the original.
QByteArray ownCopy(const QByteArray& bytes) {
    // Passing pointer and size forces a new buffer; plain assignment would share it, and a later
    // wipe would reach the original.
    return bytes.isNull() ? QByteArray() : QByteArray(bytes.constData(), bytes.size());
}

} // namespace

void wipeString(QString& text) {
    if (text.isNull()) {
        return;
    }
    // Only a buffer allocated at run time is written; static data (no header) is left alone.
    if (!text.isEmpty() && text.data_ptr().d_ptr() != nullptr) {
        overwrite(reinterpret_cast<const char16_t*>(text.constData()), text.size(), u'0');
    }
    text = QString();
}

void wipeBytes(QByteArray& bytes) {
    if (!bytes.isEmpty() && bytes.data_ptr().d_ptr() != nullptr) {
        overwrite(bytes.constData(), bytes.size(), '0');
    }
    bytes.clear();
}

QByteArray hexToBytes(const QString& text) {
    return QByteArray::fromHex(text.toUtf8());
}

void setSecretStorage(const SecretStorage* storage) {
    // Only the pointer is kept, so the storage object must live as long as secrets may be made
    // from it.
    g_storage = storage != nullptr ? storage : &g_heapStorage;
}

// SecretString ---------------------------------------------------------------------------------

SecretString::SecretString(QStringView text) {
    if (text.isEmpty()) {
        // Empty text allocates nothing, so a null data_ and a size of 0 go together.
        return;
    }
    const SecretStorage* storage = g_storage.load();
    data_ = static_cast<char16_t*>(storage->allocate(std::size_t(text.size()) * sizeof(char16_t)));
    // Kept per secret, so a later setSecretStorage() cannot send this buffer to the wrong
    // allocator.
    release_ = storage->release;
    size_ = text.size();
    for (qsizetype i = 0; i < size_; ++i) {
        data_[i] = text[i].unicode();
    }
}

SecretString SecretString::take(QString& text) {
    SecretString secret{QStringView(text)};
    wipeString(text);
    return secret;
}

SecretString::SecretString(const SecretString& other) : SecretString(other.view()) {}

SecretString::SecretString(SecretString&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)),
      release_(std::exchange(other.release_, nullptr)) {}

SecretString& SecretString::operator=(const SecretString& other) {
    if (this != &other) {
        // The copy is made first: if its allocation throws, this secret keeps its old value.
        SecretString copy(other);
        *this = std::move(copy);
    }
    return *this;
}

SecretString& SecretString::operator=(SecretString&& other) noexcept {
    if (this != &other) {
        // The old buffer must be wiped before its pointer is overwritten, or it would be lost
        // unwiped.
        wipe();
        data_ = std::exchange(other.data_, nullptr);
        size_ = std::exchange(other.size_, 0);
        release_ = std::exchange(other.release_, nullptr);
    }
    return *this;
}

SecretString::~SecretString() {
    wipe();
}

QString SecretString::toQString() const {
    return isEmpty() ? QString() : QString(reinterpret_cast<const QChar*>(data_), size_);
}

void SecretString::wipe() {
    if (data_ == nullptr) {
        return;
    }
    // Must come before release_, since the memory may not be touched afterwards.
    overwrite(data_, size_, u'\0');
    release_(data_, std::size_t(size_) * sizeof(char16_t));
    // Clearing the members makes a second wipe(), such as the destructor's, do nothing.
    data_ = nullptr;
    size_ = 0;
    release_ = nullptr;
}

// SecretBytes ----------------------------------------------------------------------------------

SecretBytes::SecretBytes(const QByteArray& bytes) : bytes(ownCopy(bytes)) {}

SecretBytes::SecretBytes(const SecretBytes& other) : bytes(ownCopy(other.bytes)) {}

SecretBytes::SecretBytes(SecretBytes&& other) noexcept : bytes(std::exchange(other.bytes, QByteArray())) {}

SecretBytes& SecretBytes::operator=(const SecretBytes& other) {
    if (this != &other) {
        wipeBytes(bytes);
        bytes = ownCopy(other.bytes);
    }
    return *this;
}

SecretBytes& SecretBytes::operator=(SecretBytes&& other) noexcept {
    if (this != &other) {
        wipeBytes(bytes);
        // Leaves the source empty, so its destructor does not wipe the buffer that now belongs
        // here.
        bytes = std::exchange(other.bytes, QByteArray());
    }
    return *this;
}

SecretBytes::~SecretBytes() {
    wipeBytes(bytes);
}
