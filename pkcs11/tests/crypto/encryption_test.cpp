// RSA encryption in software: padding names and OAEP parameter rules, input and output lengths,
// the raw block rules, and ciphertexts that the private key decrypts.

#include <cstring>
#include <string>
#include <vector>

#include <botan/pubkey.h>
#include <gtest/gtest.h>
#include <ostream>

#include "core/pkcsexception.h"
#include "pkcs11encryption/encryptionpadding.h"
#include "pkcs11encryption/encryptstate.h"
#include "testkeys.h"

namespace encryption_test {

using Bytes = std::vector<std::uint8_t>;

// Drives RSA encryption from the mechanism to the ciphertext: the padding tests map a CK_MECHANISM
// to a Botan padding name, and the others build an EncryptState from a test key and call encrypt,
// encryptPart or finish on it. Results are judged by return code, reported length and whether the
// operation stays open, and ciphertexts by decrypting them with the private key. Errors arrive in
// two forms, as a thrown PkcsException or as the rv of a returned outcome, so a test must pick the
// matching check. The table-driven suites name their cases so that a failure points to its row.
CK_RV rvOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const PkcsException& e) {
        // Other exception types pass through and fail the test, so a wrong kind of error cannot be
        // mistaken for a return code.
        return e.rv();
    }
    return CKR_OK;
}

// Label pointer and length are separate arguments because the cases combine them unevenly, such as
// a real pointer with length 0.
CK_RSA_PKCS_OAEP_PARAMS oaep(CK_MECHANISM_TYPE hash, CK_RSA_PKCS_MGF_TYPE mgf, CK_ULONG source,
                             CK_VOID_PTR label = nullptr, CK_ULONG labelLength = 0) {
    return CK_RSA_PKCS_OAEP_PARAMS{hash, mgf, source, label, labelLength};
}

// The OAEP parameters are held by value and the test body makes the pointer to them. The padding
// name is compared just when rv is CKR_OK, so refused cases leave it empty.
struct PaddingCase {
    const char* name;
    CK_MECHANISM_TYPE mechanism;
    std::optional<CK_RSA_PKCS_OAEP_PARAMS> parameters;
    // Independent of the real struct size, so that a case can claim one byte too few.
    CK_ULONG parameterLength;
    bool nullParameter;
    CK_RV rv;
    const char* padding;
};

// GoogleTest finds this by argument-dependent lookup; without it a failure would print the struct
// as raw bytes.
void PrintTo(const PaddingCase& c, std::ostream* out) {
    *out << c.name;
}

std::string paddingCaseName(const testing::TestParamInfo<PaddingCase>& info) {
    return info.param.name;
}

// Needs static storage and must not be const: its address goes into the case table as a
// CK_VOID_PTR and is used when the tests run.
char labelByte = 'L';

class EncryptionPadding : public testing::TestWithParam<PaddingCase> {};

TEST_P(EncryptionPadding, NameOrRefusal) {
    const auto& c = GetParam();
    // A local, writable copy is needed because the case is const and the mechanism takes a plain
    // pointer; it lives until the test ends, so the pointer stays valid.
    auto parameters = c.parameters.value_or(CK_RSA_PKCS_OAEP_PARAMS{});
    // The pointer can be null while the length still says the full size, which is what
    // OaepNullParameter relies on.
    CK_MECHANISM mechanism{c.mechanism, c.nullParameter || !c.parameters ? nullptr : &parameters,
                           c.parameterLength};
    std::string padding;
    EXPECT_EQ(rvOf([&] { padding = encryptionPaddingFor(mechanism); }), c.rv);
    if (c.rv == CKR_OK) {
        EXPECT_EQ(padding, c.padding);
    }
}

constexpr CK_ULONG oaepSize = sizeof(CK_RSA_PKCS_OAEP_PARAMS);

