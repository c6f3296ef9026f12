// The Cryptoki object functions: search and attribute access on the card objects of the session's
// slot.

#include <algorithm>
#include <cstring>
#include <span>

#include "core/pkcsexception.h"
#include "core/scopeguard.h"
#include "exportframe.h"
#include "objectstore.h"
#include "pkcs11general.h"
#include "pkcs11helpers.h"
#include "pkcs11objects/applicationexpectedattribute.h"
#include "pkcs11objects/applicationprovidedattribute.h"
#include "pkcs11objects/attributetypenames.h"
#include "pkcs11sessions.h"
#include "searchtemplate.h"

namespace {

// The vendor object classes of NSS (trust objects and the like), which no card object has.
constexpr CK_OBJECT_CLASS nssVendorClassBase = 0xCE534300;

// A null template gives an empty span whatever the count is. A caller that must refuse a null
// template with a nonzero count checks that first, as C_FindObjectsInit does.
std::span<const CK_ATTRIBUTE> templateOf(const CK_ATTRIBUTE* pTemplate, CK_ULONG ulCount) {
    if (pTemplate == nullptr) {
        return {};
    }
    return {pTemplate, static_cast<std::size_t>(ulCount)};
}

// Whether the template's class (the last CKA_CLASS entry) is a vendor class of NSS. A class entry
// without a readable class is a general error.
bool asksForVendorClass(std::span<const CK_ATTRIBUTE> entries) {
    // Each CKA_CLASS entry overwrites this, so the last one decides. It stays empty when the
    // template names no class, and the answer is then false.
    std::optional<CK_OBJECT_CLASS> objectClass;
    for (const CK_ATTRIBUTE& entry : entries) {
        logMessage<LogLevel::TRACE>("Template attribute {} ({:#x}), length {}", attributeTypeName(entry.type),
                                    entry.type, entry.ulValueLen);
        if (entry.type != CKA_CLASS) {
            continue;
        }
        if (entry.pValue == nullptr || entry.ulValueLen != sizeof(CK_OBJECT_CLASS)) {
            throw PkcsException(SOURCE_LOCATION, CKR_GENERAL_ERROR,
                                "Object class of the template is unreadable");
        }
        // Copied bytewise, since the application's pointer need not be aligned for the class type.
        CK_OBJECT_CLASS value;
        std::memcpy(&value, entry.pValue, sizeof value);
        objectClass = value;
    }
    // The low byte is ignored: 0xCE534303 becomes 0xCE534300 and matches, while 0x3 becomes 0 and
    // does not.
    return objectClass && (*objectClass & ~CK_OBJECT_CLASS{0xFF}) == nssVendorClassBase;
}

CK_RV GetAttributeValue(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE hObject, CK_ATTRIBUTE_PTR pTemplate,
                        CK_ULONG ulCount) {
    checkInitialized();
    const auto session = getSession(hSession);
    const auto object = visibleObject(*session, hObject);
    checkNotNull(pTemplate);

    // A failing attribute does not stop the loop: it sets one of these flags and the remaining
    // entries are still served. The application can thus use the values that were delivered
    // although the call returns an error.
    bool sensitive = false;
    bool invalidType = false;
    bool bufferTooSmall = false;
    for (CK_ATTRIBUTE& entry : std::span<CK_ATTRIBUTE>(pTemplate, static_cast<std::size_t>(ulCount))) {
        const auto kind = attributeValueKind(entry.type);
        if (kind == AttributeValueKind::Unknown || kind == AttributeValueKind::NoValueType) {
            // No card object has an attribute of a type the module holds no value of.
            logMessage<LogLevel::DEBUG>("Invalid attribute, type {:#x}", entry.type);
            invalidType = true;
            entry.ulValueLen = CK_UNAVAILABLE_INFORMATION;
            continue;
        }
        const auto attribute = makeExpectedAttribute(entry.type);
        try {
            object->getAttribute(*attribute);
        } catch (const PkcsException& e) {
            if (e.rv() == CKR_ATTRIBUTE_SENSITIVE) {
                logDebug("Sensitive");
                sensitive = true;
            } else if (e.rv() == CKR_ATTRIBUTE_TYPE_INVALID) {
                logMessage<LogLevel::DEBUG>("Invalid attribute, what(): {}", e.what());
                invalidType = true;
            } else {
                // Other errors end the whole call; the entries handled before this one keep what
                // was written to them.
                throw;
            }
            entry.ulValueLen = CK_UNAVAILABLE_INFORMATION;
            continue;
        }
        const auto bytes = attribute->toBytes();
        // The length field is both input and output, so the buffer size must be saved before the
        // value's length overwrites it. For a 256-byte value, a null pValue yields length 256 and
        // no error; a 100-byte buffer yields CK_UNAVAILABLE_INFORMATION and receives no bytes.
        const CK_ULONG capacity = entry.ulValueLen;
        entry.ulValueLen = static_cast<CK_ULONG>(bytes.size());
        if (entry.pValue == nullptr) {
            continue;
        }
        if (capacity >= bytes.size()) {
            std::copy(bytes.begin(), bytes.end(), static_cast<CK_BYTE*>(entry.pValue));
        } else {
            bufferTooSmall = true;
            entry.ulValueLen = CK_UNAVAILABLE_INFORMATION;
        }
    }
    // Only one code can be returned, so a sensitive attribute outranks an invalid type, which
    // outranks a short buffer.
    if (sensitive) {
        return CKR_ATTRIBUTE_SENSITIVE;
    }
    if (invalidType) {
        return CKR_ATTRIBUTE_TYPE_INVALID;
    }
    return bufferTooSmall ? CKR_BUFFER_TOO_SMALL : CKR_OK;
}

CK_RV SetAttributeValue(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE hObject, CK_ATTRIBUTE_PTR pTemplate,
                        CK_ULONG ulCount) {
    checkInitialized();
    const auto session = getSession(hSession);
    const auto object = visibleObject(*session, hObject);
    checkNotNull(pTemplate);
    // The guard exists before the first attribute is set, so that the entries are committed or
    // rolled back together and not one by one.
    ScopeGuard<void> commit([] {}, [object] { object->commitChanges(); },
                            [object] { object->rollbackChanges(); });
    for (const CK_ATTRIBUTE& entry :
         std::span<const CK_ATTRIBUTE>(pTemplate, static_cast<std::size_t>(ulCount))) {
        logMessage<LogLevel::DEBUG>("Trying to set attribute {}", attributeTypeName(entry.type));
        object->setAttribute(*makeProvidedAttribute(entry));
    }
    return CKR_OK;
}

} // namespace

