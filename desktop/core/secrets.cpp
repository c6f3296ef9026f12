#include "core/secrets.h"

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
