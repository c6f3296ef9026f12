// Hostile card answers through the minidriver's whole card path: the WinSCard calls reach a
// stand-in that answers each command with the next answer of the fuzz input, and the harness
// drives CardAcquireContext, the file reads, card properties, PIN verification, signing,
// decryption or key agreement, and CardDeleteContext through the function table as a host does.
//
// Input: one byte that picks the card's ATR among the known ones, then the card's answers, each
// as a 2-byte big-endian length and that many bytes (the data and the status word). When the
// answers run out, the card is gone (SCARD_W_REMOVED_CARD).
#include "CardContext.h"
#include "platform/CardMod.h"
#include "platform/WinScard.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <vector>

namespace {

// The first input byte modulo the table's size picks the entry: with five entries, byte 7 picks
// the third. Adding or reordering entries changes the card that existing inputs select.
const std::vector<std::vector<BYTE>> kAtrs = {
    {0x3b, 0x7f, 0x96, 0x00, 0x00, 0x80, 0x31, 0xb8, 0x65, 0xb0,
     0x85, 0x04, 0x02, 0x1b, 0x12, 0x00, 0xf6, 0x82, 0x90, 0x00},
    {0x3b, 0x7f, 0x96, 0x00, 0x00, 0x80, 0x31, 0xb8, 0x65, 0xb0,
     0x85, 0x05, 0x00, 0x11, 0x12, 0x24, 0x60, 0x82, 0x90, 0x00},
    {0x3b, 0x7f, 0x96, 0x00, 0x00, 0x80, 0x31, 0xb8, 0x65, 0xb0,
     0x85, 0x03, 0x00, 0xef, 0x12, 0x00, 0xf6, 0x82, 0x90, 0x00},
    {0x3b, 0xdd, 0x96, 0x00, 0x80, 0x31, 0xfe, 0x45, 0x00, 0x31, 0xb8,
     0x64, 0x04, 0x29, 0xec, 0xc1, 0x73, 0x94, 0x01, 0x80, 0x82, 0x48},
    {0x3b, 0xdf, 0x96, 0x00, 0x80, 0x31, 0xfe, 0x45, 0x00, 0x31, 0xb8, 0x64,
     0x04, 0x29, 0xec, 0xc1, 0x73, 0x94, 0x01, 0x80, 0x82, 0x90, 0x00},
};

// The card: the answers still to give.
const std::uint8_t* answers = nullptr;
// Counts the bytes from answers to the end of the input. Both variables must move together, and
// each run sets them anew.
std::size_t answersLeft = 0;
bool verbose = false;

// With VELMORA_FUZZ_CONSOLE set: the status of each step on standard error.
DWORD Step(const char* name, DWORD status) {
    if (verbose) {
        std::fprintf(stderr, "%s 0x%08x (%zu answer bytes left)\n", name, status, answersLeft);
    }
    // The status passes through unchanged, so a call can be wrapped inside a condition.
    return status;
}

// Blocks are zeroed, and a request for 0 bytes still allocates one, so a null result means that
// memory ran out.
LPVOID HostAlloc(SIZE_T size) {
    return std::calloc(1, size == 0 ? 1 : size);
}
// Works on blocks from HostAlloc because both use the C heap; bytes gained by growing are not
// zeroed.
LPVOID HostReAlloc(LPVOID p, SIZE_T size) {
    return std::realloc(p, size);
}
void HostFree(LPVOID p) {
    std::free(p);
}

// Signs a fixed hash with container 0. An elliptic-curve key above 256 bits gets 48 bytes and
// SHA384, anything else 32 bytes and SHA256; a 2048-bit RSA key thus signs a SHA256 hash with PKCS
// #1 padding.
void Sign(CARD_DATA& data, bool ellipticCurve, WORD keyBits) {
    std::vector<BYTE> hash(keyBits > 256 && ellipticCurve ? 48 : 32, 0x5A);
    const std::u16string algorithm = hash.size() == 48 ? u"SHA384" : u"SHA256";
    // Holds only a pointer into algorithm, so that string must live until the signing call
    // returns.
    BCRYPT_PKCS1_PADDING_INFO padding{algorithm.c_str()};
    CARD_SIGNING_INFO info{};
    info.dwVersion = 2;
    info.bContainerIndex = 0;
    info.pbData = hash.data();
    info.cbData = static_cast<DWORD>(hash.size());
    if (ellipticCurve) {
        info.dwKeySpec = keyBits > 256 ? AT_ECDSA_P384 : AT_ECDSA_P256;
    } else {
        info.dwKeySpec = AT_KEYEXCHANGE;
        // Announces that pPaddingInfo and dwPaddingType are filled; the elliptic-curve branch
        // leaves them zero.
        info.dwSigningFlags = CARD_PADDING_INFO_PRESENT;
        info.dwPaddingType = CARD_PADDING_PKCS1;
        info.pPaddingInfo = &padding;
    }
    if (Step("sign", data.pfnCardSignData(&data, &info)) == 0) {
        // The signature buffer is handed over to the host, which frees it only after a successful
        // call.
        data.pfnCspFree(info.pbSignedData);
    }
}

void Decrypt(CARD_DATA& data, WORD keyBits) {
    // A cryptogram is as long as the modulus, so 2048 bits give 256 bytes. The minimum of 1 keeps
    // the buffer non-empty when keyBits is 0.
    std::vector<BYTE> cryptogram(std::max<std::size_t>(keyBits / 8, 1), 0x33);
    CARD_RSA_DECRYPT_INFO info{2,
                               0,
                               AT_KEYEXCHANGE,
                               cryptogram.data(),
                               static_cast<DWORD>(cryptogram.size()),
                               nullptr,
                               CARD_PADDING_PKCS1};
    Step("decrypt", data.pfnCardRSADecrypt(&data, &info));
}

// Runs a whole key agreement: construct it with a made-up public key, derive a key from the
// secret, then destroy it by the index that the first step returned.
void Agree(CARD_DATA& data, WORD keyBits) {
    const ULONG coordinate = keyBits > 256 ? 48 : 32;
    const ULONG magic = coordinate == 48 ? BCRYPT_ECDH_PUBLIC_P384_MAGIC : BCRYPT_ECDH_PUBLIC_P256_MAGIC;
    // The blob is an 8-byte header (magic, coordinate length) followed by X and Y: 72 bytes for
    // 32-byte coordinates, 104 for 48-byte ones.
    std::vector<BYTE> blob(8 + 2 * coordinate, 0x11);
    std::memcpy(blob.data(), &magic, 4);
    std::memcpy(blob.data() + 4, &coordinate, 4);
    CARD_DH_AGREEMENT_INFO agreement{};
    agreement.dwVersion = 2;
    agreement.dwPublicKey = static_cast<DWORD>(blob.size());
    agreement.pbPublicKey = blob.data();
    if (Step("agreement", data.pfnCardConstructDHAgreement(&data, &agreement)) != 0) {
        // Without an agreement there is no index to derive from or to destroy.
        return;
    }
    std::u16string hashName = u"SHA256";
    // The size is in bytes and includes the terminating zero: (6 + 1) * 2 = 14 for SHA256.
    NCryptBuffer buffer{static_cast<ULONG>((hashName.size() + 1) * sizeof(char16_t)), KDF_HASH_ALGORITHM,
                        hashName.data()};
    NCryptBufferDesc list{0, 1, &buffer};
    CARD_DERIVE_KEY derive{};
    derive.dwVersion = 2;
    derive.pwszKDF = u"HASH";
    derive.bSecretAgreementIndex = agreement.bSecretAgreementIndex;
    derive.pParameterList = &list;
    if (Step("derive", data.pfnCardDeriveKey(&data, &derive)) == 0) {
        data.pfnCspFree(derive.pbDerivedKey);
    }
    // Runs whether or not the derivation succeeded, since the agreement exists either way.
    data.pfnCardDestroyDHAgreement(&data, agreement.bSecretAgreementIndex, 0);
}

// A failed read is ignored, so the run goes on to the later card functions with the answers that
// remain.
void ReadFile(CARD_DATA& data, const char* directory, const char* file) {
    PBYTE bytes = nullptr;
    DWORD size = 0;
    if (data.pfnCardReadFile(&data, directory, file, 0, &bytes, &size) == 0) {
        data.pfnCspFree(bytes);
    }
}

} // namespace

