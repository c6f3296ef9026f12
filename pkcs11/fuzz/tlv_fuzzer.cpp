// Card data through the BER-TLV tree, the flat reader and the OID decoder.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <sstream>

#include "core/Oid.h"
#include "parsing/tlvhelpers.h"

namespace {

// Goes depth first, so the recursion is as deep as the nesting of the input.
void walk(const TLVNode& node) {
    (void)node.tagPath();
    if (isConstructedTag(node.tag())) {
        for (const auto& child : node.children()) {
            walk(child);
            // Caught per child, so that one child that does not reparse under tag 0x30 does not
            // stop the walk of its siblings.
            try {
                (void)child.reparseAs(0x30);
            } catch (const std::exception&) {
            }
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    try {
        const std::uint8_t* pos = data;
        const TLVNode root = TLVNode::parse(pos, data + size);
        walk(root);
        std::ostringstream out;
        root.dump(out, 0);
    } catch (const std::exception&) {
    }
    // Each reader has its own try block, so an input the tree refuses still reaches the flat
    // reader and the OID decoder.
    try {
        (void)parseFlatTlv(std::span<const std::uint8_t>(data, size));
    } catch (const std::exception&) {
    }
    try {
        (void)Oid::fromDer(std::span<const std::uint8_t>(data, size)).toString();
    } catch (const std::exception&) {
    }
    return 0;
}
