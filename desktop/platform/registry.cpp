/*
 * Keeps a registry in JSON files, one for each predefined root, and offers it through
 * Windows-style calls. A call resolves its handle to a root and a path, takes the mutex, loads the
 * whole hive and, if it changed something, writes the whole hive back. Nothing is cached between
 * calls: a handle holds only a path and access rights, so its key can vanish while the handle is
 * open. Keys and values are found by lower-case name, while their original spelling is stored
 * beside it.
 */
#include "platform/registry.h"

#include "platform/localfiles.h"
#include "platform/platformroot.h"
#include "platform/widetext.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QMutex>
#include <QMutexLocker>
#include <QSaveFile>

#include <sys/stat.h>
#include <unistd.h>

namespace winapi {

// What an opened handle points to. RegCreateKeyExW and RegOpenKeyExW allocate it, and the caller
// gives it back with RegCloseKey. Predefined roots are recognised by their value and have no such
// record behind them.
struct RegistryKey {
    HKEY root;
    QString path; // as created, "\"-separated, no leading or trailing separator
    REGSAM access;
};

namespace {

// Held from loading a hive until it is saved, so that two threads cannot both start from the same
// content and lose one of the changes. It covers this process only.
QMutex g_registryMutex;

struct Value {
    QString name;
    DWORD type = REG_NONE;
    QByteArray data;
};

struct Key {
    QString path;
    QMap<QString, Value> values; // by lower-case name
};

// The keys of one hive by lower-case path; "" is the hive's root and always exists.
struct Hive {
    QMap<QString, Key> keys;
};

bool isPredefined(HKEY key) {
    return key == HKEY_LOCAL_MACHINE || key == HKEY_CURRENT_USER;
}

QString hiveName(HKEY root) {
    // Anything but the machine root yields the user's name, so callers must pass a predefined
    // root.
    return root == HKEY_LOCAL_MACHINE ? QStringLiteral("HKEY_LOCAL_MACHINE")
                                      : QStringLiteral("HKEY_CURRENT_USER");
}

QString hivePath(HKEY root) {
    return platformRoot() + "/registry/" + hiveName(root) + ".json";
}

QString normalizePath(const QString& path) {
    // Empty parts are dropped: "\Software\\App\" becomes "Software\App".
    QStringList parts = path.split('\\', Qt::SkipEmptyParts);
    return parts.join('\\');
}

QString join(const QString& base, const QString& sub) {
    const QString cleanSub = normalizePath(sub);
    // An empty base stands for the hive's root, and an empty sub key leaves the base as it is, so
    // a call can address the handle's own key.
    if (base.isEmpty()) {
        return cleanSub;
    }
    if (cleanSub.isEmpty()) {
        return base;
    }
    return base + "\\" + cleanSub;
}

// Whether the file system lets the hive be changed.
bool hiveWritable(HKEY root) {
    const QString file = hivePath(root);
    if (QFileInfo::exists(file)) {
        return localfiles::hasWriteBit(file);
    }
    const QString folder = QFileInfo(file).absolutePath();
    // Without a hive file the folder decides, and it is created here if missing. Even a mere check
    // can therefore leave a new folder behind.
    if (!QFileInfo::exists(folder) && !QDir().mkpath(folder)) {
        return false;
    }
    return localfiles::hasWriteBit(folder);
}

// ERROR_SUCCESS, or the status that the failed read gives.
DWORD loadHive(HKEY root, Hive& hive) {
    hive.keys.clear();
    // The root is added before anything is read, so opening a predefined key works with a missing
    // or blank file. An entry with an empty path in the file replaces it and brings the root's
    // values.
    hive.keys.insert(QString(), Key{});
    QFile file(hivePath(root));
    if (!file.exists()) {
        return ERROR_SUCCESS;
    }
    if (!file.open(QIODevice::ReadOnly)) {
        return ERROR_ACCESS_DENIED;
    }
    const QByteArray content = file.readAll();
    if (content.trimmed().isEmpty()) {
        return ERROR_SUCCESS;
    }
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(content, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) {
        // Callers stop at this status without saving, so a file that cannot be parsed keeps its
        // content.
        return ERROR_BADKEY;
    }
    for (const QJsonValue& keyValue : document.object()["keys"].toArray()) {
        const QJsonObject keyObject = keyValue.toObject();
        Key key;
        key.path = normalizePath(keyObject["path"].toString());
        for (const QJsonValue& valueValue : keyObject["values"].toArray()) {
            const QJsonObject valueObject = valueValue.toObject();
            Value value;
            value.name = valueObject["name"].toString();
            value.type = DWORD(valueObject["type"].toInteger());
            value.data = QByteArray::fromBase64(valueObject["data"].toString().toLatin1());
            // With two values whose names differ only in case, the later one in the file replaces
            // the earlier. The same holds for keys below.
            key.values.insert(value.name.toLower(), value);
        }
        hive.keys.insert(key.path.toLower(), key);
    }
    return ERROR_SUCCESS;
}

DWORD saveHive(HKEY root, const Hive& hive) {
    // QSaveFile puts a new file in place of the old one, which needs rights on the folder; the
    // hive's own write bits are therefore checked here first.
    if (!hiveWritable(root)) {
        return ERROR_ACCESS_DENIED;
    }
    QJsonArray keys;
    for (const Key& key : hive.keys) {
        // loadHive adds the root by itself, so it is written only when it has values.
        if (key.path.isEmpty() && key.values.isEmpty()) {
            continue;
        }
        QJsonArray values;
        for (const Value& value : key.values) {
            values.append(QJsonObject{{"name", value.name},
                                      {"type", qint64(value.type)},
                                      {"data", QString::fromLatin1(value.data.toBase64())}});
        }
        keys.append(QJsonObject{{"path", key.path}, {"values", values}});
    }
    QSaveFile file(hivePath(root));
    if (!file.open(QIODevice::WriteOnly)) {
        return ERROR_ACCESS_DENIED;
    }
    file.write(QJsonDocument(QJsonObject{{"keys", keys}}).toJson(QJsonDocument::Indented));
    // A failed write also makes commit() fail, so this one check covers both, and the earlier hive
    // file then stays in place.
    if (!file.commit()) {
        return ERROR_ACCESS_DENIED;
    }
    return ERROR_SUCCESS;
}

bool resolve(HKEY key, HKEY& root, QString& path) {
    if (key == nullptr) {
        return false;
    }
    // Predefined keys must be caught before the handle is dereferenced below. They resolve to the
    // hive's root, the empty path.
    if (isPredefined(key)) {
        root = key;
        path.clear();
        return true;
    }
    root = key->root;
    path = key->path;
    return true;
}

bool wantsWrite(REGSAM desired) {
    // Only these two rights ask for a hive that can be changed; other rights in the mask do not
    // count as writing.
    return (desired & (KEY_SET_VALUE | KEY_CREATE_SUB_KEY)) != 0;
}

bool hasSubKeys(const Hive& hive, const QString& lowerPath) {
    // The separator keeps neighbours apart: for "software\app" the key "software\app\recent"
    // counts, but "software\apple" does not.
    const QString prefix = lowerPath + "\\";
    for (auto it = hive.keys.cbegin(); it != hive.keys.cend(); ++it) {
        if (it.key().startsWith(prefix)) {
            return true;
        }
    }
    return false;
}

} // namespace

QString registryHiveFileName(HKEY predefinedKey) {
    return isPredefined(predefinedKey) ? hivePath(predefinedKey) : QString();
}

LSTATUS RegCreateKeyExW(HKEY key, const WCHAR* subKey, DWORD /*reserved*/, WCHAR* /*keyClass*/,
                        DWORD /*options*/, REGSAM desired, void* /*securityAttributes*/, HKEY* result,
                        DWORD* disposition) {
    if (result == nullptr) {
        return LSTATUS(ERROR_INVALID_PARAMETER);
    }
    *result = nullptr;
    HKEY root = nullptr;
    QString base;
    if (!resolve(key, root, base)) {
        return LSTATUS(ERROR_INVALID_HANDLE);
    }
    const QString path = join(base, fromWide(subKey));

    QMutexLocker locker(&g_registryMutex);
    Hive hive;
    if (const DWORD status = loadHive(root, hive); status != ERROR_SUCCESS) {
        return LSTATUS(status);
    }
    // Write access is refused before the key is looked up, so this status also comes back for an
    // existing key.
    if (wantsWrite(desired) && !hiveWritable(root)) {
        return LSTATUS(ERROR_ACCESS_DENIED);
    }
    const bool exists = hive.keys.contains(path.toLower());
    QString created;
    if (!exists) {
        // Every missing key along the path is created.
        const QStringList parts = path.split('\\', Qt::SkipEmptyParts);
        QString partial;
        for (const QString& part : parts) {
            // For "A\B\C" this adds "A", "A\B" and "A\B\C" in turn. A parent that exists keeps its
            // stored spelling and values.
            partial = partial.isEmpty() ? part : partial + "\\" + part;
            if (!hive.keys.contains(partial.toLower())) {
                hive.keys.insert(partial.toLower(), Key{partial, {}});
            }
        }
        // Even a request for read access ends up here when the key is missing, and then fails if
        // the hive cannot be written.
        if (const DWORD status = saveHive(root, hive); status != ERROR_SUCCESS) {
            return LSTATUS(status);
        }
    }
    if (disposition != nullptr) {
        *disposition = exists ? REG_OPENED_EXISTING_KEY : REG_CREATED_NEW_KEY;
    }
    *result = new RegistryKey{root, hive.keys.value(path.toLower()).path, desired};
    return LSTATUS(ERROR_SUCCESS);
}

LSTATUS RegOpenKeyExW(HKEY key, const WCHAR* subKey, DWORD /*options*/, REGSAM desired, HKEY* result) {
    if (result == nullptr) {
        return LSTATUS(ERROR_INVALID_PARAMETER);
    }
    *result = nullptr;
    HKEY root = nullptr;
    QString base;
    if (!resolve(key, root, base)) {
        return LSTATUS(ERROR_INVALID_HANDLE);
    }
    const QString path = join(base, fromWide(subKey));

    QMutexLocker locker(&g_registryMutex);
    Hive hive;
    if (const DWORD status = loadHive(root, hive); status != ERROR_SUCCESS) {
        return LSTATUS(status);
    }
    const auto found = hive.keys.constFind(path.toLower());
    // A missing key is reported before the write check, so on a read-only hive it gives
    // ERROR_FILE_NOT_FOUND whatever access was desired.
    if (found == hive.keys.cend()) {
        return LSTATUS(ERROR_FILE_NOT_FOUND);
    }
    if (wantsWrite(desired) && !hiveWritable(root)) {
        return LSTATUS(ERROR_ACCESS_DENIED);
    }
    *result = new RegistryKey{root, found->path, desired};
    return LSTATUS(ERROR_SUCCESS);
}

LSTATUS RegSetValueExW(HKEY key, const WCHAR* valueName, DWORD /*reserved*/, DWORD type, const BYTE* data,
                       DWORD size) {
    HKEY root = nullptr;
    QString path;
    if (!resolve(key, root, path)) {
        return LSTATUS(ERROR_INVALID_HANDLE);
    }
    // Handles carry the rights they were opened with, whereas a predefined root has none recorded
    // and is limited only by the hive's file permissions.
    if (!isPredefined(key) && (key->access & KEY_SET_VALUE) == 0) {
        return LSTATUS(ERROR_ACCESS_DENIED);
    }
    // Null data with size 0 is allowed and stores an empty value.
    if (data == nullptr && size != 0) {
        return LSTATUS(ERROR_INVALID_PARAMETER);
    }

    QMutexLocker locker(&g_registryMutex);
    Hive hive;
    if (const DWORD status = loadHive(root, hive); status != ERROR_SUCCESS) {
        return LSTATUS(status);
    }
    auto found = hive.keys.find(path.toLower());
    // The handle was valid when opened, so a path that is no longer there means the key was
    // deleted since.
    if (found == hive.keys.end()) {
        return LSTATUS(ERROR_KEY_DELETED);
    }
    Value value;
    value.name = fromWide(valueName);
    value.type = type;
    value.data = QByteArray(reinterpret_cast<const char*>(data), qsizetype(size));
    // An existing value is replaced as a whole, including its type and the spelling of its name.
    found->values.insert(value.name.toLower(), value);
    return LSTATUS(saveHive(root, hive));
}

LSTATUS RegQueryValueExW(HKEY key, const WCHAR* valueName, DWORD* /*reserved*/, DWORD* type, BYTE* data,
                         DWORD* size) {
    HKEY root = nullptr;
    QString path;
    if (!resolve(key, root, path)) {
        return LSTATUS(ERROR_INVALID_HANDLE);
    }
    if (data != nullptr && size == nullptr) {
        return LSTATUS(ERROR_INVALID_PARAMETER);
    }

    QMutexLocker locker(&g_registryMutex);
    Hive hive;
    if (const DWORD status = loadHive(root, hive); status != ERROR_SUCCESS) {
        return LSTATUS(status);
    }
    const auto found = hive.keys.constFind(path.toLower());
    if (found == hive.keys.cend()) {
        return LSTATUS(ERROR_KEY_DELETED);
    }
    // A missing value gives ERROR_FILE_NOT_FOUND, which callers can tell from the
    // ERROR_KEY_DELETED of a missing key.
    const auto value = found->values.constFind(fromWide(valueName).toLower());
    if (value == found->values.cend()) {
        return LSTATUS(ERROR_FILE_NOT_FOUND);
    }
    if (type != nullptr) {
        *type = value->type;
    }
    const DWORD needed = DWORD(value->data.size());
    if (size != nullptr) {
        // The capacity must be read before *size is overwritten with the needed bytes. For a value
        // of 10 bytes and a capacity of 4, *size becomes 10, the call returns ERROR_MORE_DATA and
        // data stays untouched. With data null, the call succeeds and just reports the size.
        const DWORD available = *size;
        *size = needed;
        if (data != nullptr) {
            if (available < needed) {
                return LSTATUS(ERROR_MORE_DATA);
            }
            // The bytes are copied as stored; no terminator is added to a text that was saved
            // without one.
            std::copy(value->data.cbegin(), value->data.cend(), reinterpret_cast<char*>(data));
        }
    }
    return LSTATUS(ERROR_SUCCESS);
}

LSTATUS RegDeleteKeyW(HKEY key, const WCHAR* subKey) {
    HKEY root = nullptr;
    QString base;
    if (!resolve(key, root, base)) {
        return LSTATUS(ERROR_INVALID_HANDLE);
    }
    const QString path = join(base, fromWide(subKey));
    // An empty result means the hive's root, which cannot be deleted. With a handle to a deeper
    // key, an empty sub key names that key itself and passes this check.
    if (path.isEmpty()) {
        return LSTATUS(ERROR_ACCESS_DENIED);
    }

    QMutexLocker locker(&g_registryMutex);
    Hive hive;
    if (const DWORD status = loadHive(root, hive); status != ERROR_SUCCESS) {
        return LSTATUS(status);
    }
    const QString lower = path.toLower();
    if (!hive.keys.contains(lower)) {
        return LSTATUS(ERROR_FILE_NOT_FOUND);
    }
    // Only a key without sub keys can go, so a tree must be deleted from its deepest keys upwards.
    // The key's values are removed along with it.
    if (hasSubKeys(hive, lower)) {
        return LSTATUS(ERROR_ACCESS_DENIED);
    }
    hive.keys.remove(lower);
    return LSTATUS(saveHive(root, hive));
}

LSTATUS RegDeleteValueW(HKEY key, const WCHAR* valueName) {
    HKEY root = nullptr;
    QString path;
    if (!resolve(key, root, path)) {
        return LSTATUS(ERROR_INVALID_HANDLE);
    }
    if (!isPredefined(key) && (key->access & KEY_SET_VALUE) == 0) {
        return LSTATUS(ERROR_ACCESS_DENIED);
    }

    QMutexLocker locker(&g_registryMutex);
    Hive hive;
    if (const DWORD status = loadHive(root, hive); status != ERROR_SUCCESS) {
        return LSTATUS(status);
    }
    auto found = hive.keys.find(path.toLower());
    if (found == hive.keys.end()) {
        return LSTATUS(ERROR_KEY_DELETED);
    }
    // When nothing was removed the hive is left unsaved, since its content is the same.
    if (found->values.remove(fromWide(valueName).toLower()) == 0) {
        return LSTATUS(ERROR_FILE_NOT_FOUND);
    }
    return LSTATUS(saveHive(root, hive));
}

LSTATUS RegCloseKey(HKEY key) {
    if (key == nullptr) {
        return LSTATUS(ERROR_INVALID_HANDLE);
    }
    // Closing only frees the handle, as changes were saved by the calls that made them. The handle
    // must not be used or closed again afterwards.
    if (!isPredefined(key)) {
        delete key;
    }
    return LSTATUS(ERROR_SUCCESS);
}

LSTATUS RegEnumKeyExW(HKEY key, DWORD index, WCHAR* name, DWORD* nameSize) {
    if (nameSize == nullptr) {
        return LSTATUS(ERROR_INVALID_PARAMETER);
    }
    HKEY root = nullptr;
    QString path;
    if (!resolve(key, root, path)) {
        return LSTATUS(ERROR_INVALID_HANDLE);
    }

    QMutexLocker locker(&g_registryMutex);
    Hive hive;
    if (const DWORD status = loadHive(root, hive); status != ERROR_SUCCESS) {
        return LSTATUS(status);
    }
    const QString lowerPath = path.toLower();
    if (!hive.keys.contains(lowerPath)) {
        return LSTATUS(ERROR_KEY_DELETED);
    }
    // Children by lower-case name, with the case of the first key path that names them (a key
    // created with its parents leaves the parents implicit).
    const QString prefix = lowerPath.isEmpty() ? QString() : lowerPath + "\\";
    // The list is rebuilt for each call and sorted by lower-case name, so an index can mean
    // another child once keys were added or removed. A loop that deletes what it enumerates should
    // not simply count upwards.
    QMap<QString, QString> children;
    for (auto it = hive.keys.cbegin(); it != hive.keys.cend(); ++it) {
        // The root entry is skipped because its empty path would count as a child of itself. Any
        // other parent drops out because its own path lacks the trailing separator.
        if (it.key().isEmpty() || !it.key().startsWith(prefix)) {
            continue;
        }
        // With the prefix "software\" the name starts at 9. Both "software\app" (no further
        // separator, so it ends at 12) and "software\app\recent" (separator at 12) yield "app",
        // which is listed once.
        const qsizetype start = prefix.size();
        qsizetype end = it.key().indexOf(u'\\', start);
        if (end < 0) {
            end = it.key().size();
        }
        const QString lower = it.key().mid(start, end - start);
        if (!children.contains(lower)) {
            children.insert(lower, it->path.mid(start, end - start));
        }
    }
    if (index >= DWORD(children.size())) {
        return LSTATUS(ERROR_NO_MORE_ITEMS);
    }
    const QString child = std::next(children.cbegin(), qsizetype(index)).value();
    // Sizes count characters, with the terminator included on the way in but left out on success.
    // "App" needs 4: a size of 3 returns ERROR_MORE_DATA and sets 4, while a size of 4 or more
    // copies the name and sets 3. A null name serves to ask for the size.
    const DWORD needed = DWORD(child.size()) + 1;
    if (name == nullptr || *nameSize < needed) {
        *nameSize = needed;
        return LSTATUS(ERROR_MORE_DATA);
    }
    std::copy(child.utf16(), child.utf16() + child.size(), name);
    name[child.size()] = u'\0';
    *nameSize = needed - 1;
    return LSTATUS(ERROR_SUCCESS);
}

} // namespace winapi
