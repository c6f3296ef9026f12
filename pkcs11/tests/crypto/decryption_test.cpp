// Decryption state: algorithm references, the length rules of the data calls, card refusals,
// the rebuilt block of CKM_RSA_X_509 and the login that a decryption needs at every call.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/apduresponseexception.h"
#include "core/internalexception.h"
#include "core/pkcsexception.h"
#include "pkcs11encryption/decryptstate.h"
#include "testkeys.h"

namespace decryption_test {

using Bytes = std::vector<std::uint8_t>;

// Modulus length in bytes of a 2048-bit RSA key. A cryptogram and a rebuilt raw block are both
// exactly this long.
constexpr std::size_t k = 256;

// Stands in for the card: it ignores the cryptogram, gives back the fixed message and records what
// it was asked.
struct FakeCard {
    Bytes message{'h', 'e', 'l', 'l', 'o'};
    std::optional<std::uint16_t> refusal;
    int calls = 0;
    std::uint8_t lastAlgorithm = 0;
    Bytes lastKey;

    DecryptState::Decipher decipher() {
        // The lambda holds a pointer to this FakeCard, so the card has to outlive each
        // DecryptState made from it and stay where it is. The tests declare it first for that
        // reason.
        return [this](std::uint8_t algorithm, const Bytes& key, const Bytes&) {
            // Counted before the refusal is thrown, so calls includes refused ones and 0 means
            // that the card was not reached at all.
            ++calls;
            lastAlgorithm = algorithm;
            lastKey = key;
            if (refusal) {
                throw ApduResponseException(SourceLocation("card", 1), *refusal, "PSO DECIPHER failed.");
            }
            return message;
        };
    }
};

// The mechanism carries only a pointer to these parameters. At namespace scope they remain valid
// after mechanismOf has returned.
CK_RSA_PKCS_OAEP_PARAMS sha1Oaep{CKM_SHA_1, CKG_MGF1_SHA1, CKZ_DATA_SPECIFIED, nullptr, 0};

CK_MECHANISM mechanismOf(CK_MECHANISM_TYPE type) {
    if (type == CKM_RSA_PKCS_OAEP) {
        return {type, &sha1Oaep, sizeof sha1Oaep};
    }
    return {type, nullptr, 0};
}

// The login takes effect when the guard leaves its inner braces, so the token is already in the
// user state when it is returned.
std::shared_ptr<TokenState> userToken() {
    auto token = std::make_shared<TokenState>();
    { auto commit = token->enterUserOnScopeSuccess(AuthenticationParameters(0x11, false, {0x3F, 0x00})); }
    return token;
}

// The raw mechanism shares 0x1A with PKCS #1 v1.5: the card strips the padding in both cases, and
// the block is rebuilt afterwards for CKM_RSA_X_509. The null token leaves the login out of this
// test.
TEST(Decryption, AlgorithmReferenceByMechanism) {
    FakeCard card;
    EXPECT_EQ(
        DecryptState(mechanismOf(CKM_RSA_PKCS), card.decipher(), {0x01}, k, nullptr).algorithmReference(),
        0x1A);
    EXPECT_EQ(
        DecryptState(mechanismOf(CKM_RSA_X_509), card.decipher(), {0x01}, k, nullptr).algorithmReference(),
        0x1A);
    EXPECT_EQ(DecryptState(mechanismOf(CKM_RSA_PKCS_OAEP), card.decipher(), {0x01}, k, nullptr)
                  .algorithmReference(),
              0x2A);
}

TEST(Decryption, RefusedMechanismsAndParametersAndEmptyKeyReference) {
    FakeCard card;
    auto rvOf = [&](const CK_MECHANISM& mechanism, Bytes key) -> CK_RV {
        try {
            DecryptState(mechanism, card.decipher(), std::move(key), k, nullptr);
        } catch (const PkcsException& e) {
            return e.rv();
        } catch (const InternalException&) {
            // This code is the helper's own mapping. DecryptState throws an InternalException for
            // the empty key reference, and CKR_GENERAL_ERROR below only stands for that.
            return CKR_GENERAL_ERROR;
        }
        return CKR_OK;
    };
    EXPECT_EQ(rvOf(mechanismOf(CKM_SHA256_RSA_PKCS), {0x01}), CKR_MECHANISM_INVALID);
    char label = 'x';
    // Equal to the accepted parameters except for the one-byte label, so the label alone causes
    // the refusal.
    CK_RSA_PKCS_OAEP_PARAMS labelled{CKM_SHA_1, CKG_MGF1_SHA1, CKZ_DATA_SPECIFIED, &label, 1};
    EXPECT_EQ(rvOf({CKM_RSA_PKCS_OAEP, &labelled, sizeof labelled}, {0x01}), CKR_MECHANISM_PARAM_INVALID);
    EXPECT_EQ(rvOf(mechanismOf(CKM_RSA_PKCS), {}), CKR_GENERAL_ERROR);
    EXPECT_EQ(card.calls, 0);
}

TEST(Decryption, LengthQueryAndShortBufferReportTheLengthWithoutTheCard) {
    FakeCard card;
    const DecryptState state(mechanismOf(CKM_RSA_PKCS), card.decipher(), {0x01}, k, nullptr);
    const Bytes cryptogram(k, 0x42);
    CK_ULONG length = 0;
    // A null output asks for the length. The answer is the upper bound of 256, not the 5 bytes of
    // the message, since the real length is known only after the card has decrypted.
    auto outcome = state.decryptPart(cryptogram.data(), cryptogram.size(), nullptr, &length, true);
    EXPECT_EQ(outcome.rv, CKR_OK);
    EXPECT_TRUE(outcome.keepsOperation);
    EXPECT_EQ(length, k);

    Bytes output(k - 1);
    length = output.size();
    outcome = state.decryptPart(cryptogram.data(), cryptogram.size(), output.data(), &length, true);
    EXPECT_EQ(outcome.rv, CKR_BUFFER_TOO_SMALL);
    // The operation survives, so the application can call again with a larger buffer.
    EXPECT_TRUE(outcome.keepsOperation);
    EXPECT_EQ(length, k);
    EXPECT_EQ(card.calls, 0);

    output.resize(k);
    // length still holds the 256 reported by the refused call, which now matches the enlarged
    // buffer. On success it is overwritten with the real length, 5.
    outcome = state.decryptPart(cryptogram.data(), cryptogram.size(), output.data(), &length, true);
    EXPECT_EQ(outcome.rv, CKR_OK);
    EXPECT_FALSE(outcome.keepsOperation);
    EXPECT_EQ(Bytes(output.begin(), output.begin() + static_cast<std::ptrdiff_t>(length)), card.message);
    EXPECT_EQ(card.calls, 1);
}

// Unlike a short output buffer, a cryptogram of 255 bytes ends the operation: calling again with
// more room would not help.
TEST(Decryption, WrongCryptogramLengthAndNullArgumentsEndTheCall) {
    FakeCard card;
    const DecryptState state(mechanismOf(CKM_RSA_PKCS), card.decipher(), {0x01}, k, nullptr);
    Bytes output(k);
    CK_ULONG length = k;
    const Bytes shortCryptogram(k - 1, 0x42);
    auto outcome =
        state.decryptPart(shortCryptogram.data(), shortCryptogram.size(), output.data(), &length, true);
    EXPECT_EQ(outcome.rv, CKR_ENCRYPTED_DATA_LEN_RANGE);
    EXPECT_FALSE(outcome.keepsOperation);
    EXPECT_EQ(state.decryptPart(nullptr, k, output.data(), &length, true).rv, CKR_ARGUMENTS_BAD);
    const Bytes cryptogram(k, 0x42);
    EXPECT_EQ(state.decryptPart(cryptogram.data(), k, output.data(), nullptr, true).rv, CKR_ARGUMENTS_BAD);
    EXPECT_EQ(card.calls, 0);
}

// Only 0x6A80, the ISO 7816 status for wrong data, is translated. Others, such as 0x6982 for a
// missing security condition, keep their status word by passing on as ApduResponseException.
TEST(Decryption, WrongDataFromTheCardIsDataInvalidOtherRefusalsPassOn) {
    FakeCard card;
    const DecryptState state(mechanismOf(CKM_RSA_PKCS), card.decipher(), {0x01}, k, nullptr);
    const Bytes cryptogram(k, 0x42);
    card.refusal = 0x6A80;
    try {
        state.decrypt(cryptogram);
        ADD_FAILURE() << "no exception";
    } catch (const PkcsException& e) {
        EXPECT_EQ(e.rv(), CKR_DATA_INVALID);
    }
    card.refusal = 0x6982;
    EXPECT_THROW(state.decrypt(cryptogram), ApduResponseException);
}

// The login is checked at each call and not just when the state is made: the same state works once
// and is refused after the logout, before the card is reached, so calls stays at 1.
TEST(Decryption, LogoutElsewhereEndsWhatTheLoginAllowed) {
    FakeCard card;
    auto token = userToken();
    const DecryptState state(mechanismOf(CKM_RSA_PKCS), card.decipher(), {0x01}, k, token);
    const Bytes cryptogram(k, 0x42);
    Bytes output(k);
    CK_ULONG length = k;
    EXPECT_EQ(state.decryptPart(cryptogram.data(), k, output.data(), &length, true).rv, CKR_OK);
    { auto commit = token->enterPublicOnScopeSuccess(); }
    // The first call left 5 here. Without the reset, the buffer would count as too small and could
    // hide the login error.
    length = k;
    const auto outcome = state.decryptPart(cryptogram.data(), k, output.data(), &length, true);
    EXPECT_EQ(outcome.rv, CKR_USER_NOT_LOGGED_IN);
    EXPECT_FALSE(outcome.keepsOperation);
    EXPECT_EQ(card.calls, 1);
}

TEST(Decryption, RawMechanismRebuildsAType2Block) {
    FakeCard card;
    const DecryptState state(mechanismOf(CKM_RSA_X_509), card.decipher(), {0x01}, k, nullptr);
    const Bytes cryptogram(k, 0x42);
    const auto first = state.decrypt(cryptogram);
    const auto second = state.decrypt(cryptogram);
    for (const auto& block : {first, second}) {
        ASSERT_EQ(block.size(), k);
        EXPECT_EQ(block[0], 0x00);
        EXPECT_EQ(block[1], 0x02);
        // For the 5-byte message this is 256 - 5 - 1 = 250: filler in 2 to 249, the zero at 250
        // and the message from 251 to 255.
        const std::size_t separator = k - card.message.size() - 1;
        for (std::size_t i = 2; i < separator; ++i) {
            // A zero among the filler would be taken for the separator, and the message would seem
            // to begin too early.
            EXPECT_NE(block[i], 0x00) << i;
        }
        EXPECT_EQ(block[separator], 0x00);
        EXPECT_EQ(Bytes(block.begin() + static_cast<std::ptrdiff_t>(separator) + 1, block.end()),
                  card.message);
    }
    // The filler is drawn anew for each call, so equal cryptograms give different blocks. Callers
    // cannot compare raw results byte by byte.
    EXPECT_NE(first, second);
}

// 253 bytes fill the block exactly: 0x00, 0x02 and the separator take the other three, and no
// filler is left. With 254 bytes the block would need 257, so the function throws instead of
// cutting the message.
TEST(Decryption, Type2BlockEdges) {
    const Bytes fits(k - 3, 0x77);
    const auto block = pkcs1Type2Block(fits, k, testkeys::rng());
    EXPECT_EQ(Bytes(block.begin(), block.begin() + 3), (Bytes{0x00, 0x02, 0x00}));
    EXPECT_THROW(pkcs1Type2Block(Bytes(k - 2, 0x77), k, testkeys::rng()), InternalException);
}

} // namespace decryption_test
