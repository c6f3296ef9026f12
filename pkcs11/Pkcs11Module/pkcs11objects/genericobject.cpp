/*
 * Carries out the template operations of GenericObject without depending on its template
 * arguments, so they are compiled once for all object classes. Both template functions look up
 * each entry by type in the object's attribute map and leave the exchange of the value to the
 * attribute. A failing entry does not end the loop: its error goes to storeFirstFailure and the
 * remaining entries are still processed.
 */
#include "genericobject.h"

#include <cstdint>

#include "core/logging.h"

namespace object_detail {

namespace {

// Lets the log show the address as a number; the data behind it is not read.
std::int64_t pointerValue(const void* pointer) {
    return static_cast<std::int64_t>(reinterpret_cast<std::uintptr_t>(pointer));
}

} // namespace

// The class name starts the text without indentation, and each attribute that has a value follows
// on its own line, one level deeper. No newline ends the text.
std::string toString(std::string_view className, const AbstractObject::AttributeList& attributes,
                     int indent) {
    std::string text(className);
    for (const auto& attribute : attributes) {
        if (attribute->isSet()) {
            text += '\n';
            text += attribute->toString(indent + 1);
        }
    }
    return text;
}

// Returns false if any entry was refused, but values taken from other entries stay in the object,
// since nothing is rolled back.
bool readTemplate(std::string_view className, const AttributeMap& attributes,
                  std::span<const CK_ATTRIBUTE> entries, CK_RV& rv) {
    bool accepted = true;
    for (const CK_ATTRIBUTE& entry : entries) {
        logAttributeRead("Reading attribute type={}, pValue={:#x}, ulValueLen={}.", entry.type,
                         pointerValue(entry.pValue), entry.ulValueLen);
        const auto found = attributes.find(entry.type);
        if (found == attributes.end()) {
            logMissingAttribute("{} does not have an attribute of type {}.", std::string(className),
                                entry.type);
            attribute_detail::storeFirstFailure(rv, CKR_ATTRIBUTE_TYPE_INVALID);
            accepted = false;
            continue;
        }
        // The map is const but the attributes it points to are not, so they can be filled here.
        // CKA_CLASS is already preset by GenericObject, so an entry for it is compared with that
        // value instead of being read as new.
        AbstractAttribute& attribute = *found->second;
        // A repeated entry is taken again when it carries the value already held, refused when it
        // contradicts it. A read-only attribute refuses every entry itself.
        if (attribute.readOnly || !attribute.isSet() || attribute.matches(entry)) {
            if (!attribute.read(entry, rv)) {
                accepted = false;
            }
        } else {
            logDuplicateAttribute("{} attribute {} is specified multiple times.", std::string(className),
                                  std::string(attribute.name()));
            attribute_detail::storeFirstFailure(rv, CKR_TEMPLATE_INCONSISTENT);
            accepted = false;
        }
    }
    return accepted;
}

// An unknown type has its length set to CK_UNAVAILABLE_INFORMATION, so the caller can tell which
// entries failed while the others are still filled in.
void writeTemplate(std::string_view className, const AttributeMap& attributes,
                   std::span<CK_ATTRIBUTE> entries, CK_RV& rv) {
    for (CK_ATTRIBUTE& entry : entries) {
        logAttributeRead("Writing attribute type={}, pValue={:#x}, ulValueLen={}.", entry.type,
                         pointerValue(entry.pValue), entry.ulValueLen);
        const auto found = attributes.find(entry.type);
        if (found == attributes.end()) {
            logMissingAttribute("{} does not have an attribute of type {}.", std::string(className),
                                entry.type);
            entry.ulValueLen = CK_UNAVAILABLE_INFORMATION;
            attribute_detail::storeFirstFailure(rv, CKR_ATTRIBUTE_TYPE_INVALID);
            continue;
        }
        found->second->write(entry, rv);
    }
}

// The order comes from std::map, which iterates by ascending key. The list shares the attribute
// objects with the map, so a value read later shows up in both.
AbstractObject::AttributeList inTypeOrder(const AttributeMap& attributes) {
    AbstractObject::AttributeList list;
    list.reserve(attributes.size());
    for (const auto& [type, attribute] : attributes) {
        list.push_back(attribute);
    }
    return list;
}

} // namespace object_detail
