/*
 * Serialises a command APDU as header, optional Lc with data and optional Le, and wipes the data
 * and the serialised bytes on destruction.
 */
#include "Command.h"

#include <stdexcept>

namespace VelmoraID::FINEID {

Command::Command(BYTE cla, BYTE ins, BYTE p1, BYTE p2, std::optional<Bytes> data, std::optional<BYTE> le)
    : cla(cla), ins(ins), p1(p1), p2(p2), le(le) {
    if (data && data->size() > 255) {
        throw std::length_error("Command data field longer than 255 bytes");
    }
    if (data && !data->empty()) {
        this->data = std::move(data);
        lc = static_cast<BYTE>(this->data->size());
    }
    bytes = {cla, ins, p1, p2};
    // Data 01 02 with Le 00 gives the header followed by 02 01 02 00; without data, no Lc is
    // written either.
    if (lc) {
        bytes.push_back(*lc);
        bytes.insert(bytes.end(), this->data->begin(), this->data->end());
    }
    if (le) {
        bytes.push_back(*le);
    }
}

// The data or bytes may hold a PIN.
Command::~Command() {
    if (data) {
        SecureWipe(*data);
    }
    SecureWipe(bytes);
}

} // namespace VelmoraID::FINEID
