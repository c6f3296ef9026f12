// libFuzzer harness: HttpMessage reading a request or a response from arbitrary bytes.
// The first byte chooses the form (odd: request); the rest is what the peer sent.

#include "fuzzenvironment.h"
#include "server/httpmessage.h"

#include <QBuffer>

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    fuzzenv::initialise(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    const bool request = (data[0] & 1) != 0;
    QByteArray bytes(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1));
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    HttpMessage message;
    message.read(&buffer, 0, request);
    if (message.valid) {
        // What was read is exactly a prefix of the input.
        const QByteArray wire = message.rawStartLine + message.rawHeaders + message.body;
        if (!bytes.startsWith(wire) || message.body.size() > HttpMessage::kMaxBodySize) {
            std::abort();
        }
    }
    (void)message.serializeHeaders();
    return 0;
}