// The refused OAEP rows each change one thing from the accepted SHA-1 set. For the label the
// length decides, not the pointer: &labelByte with length 0 passes, with length 1 it is refused.
// CKM_RSA_X_509 gives the same name as CKM_RSA_PKCS, although the raw block tests further down
// expect the caller's own padding bytes to survive, so the name alone does not describe that path.
INSTANTIATE_TEST_SUITE_P(
    Mechanisms, EncryptionPadding,
    testing::Values(PaddingCase{"Pkcs1", CKM_RSA_PKCS, std::nullopt, 0, false, CKR_OK, "EME-PKCS1-v1_5"},
                    PaddingCase{"X509", CKM_RSA_X_509, std::nullopt, 0, false, CKR_OK, "EME-PKCS1-v1_5"},
                    PaddingCase{"OaepSourceZero", CKM_RSA_PKCS_OAEP, oaep(CKM_SHA_1, CKG_MGF1_SHA1, 0),
                                oaepSize, false, CKR_OK, "EME-OAEP(SHA-1)"},
                    PaddingCase{"OaepDataSpecifiedEmptyLabel", CKM_RSA_PKCS_OAEP,
                                oaep(CKM_SHA_1, CKG_MGF1_SHA1, CKZ_DATA_SPECIFIED), oaepSize, false, CKR_OK,
                                "EME-OAEP(SHA-1)"},
                    PaddingCase{"OaepDataSpecifiedEmptyLabelWithPointer", CKM_RSA_PKCS_OAEP,
                                oaep(CKM_SHA_1, CKG_MGF1_SHA1, CKZ_DATA_SPECIFIED, &labelByte, 0), oaepSize,
                                false, CKR_OK, "EME-OAEP(SHA-1)"},
                    PaddingCase{"OaepLabel", CKM_RSA_PKCS_OAEP,
                                oaep(CKM_SHA_1, CKG_MGF1_SHA1, CKZ_DATA_SPECIFIED, &labelByte, 1), oaepSize,
                                false, CKR_MECHANISM_PARAM_INVALID, ""},
                    PaddingCase{"OaepShortParameter", CKM_RSA_PKCS_OAEP, oaep(CKM_SHA_1, CKG_MGF1_SHA1, 0),
                                oaepSize - 1, false, CKR_MECHANISM_PARAM_INVALID, ""},
                    PaddingCase{"OaepNullParameter", CKM_RSA_PKCS_OAEP, oaep(CKM_SHA_1, CKG_MGF1_SHA1, 0),
                                oaepSize, true, CKR_MECHANISM_PARAM_INVALID, ""},
                    PaddingCase{"OaepMgfSha256", CKM_RSA_PKCS_OAEP, oaep(CKM_SHA_1, CKG_MGF1_SHA256, 0),
                                oaepSize, false, CKR_MECHANISM_PARAM_INVALID, ""},
                    PaddingCase{"OaepHashSha256", CKM_RSA_PKCS_OAEP, oaep(CKM_SHA256, CKG_MGF1_SHA1, 0),
                                oaepSize, false, CKR_MECHANISM_PARAM_INVALID, ""},
                    PaddingCase{"Pss", CKM_RSA_PKCS_PSS, std::nullopt, 0, false, CKR_MECHANISM_INVALID, ""},
                    PaddingCase{"Ecdsa", CKM_ECDSA, std::nullopt, 0, false, CKR_MECHANISM_INVALID, ""}),
    paddingCaseName);

// ---------------------------------------------------------------------------------------------

EncryptState stateFor(CK_MECHANISM_TYPE type) {
    // Key, mechanism and parameters are locals that end with this call, while the tests use the
    // state afterwards, so an EncryptState must not keep references to them.
    auto parameters = oaep(CKM_SHA_1, CKG_MGF1_SHA1, 0);
    CK_MECHANISM mechanism{type, type == CKM_RSA_PKCS_OAEP ? &parameters : nullptr,
                           type == CKM_RSA_PKCS_OAEP ? oaepSize : 0};
    auto key = testkeys::rsa2048Public();
    return makeEncryptState(key, mechanism);
}

// The padding name must match the one used to encrypt, since the decryptor throws when the padding
// does not decode. The result is copied out of Botan's secure vector so that it compares with
// Bytes.
Bytes decryptWithPrivateKey(const Bytes& ciphertext, const std::string& padding) {
    Botan::PK_Decryptor_EME decryptor(testkeys::rsa2048(), testkeys::rng(), padding);
    const auto plain = decryptor.decrypt(ciphertext);
    return {plain.begin(), plain.end()};
}

struct LengthCase {
    const char* name;
    CK_MECHANISM_TYPE mechanism;
    std::size_t longest;
};

void PrintTo(const LengthCase& c, std::ostream* out) {
    *out << c.name;
}

class EncryptionLengths : public testing::TestWithParam<LengthCase> {};

TEST_P(EncryptionLengths, LongestInputAcceptedOneMoreRefused) {
    const auto& c = GetParam();
    const auto state = stateFor(c.mechanism);
    EXPECT_EQ(state.maximumInputLength(), c.longest);

    Bytes input(c.longest, 0x41);
    Bytes output(256);
    // In and out value: the buffer's capacity before the call, the ciphertext length after it.
    CK_ULONG length = output.size();
    auto outcome = state.encryptPart(input.data(), input.size(), output.data(), &length);
    EXPECT_EQ(outcome.rv, CKR_OK);
    // A finished single-part encryption ends the operation, so the caller has to drop it.
    EXPECT_FALSE(outcome.keepsOperation);
    EXPECT_EQ(length, 256u);

    input.push_back(0x41);
    length = 10; // too small as well: the input is checked first
    outcome = state.encryptPart(input.data(), input.size(), output.data(), &length);
    // If the buffer were checked first, the answer would be CKR_BUFFER_TOO_SMALL with the
    // operation kept, and the caller would retry with data that can never fit.
    EXPECT_EQ(outcome.rv, CKR_DATA_LEN_RANGE);
    EXPECT_FALSE(outcome.keepsOperation);
}

