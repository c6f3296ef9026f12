// Signing: the value the card signs for each mechanism, and the signing state's progress through
// single-part and multi-part calls with a stand-in for the card.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <botan/hash.h>
#include <gtest/gtest.h>
#include <ostream>

#include "core/internalexception.h"
#include "core/pkcsexception.h"
#include "pkcs11signing/signinginput.h"
#include "pkcs11signing/signstate.h"

namespace signing_test {

using Bytes = std::vector<std::uint8_t>;

// Follows data from a signing call to the card and back. valueToSign turns the mechanism and the
// caller's data into a digest and a scheme, and SignState hands such a value to a callback that
// FakeCard supplies. FakeCard counts its calls and fills each signature with the count, so a test
// can tell a kept signature from a new one. A state takes either sign or update with final, and
// refusals come back in the outcome or as exceptions, the latter turned into codes by rvOf.
Bytes hashOf(const std::string& name, const Bytes& data) {
    const auto hash = Botan::HashFunction::create_or_throw(name);
    hash->update(data);
    const auto digest = hash->final();
    return {digest.begin(), digest.end()};
}

// Takes the characters without a terminating zero, so "abc" is three bytes.
Bytes bytesOf(const std::string& text) {
    return {text.begin(), text.end()};
}

// A DER DigestInfo with the given algorithm OID body, parameters and digest.
Bytes digestInfo(const Bytes& oid, const Bytes& parameters, const Bytes& digest) {
    // Built from the inside out, since each header needs the size of its content. For SHA-256 with
    // NULL parameters the algorithm is 2 + 9 + 2 = 13 bytes, the body 2 + 13 + 2 + 32 = 49 and the
    // whole 51. Lengths are written as one byte, which is right in DER just up to 127.
    Bytes algorithm{0x06, static_cast<std::uint8_t>(oid.size())};
    algorithm.insert(algorithm.end(), oid.begin(), oid.end());
    algorithm.insert(algorithm.end(), parameters.begin(), parameters.end());
    Bytes body{0x30, static_cast<std::uint8_t>(algorithm.size())};
    body.insert(body.end(), algorithm.begin(), algorithm.end());
    body.push_back(0x04);
    body.push_back(static_cast<std::uint8_t>(digest.size()));
    body.insert(body.end(), digest.begin(), digest.end());
    Bytes out{0x30, static_cast<std::uint8_t>(body.size())};
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

// The OID bodies carry no tag or length; digestInfo adds the 0x06 and the size.
const Bytes sha256Oid{0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x01};
const Bytes sha384Oid{0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x02};
const Bytes sha1Oid{0x2B, 0x0E, 0x03, 0x02, 0x1A};
// A complete element with its tag and length, since digestInfo inserts the parameters as they are.
const Bytes asn1Null{0x05, 0x00};

CK_RV rvOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const PkcsException& e) {
        return e.rv();
    } catch (...) {
        // Unlike a handler for PkcsException alone, this turns unexpected exceptions into a code
        // that the comparison then reports.
        return CKR_GENERAL_ERROR;
    }
    return CKR_OK;
}

// ---------------------------------------------------------------------------------------------
// the value to be signed

struct InputCase {
    // Value and scheme are compared just for accepted input, so refused cases leave both empty.
    const char* name;
    CK_MECHANISM_TYPE mechanism;
    // The message for mechanisms that hash, but a finished digest for CKM_ECDSA and a DigestInfo
    // for CKM_RSA_PKCS.
    Bytes data;
    CK_RV rv;
    Bytes value;
    SignatureScheme scheme;
};

void PrintTo(const InputCase& c, std::ostream* out) {
    *out << c.name;
}

class SigningInput : public testing::TestWithParam<InputCase> {};

TEST_P(SigningInput, ValueSchemeOrRefusal) {
    const auto& c = GetParam();
    ValueToSign result;
    EXPECT_EQ(rvOf([&] { result = valueToSign(c.mechanism, c.data); }), c.rv);
    if (c.rv == CKR_OK) {
        EXPECT_EQ(result.value, c.value);
        EXPECT_EQ(result.scheme, c.scheme);
    }
}

const Bytes abc = bytesOf("abc");
// Computed from abc during static initialization, so abc has to be defined first.
const Bytes digest256 = hashOf("SHA-256", abc);

