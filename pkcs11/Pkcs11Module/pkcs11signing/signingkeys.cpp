/*
 * Builds the state objects that a signing or a verification runs on from a key object and a
 * mechanism. Both builders first check that the key's usage permits the operation, then the
 * mechanism against the key's type, and then hand over what the operation needs from the key. A
 * signing state also carries the parameters of the key's PIN and may take over the user's login on
 * the token.
 */
#include "pkcs11signing/signingkeys.h"

#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include <cstring>

#include "core/conversions.h"
#include "core/logging.h"
#include "core/pkcsexception.h"
#include "parsing/tlvhelpers.h"
#include "pkcs11objects/applicationexpectedattribute.h"

namespace {

// The key's CKA_KEY_TYPE.
CK_KEY_TYPE keyTypeOf(const objects::Object& key) {
    const auto attribute = makeExpectedAttribute(CKA_KEY_TYPE);
    key.getAttribute(*attribute);
    const auto bytes = attribute->toBytes();
    // The type stays CK_UNAVAILABLE_INFORMATION unless the attribute has exactly the size of a
    // CK_KEY_TYPE, so a value of another size is not read in part.
    CK_KEY_TYPE type = CK_UNAVAILABLE_INFORMATION;
    if (bytes.size() == sizeof type) {
        std::memcpy(&type, bytes.data(), sizeof type);
    }
    return type;
}

// A mechanism the module cannot sign or verify with is refused when the operation starts, and so
// is one of the other key type: hosts learn it at Init, not at the first data call.
void checkMechanismForKey(const objects::Object& key, CK_MECHANISM_TYPE mechanism) {
    // The scheme itself is dropped here; the call is made for the exception it throws on a
    // mechanism without one.
    signatureSchemeFor(mechanism);
    if (!signsWithKeyType(mechanism, keyTypeOf(key))) {
        throw PkcsException(SOURCE_LOCATION, CKR_KEY_TYPE_INCONSISTENT);
    }
}

} // namespace

AuthenticationParameters keyAuthentication(const objects::PrivateKeyObject& key) {
    const auto& password = key.authObject().typeAttributes;
    std::optional<std::vector<std::uint8_t>> path;
    if (password.path) {
        path = password.path->path;
    }
    return AuthenticationParameters::fromPassword(password.pwdReference, password.pwdFlags.local, path);
}

SignState makeSignState(const objects::PrivateKeyObject& key, CK_MECHANISM_TYPE mechanism,
                        const std::shared_ptr<TokenState>& token) {
    if (!key.canSign()) {
        throw PkcsException(SOURCE_LOCATION, CKR_KEY_FUNCTION_NOT_PERMITTED);
    }
    checkMechanismForKey(key, mechanism);
    SignState state(mechanism, key.commonKeyAttributes().keyReference, key.keySizeBits(),
                    keyAuthentication(key));
    const auto& pin = state.authentication();
    const std::uint8_t verifyReference = pin.verifyReference();
    logInfo(fmt::format("Mechanism={}, key={}, pw={:02x}, path={}", mechanism,
                        bytesToHex(state.keyReference()), verifyReference, bytesToHex(pin.path)));
    // With a null token, a login other than the user's, or a key that wants its PIN each time, the
    // state goes out unauthenticated. A data call that needs the card then throws
    // CKR_USER_NOT_LOGGED_IN until the state is authenticated.
    if (!key.alwaysAuthenticate() && token != nullptr && token->loginState() == LoginState::User) {
        logInfo("Signing with pin 1, already logged in");
        state.authenticateByLogin(token);
    }
    return state;
}

VerifyState makeVerifyState(const objects::PublicKeyObject& key, CK_MECHANISM_TYPE mechanism) {
    if (!key.canVerify()) {
        throw PkcsException(SOURCE_LOCATION, CKR_KEY_FUNCTION_NOT_PERMITTED);
    }
    checkMechanismForKey(key, mechanism);
    // The state takes ownership of the public key made here.
    return VerifyState(mechanism, key.makePublicKey(), key.keySizeBits());
}
