/*
 * Opens and closes the module's session with one card and reports its capabilities.
 * CardAcquireContext checks the host's CARD_DATA, then AcquireCard reads serial number, label and
 * certificates, derives the card id and container names, offers the authentication certificate for
 * pairing and fills the host's function table. A unique_ptr owns the CardModuleContext until the
 * steps that can fail are done; then it passes to pvVendorSpecific, and CardDeleteContext frees
 * it. Sha256Prefix16 and MakeContainerGuid hash through HashSession, which owns the provider
 * handles.
 */
#include "CardContext.h"

#include "AdPairing.h"
#include "CardModuleContext.h"
#include "CardTransactionHandler.h"
#include "ContainerFunctions.h"
#include "ExceptionFrame.h"
#include "HostBuffer.h"
#include "KeyAgreement.h"
#include "PinAuthentication.h"
#include "Signing.h"
#include "UnsupportedFunctions.h"
#include "VirtualFiles.h"
#include "common/CardTypes.h"
#include "common/Logger.h"
#include "common/TextUtils.h"
#include "platform/CryptoApi.h"
#include "platform/Ole32.h"
#include "platform/WinError.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include <fmt/format.h>

// Shared by the whole process, so acquisitions on different threads do not pair at once. The later
// one skips the pairing and does not wait.
std::atomic_flag RegisterCardRunning = ATOMIC_FLAG_INIT;

