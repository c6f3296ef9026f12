// Private-key directory entries, one by one and as a whole directory file.
#include <memory>

#include "parsing/privatekeychoice.h"
#include "pkcs15_fuzz.h"
#include "scardoperations/pkcs15files.h"

using namespace pkcs15fuzz;

namespace {

// Reads the key's fields after the bytes it was parsed from are freed, so a field still viewing
// them is read too late and reported. The label adds just its size.
std::size_t touchKey(const PrivateKeyChoice& key) {
    const CommonKeyAttributes& k = commonKeyAttributesOf(key);
    const CommonObjectAttributes& o = commonObjectAttributesOf(key);
    std::size_t sum = touch(k.id) + touch(k.keyReference) + touch(o.authId) + touch(o.userConsent) +
                      (o.label ? o.label->size() : 0);
    // The generic lambda is instantiated for each alternative, so a new key type must also offer
    // typeAttributes.value.path.
    std::visit([&sum](const auto& record) { sum += touch(record.typeAttributes.value.path); }, key);
    return sum;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto key = parseFirst<PrivateKeyChoice>(data, size, parsePrivateKeyChoice);
    volatile std::size_t sum = key ? touchKey(*key) : 0;
    auto file = std::make_unique<std::vector<std::uint8_t>>(data, data + size);
    try {
        const auto keys = parsePrivateKeyDirectoryFile(*file);
        // The file copy goes before the walk; freeing it later would hide a key that points into
        // it.
        file.reset();
        for (const auto& k : keys) {
            sum = sum + touchKey(k);
        }
    } catch (const std::exception&) {
    }
    return 0;
}
