#pragma once

#include <algorithm>
#include <array>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "abstractobject.h"
#include "attributes.h"
#include "compiletimestring.h"

// The operations that need only the attributes and the class name, shared by every object class.
namespace object_detail {

using AttributeMap = std::map<CK_ATTRIBUTE_TYPE, std::shared_ptr<AbstractAttribute>>;

std::string toString(std::string_view className, const AbstractObject::AttributeList& attributes, int indent);
bool readTemplate(std::string_view className, const AttributeMap& attributes,
                  std::span<const CK_ATTRIBUTE> entries, CK_RV& rv);
void writeTemplate(std::string_view className, const AttributeMap& attributes,
                   std::span<CK_ATTRIBUTE> entries, CK_RV& rv);
AbstractObject::AttributeList inTypeOrder(const AttributeMap& attributes);

} // namespace object_detail

// An object of class CKO named Name with CKA_CLASS, preset to CKO, and one attribute of each
// class in Attrs. The set of attributes is fixed when the object is built.
template <CK_OBJECT_CLASS CKO, CompileTimeString Name, typename... Attrs>
class GenericObject : public AbstractObject {
    static constexpr bool typesAreDistinct() {
        std::array<CK_ATTRIBUTE_TYPE, sizeof...(Attrs) + 1> types{CKA_CLASS, Attrs::attributeType...};
        std::sort(types.begin(), types.end());
        return std::adjacent_find(types.begin(), types.end()) == types.end();
    }
    static_assert(typesAreDistinct(), "an object declares each attribute type once");

public:
    GenericObject()
        : attributeMap(buildAttributes()), attributeList(object_detail::inTypeOrder(attributeMap)) {}

    std::string_view className() const override { return Name.view(); }
    bool hasAttribute(CK_ATTRIBUTE_TYPE type) const override { return attributeMap.contains(type); }
    const AttributeList& attributes() const override { return attributeList; }

    std::string toString(int indent) const override {
        return object_detail::toString(className(), attributeList, indent);
    }
    bool readTemplate(std::span<const CK_ATTRIBUTE> entries, CK_RV& rv) override {
        return object_detail::readTemplate(className(), attributeMap, entries, rv);
    }
    void writeTemplate(std::span<CK_ATTRIBUTE> entries, CK_RV& rv) const override {
        object_detail::writeTemplate(className(), attributeMap, entries, rv);
    }

    // The attribute of class A; std::out_of_range when the object has no attribute of A's type.
    template <typename A>
    A& attribute() {
        return dynamic_cast<A&>(*attributeMap.at(A::attributeType));
    }
    template <typename A>
    const A& attribute() const {
        return dynamic_cast<const A&>(*attributeMap.at(A::attributeType));
    }

    // Every attribute keyed by its type, and the same attributes in ascending type order.
    const object_detail::AttributeMap attributeMap;
    const AttributeList attributeList;

protected:
    // Stores a default into an attribute that has no value.
    template <typename A>
    void setDefault(typename A::ValueType defaultValue) {
        auto& target = attribute<A>();
        if (!target.isSet()) {
            target.value = defaultValue;
        }
    }

private:
    static object_detail::AttributeMap buildAttributes() {
        auto objectClass = std::make_shared<attributes::Class>();
        objectClass->value = CKO;
        object_detail::AttributeMap map{{CKA_CLASS, std::move(objectClass)}};
        (map.emplace(Attrs::attributeType, std::make_shared<Attrs>()), ...);
        return map;
    }
};