namespace {

constexpr DWORD kMinimumCardDataVersion = CARD_DATA_VERSION_SEVEN;

// Provider and hash handles released on every path.
class HashSession {
public:
    // A failed acquire leaves the handle at 0, which callers must test with HasProvider before
    // Create. Both callers pass CRYPT_VERIFYCONTEXT, as hashing needs no stored keys.
    HashSession(DWORD providerType, DWORD flags) {
        if (!CryptAcquireContextW(&provider_, nullptr, nullptr, providerType, flags)) {
            provider_ = 0;
        }
    }
    ~HashSession() {
        // The hash object belongs to the provider, so it has to go first.
        if (hash_ != 0) {
            CryptDestroyHash(hash_);
        }
        if (provider_ != 0) {
            CryptReleaseContext(provider_, 0);
        }
    }
    HashSession(const HashSession&) = delete;
    HashSession& operator=(const HashSession&) = delete;
    bool HasProvider() const { return provider_ != 0; }
    bool Create(ALG_ID algorithm) { return CryptCreateHash(provider_, algorithm, 0, 0, &hash_) != FALSE; }
    bool Hash(const BYTE* data, std::size_t size) {
        return CryptHashData(hash_, data, static_cast<DWORD>(size), 0) != FALSE;
    }
    bool Value(BYTE* out, DWORD size) {
        // CryptGetHashParam writes the real digest length here. A length other than the expected
        // one counts as failure, so a partly filled array is not taken for a digest.
        DWORD length = size;
        return CryptGetHashParam(hash_, HP_HASHVAL, out, &length, 0) != FALSE && length == size;
    }

private:
    HCRYPTPROV provider_ = 0;
    HCRYPTHASH hash_ = 0;
};

bool IsIdentityCardLabel(const std::string& label) {
    return label == "HENKILOKORTTI" || label == "IDENTITY CARD" || label == "IDENTITETSKORT";
}

// Every function goes through the exception frame: nothing raised in a card function reaches the
// host.
void FillFunctionTable(CARD_DATA& data, bool ellipticCurve) {
    data.pfnCardDeleteContext = FRAMED(CardDeleteContext);
    data.pfnCardQueryCapabilities = FRAMED(CardQueryCapabilities);
    data.pfnCardDeleteContainer = FRAMED(CardDeleteContainer);
    data.pfnCardCreateContainer = FRAMED(CardCreateContainer);
    data.pfnCardGetContainerInfo = FRAMED(CardGetContainerInfo);
    data.pfnCardAuthenticatePin = FRAMED(CardAuthenticatePin);
    data.pfnCardGetChallenge = FRAMED(CardGetChallenge);
    data.pfnCardAuthenticateChallenge = FRAMED(CardAuthenticateChallenge);
    data.pfnCardUnblockPin = FRAMED(CardUnblockPin);
    data.pfnCardChangeAuthenticator = FRAMED(CardChangeAuthenticator);
    data.pfnCardDeauthenticate = nullptr;
    data.pfnCardCreateDirectory = FRAMED(CardCreateDirectory);
    data.pfnCardDeleteDirectory = FRAMED(CardDeleteDirectory);
    data.pfnCardCreateFile = FRAMED(CardCreateFile);
    data.pfnCardWriteFile = FRAMED(CardWriteFile);
    data.pfnCardDeleteFile = FRAMED(CardDeleteFile);
    data.pfnCardReadFile = FRAMED(CardReadFile);
    data.pfnCardEnumFiles = FRAMED(CardEnumFiles);
    data.pfnCardGetFileInfo = FRAMED(CardGetFileInfo);
    data.pfnCardQueryFreeSpace = FRAMED(CardQueryFreeSpace);
    data.pfnCardQueryKeySizes = FRAMED(CardQueryKeySizes);
    data.pfnCardSignData = FRAMED(CardSignData);
    data.pfnCardRSADecrypt = FRAMED(CardRSADecrypt);
    // The three key agreement entries are set only if the authentication certificate has an
    // elliptic curve key; a null entry tells the host that the function is not supported.
    data.pfnCardConstructDHAgreement = ellipticCurve ? FRAMED(CardConstructDHAgreement) : nullptr;
    data.pfnCardDeriveKey = ellipticCurve ? FRAMED(CardDeriveKey) : nullptr;
    data.pfnCardDestroyDHAgreement = ellipticCurve ? FRAMED(CardDestroyDHAgreement) : nullptr;
    data.pfnCspGetDHAgreement = FRAMED(CspGetDHAgreement);
    data.pfnCardGetChallengeEx = FRAMED(CardGetChallengeEx);
    data.pfnCardAuthenticateEx = FRAMED(CardAuthenticateEx);
    data.pfnCardChangeAuthenticatorEx = FRAMED(CardChangeAuthenticatorEx);
    data.pfnCardDeauthenticateEx = FRAMED(CardDeauthenticateEx);
    data.pfnCardGetContainerProperty = FRAMED(CardGetContainerProperty);
    data.pfnCardGetProperty = FRAMED(CardGetProperty);
    data.pfnCardSetProperty = FRAMED(CardSetProperty);
    data.pfnCardSetContainerProperty = FRAMED(CardSetContainerProperty);
    data.pfnCspUnpadData = FRAMED(CspUnpadData);
    data.pfnMDImportSessionKey = FRAMED(MDImportSessionKey);
    data.pfnMDEncryptData = FRAMED(MDEncryptData);
    data.pfnCardImportSessionKey = FRAMED(CardImportSessionKey);
    data.pfnCardGetSharedKeyHandle = FRAMED(CardGetSharedKeyHandle);
    data.pfnCardGetAlgorithmProperty = FRAMED(CardGetAlgorithmProperty);
    data.pfnCardGetKeyProperty = FRAMED(CardGetKeyProperty);
    data.pfnCardSetKeyProperty = FRAMED(CardSetKeyProperty);
    data.pfnCardDestroyKey = FRAMED(CardDestroyKey);
    data.pfnCardProcessEncryptedData = FRAMED(CardProcessEncryptedData);
    data.pfnCardCreateContainerEx = FRAMED(CardCreateContainerEx);
}

// The card's serial number and label from its PKCS #15 information; neither may be empty.
bool ReadSerialNumberAndLabel(CardTransactionHandler& handler, Bytes& serialNumber, std::string& label) {
    if (!handler.GetSerialNumberAndLabelFromCIAInfo(serialNumber, label) || serialNumber.empty() ||
        label.empty()) {
        ConsoleLogDebug("GetSerialNumberAndLabelFromCIAInfo failed! Returning error.");
        return false;
    }
    return true;
}

// The certificates as the card holds them (DER).
struct CardCertificates {
    Bytes auth;
    Bytes sign;
    Bytes secondSign;
};

// The authentication and signing certificates, and on an identity card the second signing one.
bool ReadCardCertificates(CardTransactionHandler& handler, bool identityCard,
                          CardCertificates& certificates) {
    // Number 0 is the authentication certificate, 1 and 2 are the signing ones. A missing
    // certificate fails the whole acquisition, but number 2 is read and required on identity cards
    // only.
    certificates.auth = handler.ReadCertificate(0);
    certificates.sign = handler.ReadCertificate(1);
    certificates.secondSign = identityCard ? handler.ReadCertificate(2) : Bytes{};
    if (certificates.auth.empty() || certificates.sign.empty() ||
        (identityCard && certificates.secondSign.empty())) {
        ConsoleLogDebug("Velmora-ID-minidriver: authCert or signCert empty! Returning error.");
        ConsoleLogDebug(fmt::format("Velmora-ID-minidriver, authCert: {}", HexDump(certificates.auth)));
        ConsoleLogDebug(fmt::format("Velmora-ID-minidriver, signCert: {}", HexDump(certificates.sign)));
        ConsoleLogDebug(
            fmt::format("Velmora-ID-minidriver, secondSignCert: {}", HexDump(certificates.secondSign)));
        return false;
    }
    return true;
}

PCCERT_CONTEXT CertificateContext(const Bytes& certificate) {
    return CertCreateCertificateContext(X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, certificate.data(),
                                        static_cast<DWORD>(certificate.size()));
}

// The certificate contexts the card functions serve; false when one cannot be made.
bool CreateCertificateContexts(const CardCertificates& certificates, CardModuleContext& context) {
    context.authCertificate = CertificateContext(certificates.auth);
    context.signCertificate = CertificateContext(certificates.sign);
    if (context.authCertificate == nullptr || context.signCertificate == nullptr) {
        return false;
    }
    if (context.isIdentityCard) {
        context.secondSignCertificate = CertificateContext(certificates.secondSign);
        if (context.secondSignCertificate == nullptr) {
            return false;
        }
    }
    return true;
}

// The card id: the serial number when it fits, else the first 16 bytes of its SHA-256 hash.
bool SetCardId(const Bytes& serialNumber, CardModuleContext& context) {
    // Up to 16 bytes are copied to the front of the id and the rest stays as the context was
    // created; a serial number of 17 bytes goes through the hash.
    if (serialNumber.size() <= context.cardId.size()) {
        std::copy(serialNumber.begin(), serialNumber.end(), context.cardId.begin());
        return true;
    }
    const auto prefix = Sha256Prefix16(serialNumber);
    if (!prefix) {
        return false;
    }
    context.cardId = *prefix;
    return true;
}

// One key container per certificate, named after the card id, with its key size.
DWORD NameContainers(CARD_DATA& data, CardModuleContext& context) {
    const std::string stem = BytesToHex(context.cardId.data(), context.cardId.size());
    struct ContainerSpec {
        const char* suffix;
        PCCERT_CONTEXT certificate;
        BYTE flags;
        bool signature;
    };
    // The order here becomes the order of context.containers and agrees with the numbers given to
    // ReadCertificate: 0, 1, 2. The suffix is part of the hashed name, so altering one changes the
    // container's name for cards already in use.
    std::vector<ContainerSpec> specs = {
        {"_AUTH", context.authCertificate, CONTAINER_MAP_VALID_CONTAINER | CONTAINER_MAP_DEFAULT_CONTAINER,
         false},
        {"_SIGN", context.signCertificate, CONTAINER_MAP_VALID_CONTAINER, true},
    };
    if (context.isIdentityCard) {
        specs.push_back({"_SIGN_SEC", context.secondSignCertificate, CONTAINER_MAP_VALID_CONTAINER, true});
    }
    for (const ContainerSpec& spec : specs) {
        // Zeroed because only one of the two key sizes is filled below: a signing container gets
        // no key exchange size, the authentication container no signature size.
        CONTAINER_MAP_RECORD record{};
        if (!MakeContainerGuid(stem + spec.suffix, record.wszGuid)) {
            return SCARD_E_UNEXPECTED;
        }
        DWORD status = 0;
        const WORD bits = GetContainerKeySizeBits(&data, spec.certificate, &status);
        // status tells a failed allocation from a key whose size could not be worked out, which
        // comes back as 0 bits with status 0. Both end the acquisition.
        if (status != 0) {
            return status;
        }
        if (bits == 0) {
            return SCARD_E_UNEXPECTED;
        }
        record.bFlags = spec.flags;
        (spec.signature ? record.wSigKeySizeBits : record.wKeyExchangeKeySizeBits) = bits;
        context.containers.push_back(record);
    }
    return SCARD_S_SUCCESS;
}

// Offers the authentication certificate to the Active Directory services, one pairing at a time.
void PairWithDirectoryServices(const Bytes& authCertificate) {
    // test_and_set returns the old value: false means the flag was free and is now held by this
    // call. The busy return leaves before the guard exists, so it does not clear a flag held by
    // another thread.
    if (RegisterCardRunning.test_and_set()) {
        const char* busy = "Another registercard action is already running. Do not attempt to pair card.";
        LogToFile("CardAcquireContext", busy);
        ConsoleLogWarning(busy);
        return;
    }
    // Releases the flag on every way out, an exception from logging included; left set, it would
    // block pairing for the rest of the process.
    struct Clear {
        ~Clear() { RegisterCardRunning.clear(); }
    } clear;
    LogToFile("CardAcquireContext", "Entering RegisterCard");
    RegisterCard(authCertificate, false);
}

// Everything after the argument checks; the context is attached only on success.
DWORD AcquireCard(CARD_DATA& data) {
    CardTransactionHandler handler(data.hScard);
    handler.SetApduTrace(true);
    handler.SelectPkcs15Application();
    Bytes serialNumber;
    std::string label;
    if (!ReadSerialNumberAndLabel(handler, serialNumber, label)) {
        return SCARD_E_UNEXPECTED;
    }
    const bool identityCard = IsIdentityCardLabel(label);
    CardCertificates certificates;
    if (!ReadCardCertificates(handler, identityCard, certificates)) {
        return SCARD_E_FILE_NOT_FOUND;
    }
    auto context = std::make_unique<CardModuleContext>();
    // Set before the calls below, because CreateCertificateContexts and NameContainers read it to
    // decide on the second signing certificate.
    context->isIdentityCard = identityCard;
    if (!CreateCertificateContexts(certificates, *context)) {
        return ERROR_NOT_ENOUGH_MEMORY;
    }
    if (!SetCardId(serialNumber, *context)) {
        return SCARD_E_UNEXPECTED;
    }
    if (const DWORD status = NameContainers(data, *context); status != SCARD_S_SUCCESS) {
        return status;
    }
    // Runs on the acquiring thread, so services that do not answer delay the acquisition until
    // their time-outs pass. A failed pairing does not change the result. It comes after the steps
    // that may refuse the card, so the certificate of a refused card is not sent.
    PairWithDirectoryServices(certificates.auth);
    const bool ellipticCurve = IsEllipticCurveCertificate(context->authCertificate);
    // Ownership moves to the host's structure here. ellipticCurve is worked out above because
    // context is null after release().
    data.pvVendorSpecific = context.release();
    FillFunctionTable(data, ellipticCurve);
    return SCARD_S_SUCCESS;
}

} // namespace

