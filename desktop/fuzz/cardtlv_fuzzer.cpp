// libFuzzer harness: the card layer's BER-TLV walk over arbitrary card answers.

#include "Card/cardapdu.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray input(reinterpret_cast<const char*>(data), qsizetype(size));

    // Taking elements one after another consumes exactly the bytes of each element.
    QByteArray rest = input;
    std::uint8_t tag = 0;
    QByteArray value;
    while (CardAPDU::takeTlv(rest, tag, value)) {
        if (value.size() > input.size()) {
            std::abort();
        }
    }

    // Searches at the top level and one level down, as the card-file readers do.
    for (std::uint8_t wanted : {0x30, 0x61, 0x62, 0x04, 0x80}) {
        QByteArray found;
        if (CardAPDU::findTlv(input, wanted, found, 1)) {
            QByteArray inner;
            CardAPDU::findTlv(found, 0x30, inner, 2);
        }
    }
    int fileSize = 0;
    CardAPDU::fileSizeFromFcp(input, fileSize);
    CardAPDU::toSignedInt(input.left(4));
    CardAPDU::toUnsignedInt(input.left(5));
    return 0;
}
