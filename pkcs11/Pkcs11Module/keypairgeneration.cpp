/*
 * Has the card generate an RSA key pair for C_GenerateKeyPair. A request passes the session and
 * login checks, then the arguments, the mechanism and both templates, then the security officer
 * check, and only after that reaches the card. The application's templates are read into throwaway
 * objects that hold the fixed properties of the generated keys, purely to be checked: the card
 * call receives the connection and the key number and nothing from the templates. The public key
 * that comes back is written to the debug log.
 */
#include "keypairgeneration.h"

#include <string>

#include <fmt/format.h>

#include "core/logging.h"
#include "core/pkcsexception.h"
#include "exportframe.h"
#include "pkcs11general.h"
#include "pkcs11helpers.h"
#include "pkcs11sessions.h"
#include "scardoperations/scardoperations.h"
#include "sessioncardcall.h"

namespace {

// Gives an attribute a fixed value that an application's entry may repeat but not change.
template <typename A, typename Object, typename Value>
void fix(Object& object, Value value) {
    auto& attribute = object.template attribute<A>();
    // Clearing readOnly lets an application's entry for this attribute be read at all; the value
    // set next is the one the entry has to match.
    attribute.readOnly = false;
    attribute.value = value;
}

// Marks an attribute whose value only the card can give. No value is set, because there is none to
// compare with: an entry that names the attribute is refused whatever it holds.
template <typename A, typename Object>
void markReadOnly(Object& object) {
    object.template attribute<A>().readOnly = true;
}

} // namespace

// Each call makes a fresh object, so entries read for one request cannot leak into the next. With
// ModulusBits fixed at 3072, an entry of 3072 is accepted and one of 2048 is refused.
std::unique_ptr<PublicKeyTemplate> makeGeneratedPublicKeyTemplate() {
    using namespace attributes;
    auto object = std::make_unique<PublicKeyTemplate>();
    fix<Token>(*object, CK_BBOOL{CK_TRUE});
    fix<Private>(*object, CK_BBOOL{CK_TRUE});
    fix<KeyType>(*object, CK_ULONG{CKK_RSA});
    markReadOnly<Id>(*object);
    fix<Local>(*object, CK_BBOOL{CK_TRUE});
    fix<KeyGenMechanism>(*object, CK_ULONG{CKM_RSA_PKCS_KEY_PAIR_GEN});
    fix<Encrypt>(*object, CK_BBOOL{CK_TRUE});
    fix<Verify>(*object, CK_BBOOL{CK_TRUE});
    fix<ModulusBits>(*object, CK_ULONG{generatedModulusBits});
    markReadOnly<Modulus>(*object);
    return object;
}

// Sensitive and Extractable are fixed together with AlwaysSensitive and NeverExtractable, so the
// four must stay consistent when one is changed. The key components, from the modulus to the
// coefficient, are read-only, which keeps an application from supplying key material for a
// generated key.
std::unique_ptr<PrivateKeyTemplate> makeGeneratedPrivateKeyTemplate() {
    using namespace attributes;
    auto object = std::make_unique<PrivateKeyTemplate>();
    fix<Token>(*object, CK_BBOOL{CK_TRUE});
    fix<Private>(*object, CK_BBOOL{CK_TRUE});
    fix<KeyType>(*object, CK_ULONG{CKK_RSA});
    markReadOnly<Id>(*object);
    fix<Local>(*object, CK_BBOOL{CK_TRUE});
    fix<KeyGenMechanism>(*object, CK_ULONG{CKM_RSA_PKCS_KEY_PAIR_GEN});
    fix<Sensitive>(*object, CK_BBOOL{CK_TRUE});
    fix<Decrypt>(*object, CK_BBOOL{CK_TRUE});
    fix<Sign>(*object, CK_BBOOL{CK_TRUE});
    fix<Extractable>(*object, CK_BBOOL{CK_FALSE});
    fix<AlwaysSensitive>(*object, CK_BBOOL{CK_TRUE});
    fix<NeverExtractable>(*object, CK_BBOOL{CK_TRUE});
    fix<AlwaysAuthenticate>(*object, CK_BBOOL{CK_TRUE});
    markReadOnly<Modulus>(*object);
    markReadOnly<PublicExponent>(*object);
    markReadOnly<PrivateExponent>(*object);
    markReadOnly<Prime1>(*object);
    markReadOnly<Prime2>(*object);
    markReadOnly<Exponent1>(*object);
    markReadOnly<Exponent2>(*object);
    markReadOnly<Coefficient>(*object);
    return object;
}

