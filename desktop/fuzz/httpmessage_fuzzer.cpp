// libFuzzer harness: HttpMessage reading a request or a response from arbitrary bytes.
// The first byte chooses the form (odd: request) and the size of the pieces in which the servers'
// reading takes the same bytes; the rest is what the peer sent. Both readings must agree.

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
    (void)message.headForLog();

    // The servers' reading: the bytes as they come, in pieces, the body taken after the head.
    HttpMessage pieces;
    pieces.startReading(request);
    QByteArray received;
    const qsizetype piece = 1 + (data[0] >> 1);
    for (qsizetype at = 0; at < bytes.size(); at += piece) {
        received += bytes.mid(at, piece);
        while (pieces.readState() == HttpMessage::ReadState::Head ||
               pieces.readState() == HttpMessage::ReadState::Body) {
            const HttpMessage::ReadState before = pieces.readState();
            const qsizetype left = received.size();
            pieces.take(received);
            if (pieces.readState() == before && received.size() == left) {
                break;
            }
        }
    }
    pieces.endOfData();
    if (pieces.valid != message.valid || pieces.error != message.error || pieces.body != message.body ||
        pieces.headers != message.headers || pieces.rawStartLine != message.rawStartLine) {
        std::abort();
    }
    return 0;
}
