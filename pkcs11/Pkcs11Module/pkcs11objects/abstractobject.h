#pragma once

#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "abstractattribute.h"
#include "core/cryptoki.h"

// A PKCS #11 object class as a fixed set of typed attributes, used to check the templates that
// applications pass. Such an object is never stored in a session and has no handle.
class AbstractObject {
public:
    using AttributeList = std::vector<std::shared_ptr<AbstractAttribute>>;

    AbstractObject() = default;
    AbstractObject(const AbstractObject&) = delete;
    AbstractObject& operator=(const AbstractObject&) = delete;
    virtual ~AbstractObject();

    // The CKO_ name of the object class.
    virtual std::string_view className() const = 0;
    virtual bool hasAttribute(CK_ATTRIBUTE_TYPE type) const = 0;
    // Every attribute, in ascending type order.
    virtual const AttributeList& attributes() const = 0;
    // The class name, then every attribute that holds a value on a line of its own.
    virtual std::string toString(int indent) const = 0;
    // Reads an application's template; true when every entry was accepted. Every entry is
    // examined, and rv keeps the first failure.
    virtual bool readTemplate(std::span<const CK_ATTRIBUTE> entries, CK_RV& rv) = 0;
    // Answers a template of attribute queries.
    virtual void writeTemplate(std::span<CK_ATTRIBUTE> entries, CK_RV& rv) const = 0;
    // Gives the attributes that have a default and no value their default.
    virtual void applyDefaults() = 0;
};