CK_RV C_FindObjectsInit(CK_SESSION_HANDLE hSession, CK_ATTRIBUTE_PTR pTemplate, CK_ULONG ulCount) {
    return runExported("FindObjectsInit", [&]() -> CK_RV {
        checkInitialized();
        const auto session = getSession(hSession);
        // A NULL template with no entries asks for every object.
        if (pTemplate == nullptr && ulCount > 0) {
            throw PkcsException(SOURCE_LOCATION, CKR_ARGUMENTS_BAD);
        }
        const auto entries = templateOf(pTemplate, ulCount);
        const auto store = session->objectView();
        // The refresh reads the card: its exchanges stay apart from those of other threads and of
        // the reader's other slot, as every card exchange does (the reader's lock before the store's).
        std::lock_guard slotLock(session->slot()->mutex());
        // Held until the handles are collected, so the refresh and the walk over the objects see
        // one state of the store.
        std::lock_guard lock(store->mutex());
        // For a class that no card object has, the card exchanges of a refresh would be wasted.
        // The search below still runs, over the objects already in the store.
        if (asksForVendorClass(entries)) {
            logWarning("Impossible search template, skipped object refresh.");
        } else {
            refreshObjectStore(*session, *store);
        }
        const SearchTemplate search(entries);
        FindState state;
        // Private objects are left out silently when the session may not see them; the search does
        // not fail because of them.
        const bool privateVisible = seesPrivateObjects(*session);
        for (const auto& object : store->objects()) {
            if (!privateVisible && isPrivateObject(*object)) {
                continue;
            }
            if (search.matches(*object)) {
                // Handles are recorded, not objects. C_FindObjects pages through this fixed list
                // and does not evaluate the template again.
                state.results.push_back(object->handle());
            }
        }
        // This check follows the refresh and the search, so a call refused here may already have
        // updated the store.
        session->ensureNoOperation();
        session->startFindOperation(std::move(state));
        return CKR_OK;
    });
}

CK_RV C_FindObjects(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE_PTR phObject, CK_ULONG ulMaxObjectCount,
                    CK_ULONG_PTR pulObjectCount) {
    return runExported("FindObjects", [&]() -> CK_RV {
        checkInitialized();
        const auto session = getSession(hSession);
        checkNotNull(pulObjectCount);
        // A null array is accepted only with a maximum of 0; count is then 0 and the copy below
        // writes nothing.
        if (phObject == nullptr && ulMaxObjectCount > 0) {
            throw PkcsException(SOURCE_LOCATION, CKR_ARGUMENTS_BAD);
        }
        FindState& state = session->findOperation();
        // The cursor advances only by what was handed out, so it does not pass the end and the
        // subtraction cannot wrap. With 5 results and a maximum of 3, successive calls give 3, 2
        // and then 0 handles; the 0 tells the application that the search is exhausted.
        const std::size_t count =
            std::min<std::size_t>(ulMaxObjectCount, state.results.size() - state.cursor);
        std::copy_n(state.results.begin() + static_cast<std::ptrdiff_t>(state.cursor), count, phObject);
        state.cursor += count;
        *pulObjectCount = static_cast<CK_ULONG>(count);
        logMessage<LogLevel::TRACE>("ulObjectCount={}", count);
        return CKR_OK;
    });
}

CK_RV C_FindObjectsFinal(CK_SESSION_HANDLE hSession) {
    return runExported("FindObjectsFinal", [&]() -> CK_RV {
        checkInitialized();
        // The search stays active after its last handle has been delivered; it is this call that
        // ends it.
        getSession(hSession)->endFindOperation();
        return CKR_OK;
    });
}

CK_RV C_GetAttributeValue(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE hObject, CK_ATTRIBUTE_PTR pTemplate,
                          CK_ULONG ulCount) {
    return runExported("GetAttributeValue",
                       [&]() -> CK_RV { return GetAttributeValue(hSession, hObject, pTemplate, ulCount); });
}

CK_RV C_SetAttributeValue(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE hObject, CK_ATTRIBUTE_PTR pTemplate,
                          CK_ULONG ulCount) {
    return runExported("SetAttributeValue",
                       [&]() -> CK_RV { return SetAttributeValue(hSession, hObject, pTemplate, ulCount); });
}