// The WinSCard calls of the minidriver, answered from the fuzz input.
LONG SCardStatusW(SCARDHANDLE, LPWSTR, DWORD*, DWORD*, DWORD* pdwProtocol, BYTE*, DWORD*) {
    // Only the protocol is reported; the other outputs stay as the caller left them.
    if (pdwProtocol != nullptr) {
        *pdwProtocol = SCARD_PROTOCOL_T1;
    }
    return 0;
}

LONG SCardTransmit(SCARDHANDLE, const SCARD_IO_REQUEST*, const BYTE*, DWORD, SCARD_IO_REQUEST*,
                   BYTE* pbRecvBuffer, DWORD* pcbRecvLength) {
    // Too few bytes for a length field. Dropping a single leftover byte makes later calls report
    // the removed card as well.
    if (answersLeft < 2) {
        answersLeft = 0;
        return static_cast<LONG>(0x80100069); // SCARD_W_REMOVED_CARD
    }
    // Input 00 02 90 00 is one answer of two bytes, the status word 9000h.
    std::size_t length = (static_cast<std::size_t>(answers[0]) << 8) | answers[1];
    answers += 2;
    answersLeft -= 2;
    // A length beyond the end of the input is cut to what remains, so a truncated last answer is
    // still delivered.
    length = std::min(length, answersLeft);
    const std::uint8_t* answer = answers;
    // The answer is consumed before the buffer check, so one that is too long is skipped and the
    // next command gets the one after it.
    answers += length;
    answersLeft -= length;
    // On entry *pcbRecvLength is the capacity of the caller's buffer; on success it becomes the
    // answer's length.
    if (length > *pcbRecvLength) {
        return static_cast<LONG>(0x80100008); // SCARD_E_INSUFFICIENT_BUFFER, as pcsc-lite answers
    }
    std::copy(answer, answer + length, pbRecvBuffer);
    *pcbRecvLength = static_cast<DWORD>(length);
    return 0;
}