// Goes by the key's algorithm OID, so it tells elliptic curve keys from others but not one curve
// from another. Null gives false.
bool IsEllipticCurveCertificate(PCCERT_CONTEXT certificate) {
    return certificate != nullptr &&
           std::strcmp(certificate->pCertInfo->SubjectPublicKeyInfo.Algorithm.pszObjId,
                       szOID_ECC_PUBLIC_KEY) == 0;
}

// PROV_RSA_AES is needed because the PROV_RSA_FULL type used by MakeContainerGuid does not offer
// SHA-256. An empty result means a failure that is already logged.
std::optional<std::array<BYTE, 16>> Sha256Prefix16(const Bytes& bytes) {
    HashSession session(PROV_RSA_AES, CRYPT_VERIFYCONTEXT | CRYPT_SILENT);
    if (!session.HasProvider()) {
        ConsoleLogError(fmt::format("CryptAcquireContext failed:  {}", GetLastError()));
        return std::nullopt;
    }
    if (!session.Create(CALG_SHA_256)) {
        ConsoleLogError(fmt::format("CryptCreateHash failed:  {}", GetLastError()));
        return std::nullopt;
    }
    if (!session.Hash(bytes.data(), bytes.size())) {
        ConsoleLogError(fmt::format("CryptHashData failed:  {}", GetLastError()));
        return std::nullopt;
    }
    std::array<BYTE, 32> hash{};
    if (!session.Value(hash.data(), static_cast<DWORD>(hash.size()))) {
        ConsoleLogError(fmt::format("CryptGetHashParam failed:  {}", GetLastError()));
        return std::nullopt;
    }
    std::array<BYTE, 16> prefix{};
    std::copy(hash.begin(), hash.begin() + 16, prefix.begin());
    return prefix;
}