// The limits follow from the 256-byte modulus: PKCS#1 v1.5 needs 11 bytes, so 256 - 11 = 245, and
// OAEP needs two SHA-1 digests and two bytes, so 256 - 2 * 20 - 2 = 214.
INSTANTIATE_TEST_SUITE_P(Rsa2048, EncryptionLengths,
                         testing::Values(LengthCase{"Pkcs1", CKM_RSA_PKCS, 245},
                                         LengthCase{"Oaep", CKM_RSA_PKCS_OAEP, 214}),
                         [](const auto& info) { return std::string(info.param.name); });

// Takes one state through the usual sequence of a host: ask for the length, try a buffer that is
// one byte short, then encrypt. None of the earlier calls may use up the operation.
TEST(Encryption, LengthQueryAndShortBufferReportTheLengthAndKeepTheOperation) {
    const auto state = stateFor(CKM_RSA_PKCS);
    const Bytes input{1, 2, 3};
    CK_ULONG length = 0;
    auto outcome = state.encryptPart(input.data(), input.size(), nullptr, &length);
    EXPECT_EQ(outcome.rv, CKR_OK);
    EXPECT_TRUE(outcome.keepsOperation);
    EXPECT_EQ(length, 256u);

    // Three input bytes still need 256 output bytes, because the output length depends on the
    // modulus and not on the data.
    Bytes output(255);
    length = output.size();
    outcome = state.encryptPart(input.data(), input.size(), output.data(), &length);
    EXPECT_EQ(outcome.rv, CKR_BUFFER_TOO_SMALL);
    EXPECT_TRUE(outcome.keepsOperation);
    EXPECT_EQ(length, 256u);

    output.resize(256);
    // The length is not set again: the refused call left 256 in it, which is the new capacity.
    outcome = state.encryptPart(input.data(), input.size(), output.data(), &length);
    EXPECT_EQ(outcome.rv, CKR_OK);
    // The padding is random, so the ciphertext cannot be compared with a fixed value and is
    // checked by decrypting it.
    EXPECT_EQ(decryptWithPrivateKey(output, "EME-PKCS1-v1_5"), input);
}

TEST(Encryption, OaepCiphertextDecryptsWithSha1Oaep) {
    const auto state = stateFor(CKM_RSA_PKCS_OAEP);
    const Bytes input{'s', 'e', 'c', 'r', 'e', 't'};
    EXPECT_EQ(decryptWithPrivateKey(state.encrypt(input), "EME-OAEP(SHA-1)"), input);
}

// These refusals are returned in the outcome rather than thrown, so rvOf is not used. The null
// input comes with length 5, so the case does not settle what an empty input does.
TEST(Encryption, NullArgumentsAreRefused) {
    const auto state = stateFor(CKM_RSA_PKCS);
    Bytes output(256);
    CK_ULONG length = output.size();
    EXPECT_EQ(state.encryptPart(nullptr, 5, output.data(), &length).rv, CKR_ARGUMENTS_BAD);
    const Bytes input{1};
    EXPECT_EQ(state.encryptPart(input.data(), input.size(), output.data(), nullptr).rv, CKR_ARGUMENTS_BAD);
    EXPECT_EQ(state.finish(output.data(), nullptr).rv, CKR_ARGUMENTS_BAD);
}

// Encryption here has no buffered data, yet finish answers a query with 256 and refuses a buffer
// of 100 bytes. Once the buffer is large enough it reports 0 bytes written and ends the operation.
TEST(Encryption, FinalHasNothingPendingButKeepsTheLengthRules) {
    const auto state = stateFor(CKM_RSA_PKCS);
    CK_ULONG length = 0;
    auto outcome = state.finish(nullptr, &length);
    EXPECT_EQ(outcome.rv, CKR_OK);
    EXPECT_TRUE(outcome.keepsOperation);
    EXPECT_EQ(length, 256u);
    Bytes output(256);
    length = 100;
    outcome = state.finish(output.data(), &length);
    EXPECT_EQ(outcome.rv, CKR_BUFFER_TOO_SMALL);
    EXPECT_EQ(length, 256u);
    length = 256;
    outcome = state.finish(output.data(), &length);
    EXPECT_EQ(outcome.rv, CKR_OK);
    EXPECT_FALSE(outcome.keepsOperation);
    EXPECT_EQ(length, 0u);
}