// CKM_ECDSA names no hash, so the length decides: 32 bytes mean SHA-256, 20 mean SHA-1, and 48 are
// refused. CKM_RSA_PKCS reads the hash from the DigestInfo, so the same bare 32 bytes are invalid
// there. Parameters must be exactly NULL: leaving them out or putting another element there gives
// CKR_ARGUMENTS_BAD, while a well-formed SHA-384 DigestInfo gives CKR_DATA_INVALID.
INSTANTIATE_TEST_SUITE_P(
    Mechanisms, SigningInput,
    testing::Values(
        InputCase{"Sha256Rsa", CKM_SHA256_RSA_PKCS, abc, CKR_OK, digest256, {KEY_TYPE_RSA, HASH_SHA256}},
        InputCase{"Sha1Rsa", CKM_SHA1_RSA_PKCS, abc, CKR_OK, hashOf("SHA-1", abc), {KEY_TYPE_RSA, HASH_SHA1}},
        InputCase{
            "Sha512Ecdsa", CKM_ECDSA_SHA512, abc, CKR_OK, hashOf("SHA-512", abc), {KEY_TYPE_EC, HASH_SHA512}},
        InputCase{"EcdsaSha256Length", CKM_ECDSA, digest256, CKR_OK, digest256, {KEY_TYPE_EC, HASH_SHA256}},
        InputCase{"EcdsaSha1Length", CKM_ECDSA, Bytes(20, 1), CKR_OK, Bytes(20, 1), {KEY_TYPE_EC, HASH_SHA1}},
        InputCase{"EcdsaSha384Length", CKM_ECDSA, Bytes(48, 1), CKR_DATA_INVALID, {}, {}},
        InputCase{"DigestInfoNullParameters",
                  CKM_RSA_PKCS,
                  digestInfo(sha256Oid, asn1Null, digest256),
                  CKR_OK,
                  digest256,
                  {KEY_TYPE_RSA, HASH_SHA256}},
        InputCase{"DigestInfoSha1",
                  CKM_RSA_PKCS,
                  digestInfo(sha1Oid, asn1Null, Bytes(20, 9)),
                  CKR_OK,
                  Bytes(20, 9),
                  {KEY_TYPE_RSA, HASH_SHA1}},
        InputCase{"DigestInfoTrailingBytesIgnored",
                  CKM_RSA_PKCS,
                  [] {
                      auto d = digestInfo(sha256Oid, asn1Null, digest256);
                      // Appended after the outer length was written, so the structure still ends
                      // at byte 51 of 52.
                      d.push_back(0xFF);
                      return d;
                  }(),
                  CKR_OK,
                  digest256,
                  {KEY_TYPE_RSA, HASH_SHA256}},
        InputCase{"DigestInfoParametersOmitted",
                  CKM_RSA_PKCS,
                  digestInfo(sha256Oid, {}, digest256),
                  CKR_ARGUMENTS_BAD,
                  {},
                  {}},
        InputCase{"DigestInfoOtherParameters",
                  CKM_RSA_PKCS,
                  digestInfo(sha256Oid, {0x04, 0x00}, digest256),
                  CKR_ARGUMENTS_BAD,
                  {},
                  {}},
        InputCase{"DigestInfoSha384",
                  CKM_RSA_PKCS,
                  digestInfo(sha384Oid, asn1Null, Bytes(48, 1)),
                  CKR_DATA_INVALID,
                  {},
                  {}},
        InputCase{"NotADigestInfo", CKM_RSA_PKCS, digest256, CKR_DATA_INVALID, {}, {}},
        InputCase{"Sha384Rsa", CKM_SHA384_RSA_PKCS, abc, CKR_MECHANISM_INVALID, {}, {}}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------
// the signing state

struct FakeCard {
    // Still 0 at the end of a test when nothing was sent to the card.
    int calls = 0;
    Bytes lastValue;
    std::uint32_t lastHash = 99;
    // Settable apart from the state's key size, so a test can make the card return less than the
    // key size suggests.
    std::size_t signatureLength = 256;

    // The callback holds a pointer to this object, so the card must outlive its use; it is handed
    // over again on each call and keeps no state of its own.
    SignState::CardSigner signer() {
        return [this](const SignState&, const Bytes& value, std::uint32_t hash, std::uint32_t) {
            ++calls;
            lastValue = value;
            lastHash = hash;
            // The first signature consists of bytes 1, the second of bytes 2, and so on.
            Bytes signature(signatureLength, static_cast<std::uint8_t>(calls));
            return signature;
        };
    }
};

// Marks the state as authenticated directly, without a token or login. The default 2048 bits make
// the reported signature length 2048 / 8 = 256 bytes.
SignState authenticatedState(CK_MECHANISM_TYPE mechanism, CK_ULONG bits = 2048) {
    SignState state(mechanism, {0x01}, bits, AuthenticationParameters(0x82, true, {0x3F, 0x00}));
    state.setAuthenticated(true);
    return state;
}

// The answer is worked out from the key size alone. A mechanism that valueToSign refuses therefore
// still gets a length, and its refusal has to wait for a real signing call.
TEST(SignState, LengthQueryNeedsNeitherLoginNorCardNorASupportedMechanism) {
    FakeCard card;
    SignState state(CKM_SHA384_RSA_PKCS, {0x01}, 2048, {});
    CK_ULONG length = 0;
    const auto outcome = state.sign(abc.data(), abc.size(), nullptr, &length, card.signer());
    EXPECT_EQ(outcome.rv, CKR_OK);
    EXPECT_TRUE(outcome.keepsOperation);
    EXPECT_EQ(length, 256u);
    EXPECT_EQ(card.calls, 0);
}

TEST(SignState, RetryAfterShortBufferGivesTheSameSignatureWithoutTheCard) {
    FakeCard card;
    auto state = authenticatedState(CKM_SHA256_RSA_PKCS);
    Bytes output(255);
    CK_ULONG length = output.size();
    // The state is already authenticated, so the card signs although 255 bytes cannot hold the
    // result; the signature is kept for the retry.
    auto outcome = state.sign(abc.data(), abc.size(), output.data(), &length, card.signer());
    EXPECT_EQ(outcome.rv, CKR_BUFFER_TOO_SMALL);
    EXPECT_TRUE(outcome.keepsOperation);
    EXPECT_EQ(length, 256u);
    EXPECT_EQ(card.calls, 1);
    EXPECT_EQ(card.lastValue, digest256);
    EXPECT_EQ(card.lastHash, HASH_SHA256);

    output.resize(256);
    // The length still holds 256 from the refused call, which matches the resized buffer.
    outcome = state.sign(abc.data(), abc.size(), output.data(), &length, card.signer());
    EXPECT_EQ(outcome.rv, CKR_OK);
    EXPECT_FALSE(outcome.keepsOperation);
    EXPECT_EQ(card.calls, 1);
    // Bytes of value 1 show that this is the signature from the first card call.
    EXPECT_EQ(output, Bytes(256, 1));
}

// A kept signature belongs to the data it was made from. If the state returned it for "abd", the
// caller would receive the signature of "abc" with CKR_OK.
TEST(SignState, OtherDataAfterShortBufferIsSignedAnew) {
    FakeCard card;
    auto state = authenticatedState(CKM_SHA256_RSA_PKCS);
    Bytes output(10);
    CK_ULONG length = output.size();
    state.sign(abc.data(), abc.size(), output.data(), &length, card.signer());
    const Bytes other = bytesOf("abd");
    output.resize(256);
    length = output.size();
    EXPECT_EQ(state.sign(other.data(), other.size(), output.data(), &length, card.signer()).rv, CKR_OK);
    EXPECT_EQ(card.calls, 2);
    EXPECT_EQ(card.lastValue, hashOf("SHA-256", other));
}

// The key size gives 1024 / 8 = 128 bytes, but the card returns 64. The length derived from the
// key is just an estimate, and the length reported after signing has to be that of the real
// signature.
TEST(SignState, ShorterSignatureThanTheKeySizeSetsTheRealLength) {
    FakeCard card;
    card.signatureLength = 64;
    auto state = authenticatedState(CKM_ECDSA_SHA256, 1024);
    Bytes output(128);
    CK_ULONG length = output.size();
    EXPECT_EQ(state.sign(abc.data(), abc.size(), output.data(), &length, card.signer()).rv, CKR_OK);
    EXPECT_EQ(length, 64u);
}

TEST(SignState, UnauthenticatedSignatureIsRefused) {
    FakeCard card;
    SignState state(CKM_SHA256_RSA_PKCS, {0x01}, 2048, {});
    // The buffer is large enough on purpose: a shorter one would be answered as a length query and
    // not reach the login check.
    Bytes output(256);
    CK_ULONG length = output.size();
    EXPECT_EQ(rvOf([&] { state.sign(abc.data(), abc.size(), output.data(), &length, card.signer()); }),
              CKR_USER_NOT_LOGGED_IN);
    EXPECT_EQ(card.calls, 0);
}

// Before the key's own login a buffer too short for the signature is a length query too: the
// length a query answers, the operation kept, nothing sent to the card; once logged in, the same
// operation signs. The same for C_SignFinal.
TEST(SignState, ShortBufferBeforeLoginAnswersTheLengthAndKeepsTheOperation) {
    FakeCard card;
    SignState single(CKM_SHA256_RSA_PKCS, {0x01}, 2048, {});
    SignState multi(CKM_SHA256_RSA_PKCS, {0x01}, 2048, {});
    // An assertion that stops the test, since the final calls below depend on this data having
    // been taken.
    ASSERT_EQ(multi.update(abc.data(), abc.size()).rv, CKR_OK);
    // The smallest nonempty buffer and the largest one that is still too short. Both rounds use
    // the same two states, so the second also shows that the first left them usable.
    for (const std::size_t size : {std::size_t{1}, std::size_t{255}}) {
        Bytes output(size);
        CK_ULONG length = output.size();
        auto outcome = single.sign(abc.data(), abc.size(), output.data(), &length, card.signer());
        EXPECT_EQ(outcome.rv, CKR_BUFFER_TOO_SMALL) << size;
        EXPECT_TRUE(outcome.keepsOperation);
        EXPECT_EQ(length, 256u);
        // Has to be set again because the call above raised it to 256; otherwise final would be
        // told of room that the buffer does not have.
        length = output.size();
        outcome = multi.final(output.data(), &length, card.signer());
        EXPECT_EQ(outcome.rv, CKR_BUFFER_TOO_SMALL) << size;
        EXPECT_TRUE(outcome.keepsOperation);
        EXPECT_EQ(length, 256u);
    }
    EXPECT_EQ(card.calls, 0);

    Bytes output(256);
    CK_ULONG length = output.size();
    single.setAuthenticated(true);
    EXPECT_EQ(single.sign(abc.data(), abc.size(), output.data(), &length, card.signer()).rv, CKR_OK);
    multi.setAuthenticated(true);
    EXPECT_EQ(multi.final(output.data(), &length, card.signer()).rv, CKR_OK);
    // One signature for each of the two operations, so the short buffers before the login left
    // nothing behind that was reused.
    EXPECT_EQ(card.calls, 2);
    EXPECT_EQ(card.lastValue, digest256);
}

TEST(SignState, LoginShortcutLastsOnlyAsLongAsTheLogin) {
    FakeCard card;
    auto token = std::make_shared<TokenState>();
    { auto commit = token->enterUserOnScopeSuccess(AuthenticationParameters(0x11, false, {})); }
    SignState state(CKM_SHA256_RSA_PKCS, {0x01}, 2048, {});
    // The state follows the token instead of copying its status: the login ends after this line,
    // and signing then fails. With setAuthenticated the permission would not depend on the token.
    state.authenticateByLogin(token);
    { auto commit = token->enterPublicOnScopeSuccess(); }
    Bytes output(256);
    CK_ULONG length = output.size();
    EXPECT_EQ(rvOf([&] { state.sign(abc.data(), abc.size(), output.data(), &length, card.signer()); }),
              CKR_USER_NOT_LOGGED_IN);
    EXPECT_EQ(card.calls, 0);
}

TEST(SignState, NullArguments) {
    FakeCard card;
    auto state = authenticatedState(CKM_SHA256_RSA_PKCS);
    Bytes output(256);
    EXPECT_EQ(state.sign(abc.data(), abc.size(), output.data(), nullptr, card.signer()).rv,
              CKR_ARGUMENTS_BAD);
    CK_ULONG length = output.size();
    // Null data comes with a nonzero length here, so the case does not settle what an empty
    // message does.
    EXPECT_EQ(state.sign(nullptr, 3, output.data(), &length, card.signer()).rv, CKR_ARGUMENTS_BAD);
    EXPECT_EQ(state.update(nullptr, 3).rv, CKR_ARGUMENTS_BAD);
    EXPECT_EQ(state.final(output.data(), nullptr, card.signer()).rv, CKR_ARGUMENTS_BAD);
    EXPECT_EQ(card.calls, 0);
}

// The digest must not depend on where the parts are split: "ab" and "c" sign the same value as
// "abc".
TEST(SignState, MultiPartSignsTheDigestOfAllParts) {
    FakeCard card;
    auto state = authenticatedState(CKM_SHA256_RSA_PKCS);
    const Bytes ab = bytesOf("ab");
    const Bytes c = bytesOf("c");
    EXPECT_EQ(state.update(ab.data(), ab.size()).rv, CKR_OK);
    EXPECT_EQ(state.update(c.data(), c.size()).rv, CKR_OK);
    CK_ULONG length = 0;
    // A query must leave the running hash untouched, because the two final calls below still need
    // it.
    auto outcome = state.final(nullptr, &length, card.signer());
    EXPECT_TRUE(outcome.keepsOperation);
    EXPECT_EQ(length, 256u);
    Bytes output(100);
    length = output.size();
    outcome = state.final(output.data(), &length, card.signer());
    EXPECT_EQ(outcome.rv, CKR_BUFFER_TOO_SMALL);
    EXPECT_EQ(length, 256u);
    output.resize(256);
    outcome = state.final(output.data(), &length, card.signer());
    EXPECT_EQ(outcome.rv, CKR_OK);
    EXPECT_FALSE(outcome.keepsOperation);
    // The call with the 100-byte buffer made the signature and the last one just delivered it, so
    // the card worked once.
    EXPECT_EQ(card.calls, 1);
    EXPECT_EQ(card.lastValue, digest256);
}

// Leaving out update is not an error; the hash is then taken over zero bytes.
TEST(SignState, FinalAloneSignsTheEmptyMessage) {
    FakeCard card;
    auto state = authenticatedState(CKM_ECDSA_SHA256);
    Bytes output(256);
    CK_ULONG length = output.size();
    EXPECT_EQ(state.final(output.data(), &length, card.signer()).rv, CKR_OK);
    EXPECT_EQ(card.lastValue, hashOf("SHA-256", {}));
}

// Once data has gone in by one way, the other is closed, whichever came first. Each block uses its
// own state because a refused mix would affect the next check.
TEST(SignState, MixingSingleAndMultiPartFails) {
    FakeCard card;
    Bytes output(256);
    CK_ULONG length = output.size();
    {
        auto state = authenticatedState(CKM_SHA256_RSA_PKCS);
        state.update(abc.data(), abc.size());
        EXPECT_EQ(state.sign(abc.data(), abc.size(), output.data(), &length, card.signer()).rv,
                  CKR_FUNCTION_FAILED);
    }
    {
        auto state = authenticatedState(CKM_SHA256_RSA_PKCS);
        // One byte is too short, so sign keeps the operation open as a single-part one; with
        // enough room it would have ended, and there would be nothing left to mix.
        output.resize(1);
        length = 1;
        state.sign(abc.data(), abc.size(), output.data(), &length, card.signer());
        EXPECT_EQ(state.update(abc.data(), abc.size()).rv, CKR_FUNCTION_FAILED);
        EXPECT_EQ(state.final(output.data(), &length, card.signer()).rv, CKR_FUNCTION_FAILED);
    }
}

TEST(SignState, SinglePartOnlyMechanisms) {
    // Hosts (pkcs11-tool's self-test) take CKR_FUNCTION_NOT_SUPPORTED as "single part only".
    auto rsa = authenticatedState(CKM_RSA_PKCS);
    // CKM_RSA_PKCS and CKM_ECDSA take input that is already hashed, so there is no running digest
    // to which parts could be added.
    EXPECT_EQ(rvOf([&] { rsa.update(abc.data(), abc.size()); }), CKR_FUNCTION_NOT_SUPPORTED);
    auto ecdsa = authenticatedState(CKM_ECDSA);
    EXPECT_EQ(rvOf([&] { ecdsa.update(abc.data(), abc.size()); }), CKR_FUNCTION_NOT_SUPPORTED);
    auto sha384 = authenticatedState(CKM_SHA384_RSA_PKCS);
    // A mechanism the module does not sign with must keep its own code, or a host would take it as
    // usable in a single part.
    EXPECT_EQ(rvOf([&] { sha384.update(abc.data(), abc.size()); }), CKR_MECHANISM_INVALID);
}

} // namespace signing_test
