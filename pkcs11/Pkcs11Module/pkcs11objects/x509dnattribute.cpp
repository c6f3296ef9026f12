/*
 * Converts X.501 names from and to their DER bytes with Botan.
 */
#include "x509dnattribute.h"

#include <botan/ber_dec.h>
#include <botan/der_enc.h>

namespace x509dn_detail {

Botan::X509_DN decodeName(const std::vector<std::uint8_t>& bytes) {
    Botan::X509_DN name;
    Botan::BER_Decoder decoder(bytes);
    name.decode_from(decoder);
    return name;
}

std::vector<std::uint8_t> encodeName(const Botan::X509_DN& name) {
    std::vector<std::uint8_t> encoded;
    // The encoder writes straight into the vector, so no further step fetches the result.
    Botan::DER_Encoder encoder(encoded);
    encoder.encode(name);
    return encoded;
}

} // namespace x509dn_detail
