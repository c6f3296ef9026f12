// The subject public-key record.
#include <variant>

#include "parsing/subjectpublickeyinfo.h"
#include "pkcs15_fuzz.h"

using namespace pkcs15fuzz;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto info = parseFirst<SubjectPublicKeyInfo>(data, size, parseSubjectPublicKeyInfo);
    if (info) {
        // The volatile sum keeps the optimizer from dropping the reads.
        volatile std::size_t sum = touch(info->algorithm.parameters);
        // Without an RSA key, std::get expects the byte vector. It throws for another alternative,
        // uncaught here, so a new alternative needs its own branch.
        if (const auto* rsa = std::get_if<SubjectPublicKey>(&info->publicKey)) {
            sum = sum + touch(rsa->modulus) + touch(rsa->publicExponent);
        } else {
            sum = sum + touch(std::get<std::vector<std::uint8_t>>(info->publicKey));
        }
    }
    return 0;
}
