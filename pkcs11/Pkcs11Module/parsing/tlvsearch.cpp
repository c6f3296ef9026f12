/*
 * Walks a parsed TLV tree with one recursive call per path step, and compares an optional object
 * identifier with dotted text.
 */
#include "parsing/tlvsearch.h"

#include <cstring>

#include <fmt/format.h>

#include "core/logging.h"

std::optional<const TLVNode*> findTlvNodes(const TLVNode& start, std::span<const TlvPathElement> path) {
    if (path.empty()) {
        return &start;
    }
    const TlvPathElement& step = path.front();
    std::size_t counter = 0;
    for (const TLVNode& child : start.children()) {
        if (child.tag() != step.tag) {
            continue;
        }
        // With index 1, the first match raises counter to 1 and the second is taken.
        if (counter == step.index) {
            return findTlvNodes(child, path.subspan(1));
        }
        ++counter;
    }
    // A miss is the caller's to judge; the line only helps when reading a debug log.
    const char tagByte = step.tag.empty() ? '\0' : static_cast<char>(step.tag.front());
    // The level is the number of steps still to match, this one included, so it falls as the
    // search descends.
    logDebug(fmt::format("No subnode matches (level {}): {}", path.size(), std::string(1, tagByte)));
    if (counter > 0) {
        logDebug(fmt::format("Discarded {} candidates", counter));
    }
    return std::nullopt;
}

bool oidTextEquals(const std::optional<Oid>& oid, const char* text) {
    if (!oid) {
        return false;
    }
    return oid->equalsText(std::string(text, std::strlen(text)));
}
