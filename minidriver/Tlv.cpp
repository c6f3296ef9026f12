#include "Tlv.h"

bool ReadTlv(Bytes& input, BYTE& tag, Bytes& value) {
    if (input.size() < 2) {
        return false;
    }
    tag = input[0];
    std::size_t header = 2;
    std::size_t length = input[1];
    if (input[1] == 0x81) {
        if (input.size() < 3) {
            return false;
        }
        length = input[2];
        header = 3;
    } else if (input[1] == 0x82) {
        if (input.size() < 4) {
            return false;
        }
        length = (static_cast<std::size_t>(input[2]) << 8) | input[3];
        header = 4;
    } else if (input[1] >= 0x80) {
        return false;
    }
    if (input.size() < header + length) {
        return false;
    }
    value.assign(input.begin() + static_cast<std::ptrdiff_t>(header),
                 input.begin() + static_cast<std::ptrdiff_t>(header + length));
    input.erase(input.begin(), input.begin() + static_cast<std::ptrdiff_t>(header + length));
    return true;
}

bool FindTlv(Bytes input, BYTE tag, Bytes& value, int occurrence) {
    int count = 0;
    BYTE readTag = 0;
    while (ReadTlv(input, readTag, value)) {
        if (readTag == tag && ++count == occurrence) {
            return true;
        }
    }
    value.clear();
    return false;
}