// Derives the GUID from the name's SHA-1 digest, using the first 16 of its 20 bytes. The same card
// id and suffix therefore give the same container name on every machine and at every insertion.
bool MakeContainerGuid(const std::string& containerName, WCHAR (&wszGuid)[MAX_CONTAINER_NAME_LEN + 1]) {
    HashSession session(PROV_RSA_FULL, CRYPT_VERIFYCONTEXT);
    std::array<BYTE, 20> h{};
    if (!session.HasProvider() || !session.Create(CALG_SHA1) ||
        !session.Hash(reinterpret_cast<const BYTE*>(containerName.data()), containerName.size()) ||
        !session.Value(h.data(), static_cast<DWORD>(h.size()))) {
        return false;
    }
    GUID guid{};
    std::memcpy(&guid, h.data(), sizeof(guid));
    // Puts 5, the version number for SHA-1 names, in the top four bits: 0xABCD becomes 0x5BCD. The
    // next line sets a whole byte to 0x80, whose leading bits 10 mark the standard variant.
    // Changing either would rename the containers.
    guid.Data3 = static_cast<std::uint16_t>((guid.Data3 & 0x0FFF) | 0x5000);
    guid.Data4[0] = 0x80;
    return StringFromGUID2(guid, wszGuid, static_cast<int>(MAX_CONTAINER_NAME_LEN + 1)) != 0;
}

