#pragma once

#include <deque>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "testsupport.h"

namespace testsupport {

// An application template whose values live as long as any copy of the builder. Copies share
// one template.
class TemplateBuilder {
public:
    TemplateBuilder& add(CK_ATTRIBUTE_TYPE type, Bytes bytes) {
        auto& stored = state->values.emplace_back(std::move(bytes));
        stored.reserve(1); // a valid pointer even for an empty value
        state->entries.push_back(CK_ATTRIBUTE{type, stored.data(), static_cast<CK_ULONG>(stored.size())});
        return *this;
    }
    TemplateBuilder& add(CK_ATTRIBUTE_TYPE type, void* pointer, CK_ULONG length) {
        state->entries.push_back(CK_ATTRIBUTE{type, pointer, length});
        return *this;
    }
    TemplateBuilder& flag(CK_ATTRIBUTE_TYPE type, CK_BBOOL value) { return add(type, Bytes{value}); }
    TemplateBuilder& number(CK_ATTRIBUTE_TYPE type, CK_ULONG value) { return add(type, ulongBytes(value)); }
    // A nested template: the entry points to the inner template's array, of lengthBytes bytes (the
    // whole array unless given). The inner template must be complete.
    TemplateBuilder& nested(CK_ATTRIBUTE_TYPE type, const TemplateBuilder& inner,
                            std::optional<CK_ULONG> lengthBytes = std::nullopt) {
        state->children.push_back(inner.state);
        auto& innerEntries = inner.state->entries;
        const auto length =
            lengthBytes.value_or(static_cast<CK_ULONG>(innerEntries.size() * sizeof(CK_ATTRIBUTE)));
        state->entries.push_back(CK_ATTRIBUTE{type, innerEntries.data(), length});
        return *this;
    }

    std::span<const CK_ATTRIBUTE> span() const { return state->entries; }
    std::span<CK_ATTRIBUTE> span() { return state->entries; }

private:
    struct State {
        std::vector<CK_ATTRIBUTE> entries;
        std::deque<Bytes> values;
        std::vector<std::shared_ptr<State>> children;
    };
    std::shared_ptr<State> state = std::make_shared<State>();
};

} // namespace testsupport
