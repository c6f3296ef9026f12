// Authentication-object directory entries, one by one and as a whole directory file.
#include <memory>

#include "parsing/authobjectrecord.h"
#include "pkcs15_fuzz.h"
#include "scardoperations/pkcs15files.h"

using namespace pkcs15fuzz;

namespace {

std::size_t touchRecord(const AuthObjectRecord& r) {
    const PasswordAttributes& p = r.typeAttributes;
    // Touches the variable-length and optional fields too, so that a bad pointer or length left by
    // the parser shows up here.
    return touch(r.classAttributes.authId) + touch(r.classAttributes.authReference) +
           touch(r.classAttributes.seIdentifier) + touch(p.pwdType) + touch(p.minLength) +
           touch(p.storedLength) + touch(p.maxLength) + touch(p.pwdReference) + touch(p.padChar) +
           (p.path ? touch(p.path->path) : 0);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto record = parseFirst<AuthObjectRecord>(data, size, parseAuthObjectRecord);
    // Volatile keeps the compiler from dropping the reads whose sum is otherwise unused.
    volatile std::size_t sum = record ? touchRecord(*record) : 0;
    // A heap copy of its own, so that it can be freed while the parsed records live on.
    auto file = std::make_unique<std::vector<std::uint8_t>>(data, data + size);
    try {
        const auto records = parseAuthObjectDirectoryFile(*file);
        // Freed before the records are read: one that still pointed into the file would be a use
        // after free for the sanitizer to report.
        file.reset();
        for (const auto& r : records) {
            sum = sum + touchRecord(r);
        }
    } catch (const std::exception&) {
    }
    return 0;
}