// certificate must not be null, since it is read at once; status may be. A result of 0 means that
// no size was found, and status is nonzero only if the buffer could not be allocated.
WORD GetContainerKeySizeBits(PCARD_DATA pCardData, PCCERT_CONTEXT certificate, DWORD* status) {
    if (status != nullptr) {
        *status = 0;
    }
    const CERT_PUBLIC_KEY_INFO& spki = certificate->pCertInfo->SubjectPublicKeyInfo;
    if (IsEllipticCurveCertificate(certificate)) {
        // Takes the key as an uncompressed point: one lead byte, then X and Y of n bytes each. The
        // formula gives 4 * (1 + 2n) - 4 = 8n, so a 65-byte P-256 key yields 260 - 4 = 256.
        const long bits = 4L * spki.PublicKey.cbData - spki.PublicKey.cUnusedBits - 4;
        return static_cast<WORD>(std::clamp<long>(bits, 0, 65535));
    }
    DWORD size = 0;
    // The first decode has no buffer and only asks for the size. The comparison makes sure that
    // the blob has room for both headers before the copy below reads the second one.
    if (!CryptDecodeObject(X509_ASN_ENCODING, RSA_CSP_PUBLICKEYBLOB, spki.PublicKey.pbData,
                           spki.PublicKey.cbData, 0, nullptr, &size) ||
        size < sizeof(PUBLICKEYSTRUC) + sizeof(RSAPUBKEY)) {
        return 0;
    }
    HostBuffer blob(pCardData, size);
    if (!blob) {
        if (status != nullptr) {
            *status = ERROR_NOT_ENOUGH_MEMORY;
        }
        return 0;
    }
    WORD bits = 0;
    if (CryptDecodeObject(X509_ASN_ENCODING, RSA_CSP_PUBLICKEYBLOB, spki.PublicKey.pbData,
                          spki.PublicKey.cbData, 0, blob.Get(), &size)) {
        RSAPUBKEY header{};
        // RSAPUBKEY follows PUBLICKEYSTRUC in the blob. Copying it out avoids reading through a
        // pointer that may be misaligned.
        std::memcpy(&header, blob.Get() + sizeof(PUBLICKEYSTRUC), sizeof(header));
        bits = static_cast<WORD>(std::min<DWORD>(header.bitlen, 65535));
    }
    return bits;
}

