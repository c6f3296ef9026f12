#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "core/Oid.h"
#include "parsing/tlvhelpers.h"

// One step of a search path: the complete tag of the wanted child and which of the children with
// that tag is meant, counted from 0 in encoding order.
struct TlvPathElement {
    std::vector<std::uint8_t> tag;
    std::size_t index = 0;
};

// The node that the path leads to from start, or empty when a step finds no such child. Only the
// occurrence that a step's index names is searched further. The result points into start's tree.
std::optional<const TLVNode*> findTlvNodes(const TLVNode& start, std::span<const TlvPathElement> path);

// True when oid holds a value whose dotted text equals text exactly.
bool oidTextEquals(const std::optional<Oid>& oid, const char* text);
