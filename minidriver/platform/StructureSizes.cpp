// The Windows layouts of the structures the host and the minidriver exchange, for the bitness
// being built: x86 (ILP32, 4-byte pointers) or x64 (LLP64 on Windows, LP64 here; the members are
// DWORD-sized or pointer-sized, so both give the same layout).
#include "CardMod.h"

#include <cstddef>

namespace {

constexpr bool kX64 = sizeof(void*) == 8;
static_assert(sizeof(void*) == 4 || sizeof(void*) == 8);

static_assert(sizeof(CARD_CAPABILITIES) == 12);
static_assert(sizeof(CARD_FILE_INFO) == 12);
static_assert(sizeof(CARD_FREE_SPACE_INFO) == 16);
static_assert(sizeof(CARD_KEY_SIZES) == 20);
static_assert(sizeof(BCRYPT_ECCKEY_BLOB) == 8);

static_assert(sizeof(CARD_SIGNING_INFO) == (kX64 ? 72 : 44));
static_assert(offsetof(CARD_SIGNING_INFO, pbData) == (kX64 ? 24 : 20));
static_assert(offsetof(CARD_SIGNING_INFO, dwPaddingType) == (kX64 ? 64 : 40));
static_assert(sizeof(CARD_RSA_DECRYPT_INFO) == (kX64 ? 48 : 28));
static_assert(offsetof(CARD_RSA_DECRYPT_INFO, pbData) == (kX64 ? 16 : 12));
static_assert(sizeof(CARD_DH_AGREEMENT_INFO) == (kX64 ? 40 : 32));
static_assert(offsetof(CARD_DH_AGREEMENT_INFO, bSecretAgreementIndex) == (kX64 ? 36 : 28));
static_assert(sizeof(CARD_DERIVE_KEY) == (kX64 ? 72 : 40));
static_assert(offsetof(CARD_DERIVE_KEY, pParameterList) == (kX64 ? 24 : 16));
static_assert(sizeof(BCRYPT_PKCS1_PADDING_INFO) == sizeof(void*));
static_assert(sizeof(BCRYPT_PSS_PADDING_INFO) == (kX64 ? 16 : 8));
static_assert(sizeof(NCryptBuffer) == (kX64 ? 16 : 12));
static_assert(sizeof(NCryptBufferDesc) == (kX64 ? 16 : 12));

} // namespace