TEST(Encryption, NonRsaKeyIsAnInternalError) {
    auto key = testkeys::ecP256Public();
    CK_MECHANISM mechanism{CKM_RSA_PKCS, nullptr, 0};
    // Accepts an exception of whatever type, unlike rvOf, which would translate just a
    // PkcsException.
    EXPECT_ANY_THROW(makeEncryptState(key, mechanism));
}

// ---------------------------------------------------------------------------------------------
// CKM_RSA_X_509

Bytes type2Block(std::size_t k, std::size_t paddingLength, std::uint8_t fill = 0x55) {
    // Lays out 00 02, the padding, a 00 separator and then the data. With k = 256 and 8 padding
    // bytes the head takes 2 + 8 + 1 = 11 bytes and 245 data bytes follow. Padding and default
    // fill are nonzero, so the separator is the first zero after the 02.
    Bytes block{0x00, 0x02};
    block.insert(block.end(), paddingLength, 0x7F);
    block.push_back(0x00);
    // This would cut the block if k were below paddingLength + 3, so callers must keep k larger.
    block.resize(k, fill);
    return block;
}

struct RawCase {
    const char* name;
    Bytes input;
    CK_RV rv;
};

void PrintTo(const RawCase& c, std::ostream* out) {
    *out << c.name;
}

class RawEncryption : public testing::TestWithParam<RawCase> {};

TEST_P(RawEncryption, BlockRules) {
    const auto& c = GetParam();
    const auto state = stateFor(CKM_RSA_X_509);
    Bytes output(256);
    CK_ULONG length = output.size();
    Bytes input = c.input;
    // A bad block may be refused by a returned outcome or by an exception; both are folded into
    // one Outcome so that the table needs a single expected code.
    const auto outcome = [&] {
        try {
            return state.encryptPart(input.data(), input.size(), output.data(), &length);
        } catch (const PkcsException& e) {
            return EncryptState::Outcome{e.rv(), false};
        }
    }();
    EXPECT_EQ(outcome.rv, c.rv);
    if (c.rv == CKR_OK) {
        EXPECT_EQ(length, 256u);
        Botan::PK_Decryptor_EME raw(testkeys::rsa2048(), testkeys::rng(), "Raw");
        // The comparison skips just one byte, because the second byte of an accepted block is 0x02
        // and survives.
        const auto plain = raw.decrypt(output);
        // The raw decryption drops leading zero bytes.
        EXPECT_EQ(Bytes(plain.begin(), plain.end()), Bytes(input.begin() + 1, input.end()));
    }
}

// An empty padding string is accepted just as eight bytes are. The two wrong lengths differ in
// their code: 255 bytes is invalid data, while 257 bytes is a length error.
INSTANTIATE_TEST_SUITE_P(Blocks, RawEncryption,
                         testing::Values(RawCase{"EmptyPaddingString", type2Block(256, 0), CKR_OK},
                                         RawCase{"EightPaddingBytes", type2Block(256, 8), CKR_OK},
                                         RawCase{"BlockType1",
                                                 [] {
                                                     auto b = type2Block(256, 8);
                                                     b[1] = 0x01;
                                                     return b;
                                                 }(),
                                                 CKR_DATA_INVALID},
                                         RawCase{"NoZeroSeparator",
                                                 [] {
                                                     // The filler is nonzero, so no separator can be
                                                     // found after the 02.
                                                     Bytes b(256, 0x33);
                                                     b[0] = 0x00;
                                                     b[1] = 0x02;
                                                     return b;
                                                 }(),
                                                 CKR_DATA_INVALID},
                                         RawCase{"OneByteShort", type2Block(255, 8), CKR_DATA_INVALID},
                                         RawCase{"OneByteLong", type2Block(257, 8), CKR_DATA_LEN_RANGE}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(RawEncryption, ShortResultIsPaddedToTheModulusLength) {
    // Encrypting with e = 1 leaves the block as it is, so its leading zero byte must stay.
    const Botan::BigInt n = testkeys::rsa2048().get_n();
    // With exponent 1 the result is the block modulo n, and the block is smaller than n because
    // its first byte is zero.
    std::unique_ptr<Botan::Public_Key> key = std::make_unique<Botan::RSA_PublicKey>(n, Botan::BigInt(1));
    CK_MECHANISM mechanism{CKM_RSA_X_509, nullptr, 0};
    const auto state = makeEncryptState(key, mechanism);
    const auto block = type2Block(256, 8);
    // As a bare number the result would take 255 bytes; equality with the 256-byte block shows
    // that the leading zero was put back.
    EXPECT_EQ(state.encrypt(block), block);
}

} // namespace encryption_test