LONG SCardBeginTransaction(SCARDHANDLE) {
    return 0;
}
LONG SCardEndTransaction(SCARDHANDLE, DWORD) {
    return 0;
}
LONG SCardEstablishContext(DWORD, const void*, const void*, SCARDCONTEXT* phContext) {
    *phContext = 1;
    return 0;
}
LONG SCardReleaseContext(SCARDCONTEXT) {
    return 0;
}
// No reader is listed, and SCardConnectW finds no card, so commands can only use the handle that
// the harness puts in CARD_DATA.
LONG SCardListReadersW(SCARDCONTEXT, LPCWSTR, LPWSTR, DWORD*) {
    return static_cast<LONG>(0x8010002E); // SCARD_E_NO_READERS_AVAILABLE
}
LONG SCardConnectW(SCARDCONTEXT, LPCWSTR, DWORD, DWORD, SCARDHANDLE*, DWORD*) {
    return static_cast<LONG>(0x8010000C); // SCARD_E_NO_SMARTCARD
}
LONG SCardDisconnect(SCARDHANDLE, DWORD) {
    return 0;
}
LONG SCardGetStatusChangeW(SCARDCONTEXT, DWORD, SCARD_READERSTATEW*, DWORD) {
    return static_cast<LONG>(0x8010000A); // SCARD_E_TIMEOUT
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // No registry (so no pairing service is contacted) and no log folder; console lines dropped
    // unless VELMORA_FUZZ_CONSOLE is set (to follow a seed through the card functions).
    setenv("VELMORA_MINIDRIVER_ROOT", "/nonexistent/velmora-minidriver-fuzz", 1);
    verbose = std::getenv("VELMORA_FUZZ_CONSOLE") != nullptr;
    if (!verbose) {
        // With badbit set, insertions into std::cout write nothing until the state is cleared.
        std::cout.setstate(std::ios::badbit);
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* input, std::size_t size) {
    if (size < 1) {
        return 0;
    }
    // A copy for each run, because pbAtr is a pointer to writable bytes and the table is constant.
    std::vector<BYTE> atr = kAtrs[input[0] % kAtrs.size()];
    // Must be set before CardAcquireContext, whose card commands already draw on the answers.
    answers = input + 1;
    answersLeft = size - 1;

    WCHAR cardName[] = u"Velmora-ID card";
    CARD_DATA data{};
    data.dwVersion = CARD_DATA_CURRENT_VERSION;
    data.pbAtr = atr.data();
    data.cbAtr = static_cast<DWORD>(atr.size());
    data.pwszCardName = cardName;
    data.pfnCspAlloc = HostAlloc;
    data.pfnCspReAlloc = HostReAlloc;
    data.pfnCspFree = HostFree;
    data.hSCardCtx = 1;
    data.hScard = 2;
    // After a failed acquire there is no context to delete, so the run ends here.
    if (Step("acquire", CardAcquireContext(&data, 0)) != 0) {
        return 0;
    }
    ReadFile(data, nullptr, "cardid");
    ReadFile(data, "mscp", "cmapfile");
    ReadFile(data, "mscp", "kxc00");
    ReadFile(data, "mscp", "ksc01");
    // Shared by both property calls below; their results are not looked at.
    BYTE property[512];
    DWORD length = 0;
    data.pfnCardGetProperty(&data, u"PIN Information", property, sizeof(property), &length, 1);
    data.pfnCardGetProperty(&data, u"Key Sizes", property, sizeof(property), &length, AT_KEYEXCHANGE);
    CONTAINER_INFO container{};
    if (data.pfnCardGetContainerInfo(&data, 0, 0, &container) == 0) {
        // The structure starts zeroed, so a key that was not filled in is null, which HostFree
        // accepts.
        data.pfnCspFree(container.pbKeyExPublicKey);
        data.pfnCspFree(container.pbSigPublicKey);
    }
    BYTE pin[] = {'1', '2', '3', '4'};
    DWORD attempts = 0;
    // The status does not steer the run: signing and decryption are tried after a refused PIN too.
    Step("pin", data.pfnCardAuthenticateEx(&data, 1, 0, pin, sizeof(pin), nullptr, nullptr, &attempts));

    // data was zeroed before the acquire, so a non-null entry was filled in by it; that tells
    // elliptic-curve cards from RSA ones.
    const bool ellipticCurve = data.pfnCardConstructDHAgreement != nullptr;
    CARD_KEY_SIZES sizes{};
    sizes.dwVersion = CARD_KEY_SIZES_CURRENT_VERSION;
    data.pfnCardQueryKeySizes(&data, AT_KEYEXCHANGE, 0, &sizes);
    // The cap comes before the narrowing to WORD and limits the cryptogram to 512 bytes. If the
    // query leaves sizes untouched, keyBits is 0.
    const auto keyBits = static_cast<WORD>(std::min<DWORD>(sizes.dwDefaultBitlen, 4096));
    Sign(data, ellipticCurve, keyBits);
    if (ellipticCurve) {
        Agree(data, keyBits);
    } else {
        Decrypt(data, keyBits);
    }
    // Pairs with the successful acquire, so that a context does not outlive its run.
    data.pfnCardDeleteContext(&data);
    return 0;
}