namespace {

DWORD AcquireContext(PCARD_DATA pCardData, DWORD dwFlags) {
    LogToFile("CardAcquireContext", "Entering the function");
    if (pCardData == nullptr) {
        ConsoleLogDebug("CMR_35: pCardData is NULL");
        return SCARD_E_INVALID_PARAMETER;
    }
    if (dwFlags != 0) {
        ConsoleLogDebug("CMR_36: nonzero dwFlags was passed");
        return SCARD_E_INVALID_PARAMETER;
    }
    // A version of 0 is treated as 1 and so still fails the minimum of 7, but the host finds 1 in
    // the structure afterwards. A version above 7 is lowered to 7 further down.
    if (pCardData->dwVersion == 0) {
        pCardData->dwVersion = 1;
    }
    if (pCardData->dwVersion < kMinimumCardDataVersion) {
        ConsoleLogError(fmt::format("CMR_37: Too low version: {} < {} (ERROR_REVISION_MISMATCH: {})",
                                    pCardData->dwVersion, kMinimumCardDataVersion, ERROR_REVISION_MISMATCH));
        return ERROR_REVISION_MISMATCH;
    }
    pCardData->dwVersion = CARD_DATA_VERSION_SEVEN;
    if (pCardData->pbAtr == nullptr || pCardData->pwszCardName == nullptr || pCardData->cbAtr == 0 ||
        pCardData->cbAtr == 0xFFFFFFFF) {
        // "cvAtr" is the intended spelling of this check text.
        ConsoleLogDebug(
            "CMR_38, CMR_39 or CMR_40: NULL pbAtr, invalid cvAtr or NULL pwszCardName was passed");
        return SCARD_E_INVALID_PARAMETER;
    }
    // Relies on the ATR fields tested above. An unknown card is refused before AcquireCard selects
    // its application.
    if (GetCardTypeFromAtr(pCardData) == AtrNotInTable) {
        ConsoleLogDebug("CMR_41: Card not recognized");
        return SCARD_E_UNKNOWN_CARD;
    }
    // AcquireCard needs the allocator: GetContainerKeySizeBits makes a HostBuffer from this
    // structure.
    if (pCardData->pfnCspAlloc == nullptr || pCardData->pfnCspReAlloc == nullptr ||
        pCardData->pfnCspFree == nullptr) {
        ConsoleLogDebug("CMR_42: Memory management pointer is NULL");
        return SCARD_E_INVALID_PARAMETER;
    }
    if (pCardData->hScard == 0 || pCardData->hSCardCtx == 0) {
        return SCARD_E_INVALID_HANDLE;
    }
    return AcquireCard(*pCardData);
}

} // namespace

// C linkage keeps the exported name unmangled, so the host can look it up. The checks themselves
// are in AcquireContext, which the frame wraps.
extern "C" __attribute__((visibility("default"))) DWORD CardAcquireContext(PCARD_DATA pCardData,
                                                                           DWORD dwFlags) {
    return ExceptionFrame<&AcquireContext, FrameName{"CardAcquireContext"}>::Call(pCardData, dwFlags);
}

DWORD CardDeleteContext(PCARD_DATA pCardData) {
    LogToFile("CardDeleteContext", "Entering the function");
    if (pCardData == nullptr) {
        ConsoleLogDebug("CMR_48: pCardData is NULL.");
        return SCARD_E_INVALID_PARAMETER;
    }
    // delete accepts null, so a repeated call does nothing and still reports success.
    delete static_cast<CardModuleContext*>(pCardData->pvVendorSpecific);
    // Cleared so that a second call cannot free the context again.
    pCardData->pvVendorSpecific = nullptr;
    return SCARD_S_SUCCESS;
}

DWORD CardQueryCapabilities(PCARD_DATA pCardData, CARD_CAPABILITIES* pCardCapabilities) {
    LogToFile("CardQueryCapabilities", "Entering the function");
    if (pCardData == nullptr) {
        ConsoleLogDebug("CMR_318: pCardData is NULL");
        return SCARD_E_INVALID_PARAMETER;
    }
    if (pCardCapabilities == nullptr) {
        ConsoleLogDebug("CMR_319: pCardCapabilities is NULL");
        return SCARD_E_INVALID_PARAMETER;
    }
    // Versions 0 and 1 pass, and the field is left as the host set it.
    if (pCardCapabilities->dwVersion >= 2) {
        ConsoleLogDebug(fmt::format("CMR_320: pCardCapabilities version {} is not supported",
                                    pCardCapabilities->dwVersion));
        return ERROR_REVISION_MISMATCH;
    }
    // What the card offers, in agreement with the "Capabilities" card property.
    pCardCapabilities->fCertificateCompression = TRUE;
    pCardCapabilities->fKeyGen = FALSE;
    return SCARD_S_SUCCESS;
}
