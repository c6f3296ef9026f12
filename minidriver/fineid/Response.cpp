/*
 * Splits a card reply into data and its two trailing status bytes and wipes the data on
 * destruction: 01 02 90 00 gives data 01 02 and sw 9000h, while 90 00 alone leaves data empty.
 */
#include "Response.h"

#include <stdexcept>

namespace VelmoraID::FINEID {

Response::Response(const Bytes& reply) {
    if (reply.size() < 2) {
        throw std::invalid_argument("card reply without status word");
    }
    if (reply.size() > 2) {
        data = Bytes(reply.begin(), reply.end() - 2);
    }
    sw1 = reply[reply.size() - 2];
    sw2 = reply[reply.size() - 1];
    sw = static_cast<std::uint16_t>((sw1 << 8) | sw2);
}

Response::~Response() {
    if (data) {
        SecureWipe(*data);
    }
}

} // namespace VelmoraID::FINEID
