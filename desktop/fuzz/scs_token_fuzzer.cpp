// libFuzzer harness: what a web page controls in the SCS server beside the HTTP framing. The
// first byte chooses: 0 a JWS checked against a fixed key (ES256 or RS256 by the second byte),
// 1 AES-GCM decryption with its parts cut from the input, 2 a five-part token handed to the
// engine with no transaction open, 3 a GET query turned into JSON, 4 a content length.

#include "Card/cardbuffer.h"
#include "SCSInterface/scsinterface.h"
#include "SCSInterface/scsserver.h"
#include "SCSInterface/scsserveridentity.h"
#include "SCSInterface/scstransactionhandler.h"
#include "core/scsexception.h"
#include "fuzzenvironment.h"

#include <cstdint>
#include <cstdlib>

namespace {

struct Keys {
    QByteArray privatePem;
    QByteArray publicPem;
    QByteArray privateDer;
    QByteArray publicDer;
};

const Keys& keys() {
    static const Keys fixed = [] {
        Keys k;
        generateEcKeyPair(k.privatePem, k.publicPem);
        k.privateDer = privatePemToDer(k.privatePem);
        k.publicDer = publicPemToDer(k.publicPem);
        return k;
    }();
    return fixed;
}

// Splits the input at the byte 0xff into at most count parts.
QList<QByteArray> cut(const QByteArray& input, int count) {
    QList<QByteArray> parts = input.split('\xff');
    while (parts.size() < count) {
        parts.append(QByteArray());
    }
    return parts.mid(0, count);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    fuzzenv::initialise(argc, argv);
    keys();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) {
        return 0;
    }
    const QByteArray input(reinterpret_cast<const char*>(data) + 2, qsizetype(size) - 2);
    try {
        switch (data[0] % 5) {
        case 0:
            validateJws(input, keys().publicPem, data[1] % 2 == 0 ? "ES256" : "RS256");
            break;
        case 1: {
            const QList<QByteArray> parts = cut(input, 4);
            aesGcmDecrypt(parts.at(0), parts.at(1), parts.at(2), parts.at(3), keys().privateDer,
                          keys().publicDer);
            break;
        }
        case 2: {
            static SCSServerIdentity identity;
            static CardBuffer buffer;
            static SCSInterface engine(&buffer, &identity);
            QList<QByteArray> parts;
            for (const QByteArray& part : input.split('.')) {
                parts.append(QByteArray::fromBase64(part, QByteArray::Base64UrlEncoding));
            }
            engine.handleJweRequest(parts, input, QStringLiteral("https://fuzz.example"));
            break;
        }
        case 3:
            SCSServer::queryToJson(QString::fromUtf8(input));
            break;
        default:
            SCSServer::checkContentLength(QString::fromUtf8(input));
            break;
        }
    } catch (const SCSException&) {
    }
    return 0;
}
