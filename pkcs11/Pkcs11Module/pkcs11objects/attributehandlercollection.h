#pragma once

#include <cstddef>
#include <tuple>
#include <type_traits>
#include <utility>

#include "attributehandlerleaf.h"

namespace attributeHandlers {

// Handlers and nested collections, asked in declaration order; the first handler of a type, depth
// first, is the only one ever found, read or set. The tree is fixed when the module is built.
template <typename... Children>
class AttributeHandlerCollection : public AttributeHandlerNode {
public:
    template <CK_ATTRIBUTE_TYPE Type>
    static constexpr bool serves = (Children::template serves<Type> || ...);

    const AttributeHandlerLeaf* findHandler(const Attribute& attribute) const override {
        const AttributeHandlerLeaf* found = nullptr;
        std::apply([&](const auto&... child) { ((found = child.findHandler(attribute)) || ...); }, children);
        return found;
    }

    // The first handler of Type.
    template <CK_ATTRIBUTE_TYPE Type>
    const auto& handler() const {
        return handlerAt<Type, 0>(*this);
    }
    template <CK_ATTRIBUTE_TYPE Type>
    auto& handler() {
        return handlerAt<Type, 0>(*this);
    }

    // Stores a value into the first handler of Type, which must hold a value.
    template <CK_ATTRIBUTE_TYPE Type, typename Value>
    void setValue(Value&& value) {
        auto& target = handler<Type>();
        static_assert(std::remove_cvref_t<decltype(target)>::storesValue, "a constant cannot be set");
        target.store(std::forward<Value>(value));
    }

    // The value of the first handler of Type.
    template <CK_ATTRIBUTE_TYPE Type>
    decltype(auto) value() const {
        return handler<Type>().value();
    }

private:
    template <CK_ATTRIBUTE_TYPE Type, std::size_t Index, typename Self>
    static auto& handlerAt(Self& self) {
        static_assert(Index < sizeof...(Children), "the collection has no handler of this type");
        using Child = std::tuple_element_t<Index, std::tuple<Children...>>;
        if constexpr (Child::template serves<Type>) {
            auto& child = std::get<Index>(self.children);
            if constexpr (requires { child.template handler<Type>(); }) {
                return child.template handler<Type>();
            } else {
                return child;
            }
        } else {
            return handlerAt<Type, Index + 1>(self);
        }
    }

    std::tuple<Children...> children;
};

} // namespace attributeHandlers
