// libFuzzer harness: command APDU sequences against a fresh card of a few profiles.
#include "card.h"

#include <cstddef>
#include <cstdint>

using namespace cardsim;

namespace {

CardKey share(const CardKey& k) {
    EVP_PKEY_up_ref(k.pkey());
    return CardKey(Pkey(k.pkey()));
}

std::unique_ptr<Card> makeCard(const char* name) {
    static const CardKey rsa = CardKey::generateRsa(2048);
    static const CardKey p256 = CardKey::generateEc("P-256");
    static const CardKey p384 = CardKey::generateEc("P-384");
    const Profile* p = findProfile(name);
    CardMaterial m;
    for (const auto& keyDef : p->keys) {
        const CardKey& k = keyDef.type == "p256" ? p256 : keyDef.type == "p384" ? p384 : rsa;
        m.keys.push_back({keyDef.role, share(k), ascii("certificate")});
    }
    m.rootCa = m.intermediateCa = m.secondRootCa = m.secondIntermediateCa = ascii("ca");
    m.serialNumber = "9990001000";
    return std::make_unique<Card>(*p, std::move(m));
}

} // namespace

// Input: the first byte picks the profile; then commands, each as a length byte and its bytes.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const char* profiles[] = {"fineid-id-rsa", "fineid-id-ec", "org-ec", "unactivated"};
    if (size < 1)
        return 0;
    auto card = makeCard(profiles[data[0] % 4]);
    size_t i = 1;
    while (i < size) {
        size_t n = data[i++];
        if (n > size - i)
            n = size - i;
        Bytes command(data + i, data + i + n);
        i += n;
        Bytes response = card->transmit(command);
        if (response.size() < 2 || response.size() > 258)
            __builtin_trap();
    }
    return 0;
}
