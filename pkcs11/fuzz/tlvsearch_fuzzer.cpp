// The tag-path search, and the object and certificate directory readers that use it. The input
// starts with the path: a step count (0 to 3), then a tag byte and an index byte per step.
#include <vector>

#include "parsing/tlvsearch.h"
#include "pkcs15_fuzz.h"
#include "scardoperations/pkcs15files.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) {
        return 0;
    }
    const std::size_t steps = data[0] % 4;
    if (size < 1 + 2 * steps) {
        return 0;
    }
    std::vector<TlvPathElement> path;
    for (std::size_t i = 0; i < steps; ++i) {
        path.push_back({{data[1 + 2 * i]}, static_cast<std::size_t>(data[2 + 2 * i] % 4)});
    }
    const std::vector<std::uint8_t> rest(data + 1 + 2 * steps, data + size);
    try {
        const std::uint8_t* pos = rest.data();
        const TLVNode root = TLVNode::parse(pos, rest.data() + rest.size());
        const auto found = findTlvNodes(root, path);
        if (found) {
            (void)(*found)->tagPath();
        }
    } catch (const std::exception&) {
    }
    try {
        (void)parseObjectDirectoryFile(rest);
    } catch (const std::exception&) {
    }
    try {
        (void)parseCertificateDirectoryFile(rest);
    } catch (const std::exception&) {
    }
    return 0;
}