void checkKeyPairMechanism(const CK_MECHANISM& mechanism) {
    if (mechanism.mechanism != CKM_RSA_PKCS_KEY_PAIR_GEN) {
        throw PkcsException(SOURCE_LOCATION, CKR_MECHANISM_INVALID);
    }
    if (mechanism.pParameter != nullptr && mechanism.ulParameterLen != 0) {
        throw PkcsException(SOURCE_LOCATION, CKR_MECHANISM_PARAM_INVALID);
    }
}

CK_RV readKeyPairTemplates(std::span<const CK_ATTRIBUTE> publicTemplate,
                           std::span<const CK_ATTRIBUTE> privateTemplate) {
    CK_RV rv = CKR_OK;
    // A false result means the error code is in rv. The public template is read first, so when
    // both are wrong the application gets the public template's error.
    if (!makeGeneratedPublicKeyTemplate()->readTemplate(publicTemplate, rv)) {
        return rv;
    }
    if (!makeGeneratedPrivateKeyTemplate()->readTemplate(privateTemplate, rv)) {
        return rv;
    }
    return CKR_OK;
}

namespace {

CK_RV GenerateKeyPair(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism,
                      CK_ATTRIBUTE_PTR pPublicKeyTemplate, CK_ULONG ulPublicKeyAttributeCount,
                      CK_ATTRIBUTE_PTR pPrivateKeyTemplate, CK_ULONG ulPrivateKeyAttributeCount,
                      CK_OBJECT_HANDLE_PTR phPublicKey, CK_OBJECT_HANDLE_PTR phPrivateKey) {
    checkInitialized();
    const auto session = getSession(hSession);
    // A session without flags counts as read-only here and is refused before login or arguments
    // are looked at.
    if (session->flags() == 0) {
        throw PkcsException(SOURCE_LOCATION, CKR_SESSION_READ_ONLY);
    }
    session->tokenState().ensureAuthenticated();
    session->ensureNoOperation();
    // Both output pointers are checked before the card is used, because they are written after the
    // keys exist. An empty template is refused as well.
    if (pMechanism == nullptr || pPublicKeyTemplate == nullptr || pPrivateKeyTemplate == nullptr ||
        phPublicKey == nullptr || phPrivateKey == nullptr || ulPublicKeyAttributeCount == 0 ||
        ulPrivateKeyAttributeCount == 0) {
        throw PkcsException(SOURCE_LOCATION, CKR_ARGUMENTS_BAD);
    }
    checkKeyPairMechanism(*pMechanism);
    // A template error is returned as a value, while the checks around it throw.
    if (const CK_RV rv = readKeyPairTemplates({pPublicKeyTemplate, ulPublicKeyAttributeCount},
                                              {pPrivateKeyTemplate, ulPrivateKeyAttributeCount});
        rv != CKR_OK) {
        return rv;
    }
    // This check follows the template checks, so a bad template is reported ahead of a missing
    // security officer login. It must stay before the card call, which creates the keys.
    session->tokenState().ensureSoLoggedIn();

    const auto publicKey = onCard(*session, [&] {
        auto connection = session->connection();
        return generateKeyPairOnCard(connection, generatedKeyNumber);
    });
    std::string text;
    // Each byte takes three characters, two hex digits and a space: 0x0a becomes "0a ".
    text.reserve(publicKey.size() * 3);
    for (const auto byte : publicKey) {
        text += fmt::format("{:02x} ", byte);
    }
    logDebug(text);

    // The card's PKCS #15 files do not list the new keys: there are no objects to hand out.
    *phPublicKey = CK_INVALID_HANDLE;
    *phPrivateKey = CK_INVALID_HANDLE;
    return CKR_OK;
}

} // namespace

// GenerateKeyPair reports many failures by throwing, which a C caller cannot handle, so it runs
// through runExported.
CK_RV C_GenerateKeyPair(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism,
                        CK_ATTRIBUTE_PTR pPublicKeyTemplate, CK_ULONG ulPublicKeyAttributeCount,
                        CK_ATTRIBUTE_PTR pPrivateKeyTemplate, CK_ULONG ulPrivateKeyAttributeCount,
                        CK_OBJECT_HANDLE_PTR phPublicKey, CK_OBJECT_HANDLE_PTR phPrivateKey) {
    return runExported("GenerateKeyPair", [&]() -> CK_RV {
        return GenerateKeyPair(hSession, pMechanism, pPublicKeyTemplate, ulPublicKeyAttributeCount,
                               pPrivateKeyTemplate, ulPrivateKeyAttributeCount, phPublicKey, phPrivateKey);
    });
}
