/*
 * Reads an SCS selector from JSON into the four filter lists and the strict flag. Absent members
 * keep the selector's present values, while a member of the wrong type stops the reading with
 * false.
 */
#include "Card/scsselector.h"

#include "core/messagelogger.h"

#include <QJsonArray>

namespace {

void appendTexts(QStringList& list, const QJsonArray& array, bool upperCase) {
    for (const QJsonValue& element : array) {
        // An element that is not a string becomes an empty text but is still appended, so the list
        // counts as non-empty and its check stays on.
        const QString text = element.isString() ? element.toString() : QString();
        list.append(upperCase ? text.toUpper() : text);
    }
}

} // namespace

bool SCSSelector::fromJson(SCSSelector& selector, const QJsonObject& object) {
    if (object.isEmpty()) {
        MessageLogger::instance()->log(QStringLiteral("SCS selector JSON is empty"), MessageLogger::Debug,
                                       true);
        // An empty object is valid and leaves the selector as it was.
        return true;
    }
    const struct {
        const char* key;
        QStringList* list;
        bool upperCase;
    } lists[] = {
        {"issuers", &selector.issuers, false},
        {"akis", &selector.akis, false},
        {"keyusages", &selector.keyusages, false},
        {"keyalgorithms", &selector.keyalgorithms, true},
    };
    // Members are read in table order: with valid issuers and a malformed akis, issuers stays
    // filled and the later lists are not read.
    for (const auto& entry : lists) {
        const QString key = QLatin1String(entry.key);
        if (!object.contains(key)) {
            continue;
        }
        const QJsonValue value = object.value(key);
        if (!value.isArray()) {
            MessageLogger::instance()->log(QStringLiteral("Invalid JSON array in SCS selector"),
                                           MessageLogger::Error, true);
            return false;
        }
        appendTexts(*entry.list, value.toArray(), entry.upperCase);
    }
    const QString strictKey = QStringLiteral("strictKeyPolicy");
    if (!object.contains(strictKey)) {
        return true;
    }
    const QJsonValue strict = object.value(strictKey);
    // Only a JSON true or false is accepted; 1 or "true" gives an error.
    if (!strict.isBool()) {
        MessageLogger::instance()->log(QStringLiteral("Invalid strictKeyPolicy value in SCS selector"),
                                       MessageLogger::Error, true);
        return false;
    }
    selector.strictKeyPolicy = strict.toBool();
    return true;
}
