// The card minidriver interface: CARD_DATA with its host callbacks and function table, written
// from what the minidriver and its host use. The structures that only individual card functions
// read or fill are declared here as incomplete types and completed beside those functions.
#pragma once

#include "WinTypes.h"

// CARD_DATA versions the minidriver knows.
inline constexpr DWORD CARD_DATA_VERSION_FOUR = 4;
// The version tells how much of CARD_DATA is in use. On 64-bit, version 4 covers the first 328
// bytes, version 5 the first 352, version 6 the first 416 and version 7 the full 504.
inline constexpr DWORD CARD_DATA_VERSION_FIVE = 5;
inline constexpr DWORD CARD_DATA_VERSION_SIX = 6;
inline constexpr DWORD CARD_DATA_VERSION_SEVEN = 7;
inline constexpr DWORD CARD_DATA_CURRENT_VERSION = CARD_DATA_VERSION_SEVEN;

// Declared early because the function types below take a pointer to it while the structure itself
// holds those functions.
struct CARD_DATA;
using PCARD_DATA = CARD_DATA*;

using PIN_ID = DWORD;
using PIN_SET = DWORD;
using SECRET_PURPOSE = DWORD;
using CARD_FILE_ACCESS_CONDITION = DWORD;
using CARD_KEY_HANDLE = ULONG_PTR;

inline constexpr DWORD CARD_CAPABILITIES_CURRENT_VERSION = 1;
struct CARD_CAPABILITIES {
    DWORD dwVersion;
    BOOL fCertificateCompression;
    BOOL fKeyGen;
};

// Bits of CONTAINER_MAP_RECORD::bFlags; a valid container that is also the default one has both
// set, giving 3.
inline constexpr BYTE CONTAINER_MAP_VALID_CONTAINER = 1;
inline constexpr BYTE CONTAINER_MAP_DEFAULT_CONTAINER = 2;
// Counts characters without the terminating zero, hence the + 1 in the record.
inline constexpr std::size_t MAX_CONTAINER_NAME_LEN = 39;
// One entry of the container map file (cmapfile). Records follow each other without a gap, so the
// record at index i starts at byte 86 * i.
struct CONTAINER_MAP_RECORD {
    WCHAR wszGuid[MAX_CONTAINER_NAME_LEN + 1];
    BYTE bFlags;
    BYTE bReserved;
    // Key sizes are in bits; 0 means that the container has no key of that kind.
    WORD wSigKeySizeBits;
    WORD wKeyExchangeKeySizeBits;
};
// 40 two-byte characters (80), two flag bytes and two WORDs (4) make 86. A wider WCHAR, as wchar_t
// is on Linux, would break the file layout.
static_assert(sizeof(CONTAINER_MAP_RECORD) == 86);

inline constexpr DWORD CONTAINER_INFO_CURRENT_VERSION = 1;
// The public key buffers are allocated by the card function with the host's allocator, and the
// caller frees them with pfnCspFree.
struct CONTAINER_INFO {
    DWORD dwVersion;
    DWORD dwReserved;
    DWORD cbSigPublicKey;
    PBYTE pbSigPublicKey;
    DWORD cbKeyExPublicKey;
    PBYTE pbKeyExPublicKey;
};
// On 64-bit, each byte count before a pointer is aligned to 8 bytes: 4 + 4 + 4 + 4 padding + 8 + 4
// + 4 padding + 8 = 40. On 32-bit, six 4-byte members make 24.
static_assert(sizeof(CONTAINER_INFO) == (sizeof(void*) == 8 ? 40 : 24));

// File access conditions.
inline constexpr DWORD InvalidAc = 0;
// The names give who may read and who may write: here anyone reads, and the user writes after a
// PIN.
inline constexpr DWORD EveryoneReadUserWriteAc = 1;
inline constexpr DWORD UserWriteExecuteAc = 2;
inline constexpr DWORD EveryoneReadAdminWriteAc = 3;

inline constexpr DWORD CARD_FILE_INFO_CURRENT_VERSION = 1;
struct CARD_FILE_INFO {
    DWORD dwVersion;
    DWORD cbFileSize;
    DWORD AccessCondition;
};

inline constexpr DWORD CARD_FREE_SPACE_INFO_CURRENT_VERSION = 1;
struct CARD_FREE_SPACE_INFO {
    DWORD dwVersion;
    DWORD dwBytesAvailable;
    DWORD dwKeyContainersAvailable;
    DWORD dwMaxKeyContainers;
};

inline constexpr DWORD CARD_KEY_SIZES_CURRENT_VERSION = 1;
// Sizes are in bits. The allowed ones run from the minimum to the maximum in steps of
// dwIncrementalBitlen.
struct CARD_KEY_SIZES {
    DWORD dwVersion;
    DWORD dwMinimumBitlen;
    DWORD dwDefaultBitlen;
    DWORD dwMaximumBitlen;
    DWORD dwIncrementalBitlen;
};

// Key specifications.
inline constexpr DWORD AT_KEYEXCHANGE = 1;
inline constexpr DWORD AT_SIGNATURE = 2;
// Each curve has a signing value here and a key-agreement value three higher: P-256 is 3 for ECDSA
// and 6 for ECDHE.
inline constexpr DWORD AT_ECDSA_P256 = 3;
inline constexpr DWORD AT_ECDSA_P384 = 4;
inline constexpr DWORD AT_ECDSA_P521 = 5;
inline constexpr DWORD AT_ECDHE_P256 = 6;
inline constexpr DWORD AT_ECDHE_P384 = 7;
inline constexpr DWORD AT_ECDHE_P521 = 8;

// Content of the card's cache file. The counters change when PINs, containers or files change,
// which tells a host that its cached copies are stale.
struct CARD_CACHE_FILE_FORMAT {
    BYTE bVersion;
    BYTE bPinsFreshness;
    WORD wContainersFreshness;
    WORD wFilesFreshness;
};
// The bytes are exchanged as a file, so the layout must stay free of padding: 1 + 1 + 2 + 2 = 6.
static_assert(sizeof(CARD_CACHE_FILE_FORMAT) == 6);

// The values are part of the interface and follow from the order: ExternalPinType is 1 and
// EmptyPinType is 3. Inserting a name would renumber those after it.
enum SECRET_TYPE : DWORD { AlphaNumericPinType = 0, ExternalPinType, ChallengeResponsePinType, EmptyPinType };
// Stored in PIN_INFO::PinPurpose, which is a plain DWORD; the order fixes the values here too,
// from 0 for AuthenticationPin to 6 for UnblockOnlyPin.
enum SECRET_PURPOSE_VALUE : DWORD {
    AuthenticationPin = 0,
    DigitalSignaturePin,
    EncryptionPin,
    NonRepudiationPin,
    AdministratorPin,
    PrimaryCardPin,
    UnblockOnlyPin
};
// Tells the host how long it may keep a PIN: normally, for a limited time, not at all, or with a
// prompt at each use.
enum PIN_CACHE_POLICY_TYPE : DWORD { PinCacheNormal = 0, PinCacheTimed, PinCacheNone, PinCacheAlwaysPrompt };

inline constexpr DWORD PIN_CACHE_POLICY_CURRENT_VERSION = 6;
struct PIN_CACHE_POLICY {
    DWORD dwVersion;
    DWORD PinCachePolicyType;
    // Has a meaning for PinCacheTimed, where it is the time limit in seconds.
    DWORD dwPinCachePolicyInfo;
};

inline constexpr DWORD PIN_INFO_CURRENT_VERSION = 6;
// The answer to the property "PIN Information", which is asked for one PIN at a time with the
// PIN's identifier in the flags argument.
struct PIN_INFO {
    DWORD dwVersion;
    DWORD PinType;
    DWORD PinPurpose;
    // A PIN_SET is a bit mask in which PIN n is bit 1 << n, so ROLE_USER (1) is 2h and ROLE_ADMIN
    // (2) is 4h. A bare PIN identifier must not be stored here.
    PIN_SET dwChangePermission;
    PIN_SET dwUnblockPermission;
    PIN_CACHE_POLICY PinCachePolicy;
    DWORD dwFlags;
};
// Five DWORDs (20), the nested cache policy (12) and the flags (4) make 36.
static_assert(sizeof(PIN_INFO) == 36);

inline constexpr DWORD CP_CACHE_MODE_NO_CACHE = 3;
inline constexpr DWORD CARD_PIN_STRENGTH_PLAINTEXT = 1;

// Elliptic-curve public key blobs: the header, then X and Y.
struct BCRYPT_ECCKEY_BLOB {
    ULONG dwMagic;
    // Length of one coordinate in bytes. The blob takes 8 + 2 * cbKey bytes: 72 for P-256, 104 for
    // P-384 and, with 66-byte coordinates, 140 for P-521.
    ULONG cbKey;
};
// The magic fixes both the curve and the use, so the same point has a different header for ECDH
// than for ECDSA.
inline constexpr ULONG BCRYPT_ECDH_PUBLIC_P256_MAGIC = 0x314B4345;
inline constexpr ULONG BCRYPT_ECDSA_PUBLIC_P256_MAGIC = 0x31534345;
inline constexpr ULONG BCRYPT_ECDH_PUBLIC_P384_MAGIC = 0x334B4345;
inline constexpr ULONG BCRYPT_ECDSA_PUBLIC_P384_MAGIC = 0x33534345;
inline constexpr ULONG BCRYPT_ECDH_PUBLIC_P521_MAGIC = 0x354B4345;
inline constexpr ULONG BCRYPT_ECDSA_PUBLIC_P521_MAGIC = 0x35534345;

// Set in dwSigningFlags when pPaddingInfo and dwPaddingType are filled in.
inline constexpr DWORD CARD_PADDING_INFO_PRESENT = 0x40000000;
// Asks for the length of the signature only, without signing.
inline constexpr DWORD CARD_BUFFER_SIZE_ONLY = 0x20000000;
// The padding types are separate bits, so a set of supported ones fits in one DWORD, while
// dwPaddingType names a single one.
inline constexpr DWORD CARD_PADDING_NONE = 0x00000001;
inline constexpr DWORD CARD_PADDING_PKCS1 = 0x00000002;
inline constexpr DWORD CARD_PADDING_PSS = 0x00000004;
inline constexpr DWORD CARD_PADDING_OAEP = 0x00000008;

// Version 1 ends after cbSignedData.
struct CARD_SIGNING_INFO {
    DWORD dwVersion;
    BYTE bContainerIndex;
    DWORD dwKeySpec;
    DWORD dwSigningFlags;
    std::uint32_t aiHashAlg;
    PBYTE pbData;
    DWORD cbData;
    // Output: allocated by the card function with the host's allocator; the caller frees it after
    // success.
    PBYTE pbSignedData;
    DWORD cbSignedData;
    // Read this and dwPaddingType only when dwVersion is at least 2, because a version 1 caller's
    // structure ends before them. dwPaddingType decides which padding structure it points to.
    LPVOID pPaddingInfo;
    DWORD dwPaddingType;
};

// Version 1 ends after cbData.
struct CARD_RSA_DECRYPT_INFO {
    DWORD dwVersion;
    BYTE bContainerIndex;
    DWORD dwKeySpec;
    // Both input and output: the cryptogram is replaced in place by the result, and cbData is
    // updated to match.
    PBYTE pbData;
    DWORD cbData;
    // Present from version 2 on, as in CARD_SIGNING_INFO.
    LPVOID pPaddingInfo;
    DWORD dwPaddingType;
};

struct BCRYPT_PKCS1_PADDING_INFO {
    LPCWSTR pszAlgId;
};

struct BCRYPT_PSS_PADDING_INFO {
    LPCWSTR pszAlgId;
    // Salt length in bytes.
    ULONG cbSalt;
};

// CardAuthenticateEx flags and PIN_INFO flags.
inline constexpr DWORD CARD_PIN_SILENT_CONTEXT = 0x00000040;
// Asks CardAuthenticateEx to return a session PIN through its PBYTE* and PDWORD arguments; the
// next flag says that the PIN passed in is such a session PIN.
inline constexpr DWORD CARD_AUTHENTICATE_GENERATE_SESSION_PIN = 0x10000000;
inline constexpr DWORD CARD_AUTHENTICATE_SESSION_PIN = 0x20000000;
inline constexpr DWORD PIN_INFO_REQUIRE_SECURE_ENTRY = 0x00000001;
// PIN identifiers, not bits: they go where a PIN_ID is expected.
inline constexpr DWORD ROLE_USER = 1;
inline constexpr DWORD ROLE_ADMIN = 2;
inline constexpr DWORD CARD_DH_AGREEMENT_INFO_VERSION = 2;
struct CARD_DH_AGREEMENT_INFO {
    DWORD dwVersion;
    BYTE bContainerIndex;
    DWORD dwFlags;
    // Despite the name, the byte count of pbPublicKey, which holds a key blob: the 8-byte header
    // with X and Y.
    DWORD dwPublicKey;
    PBYTE pbPublicKey;
    PBYTE pbReserved;
    DWORD cbReserved;
    // Output: identifies the secret. Pass it on in CARD_DERIVE_KEY and at last to
    // pfnCardDestroyDHAgreement.
    BYTE bSecretAgreementIndex;
};

// Asks for a key handle in hKey instead of the key bytes; hKey lies beyond the version 1 part, so
// dwVersion must be at least 2.
inline constexpr DWORD CARD_RETURN_KEY_HANDLE = 0x01000000;
// Version 1 ends after cbDerivedKey.
struct CARD_DERIVE_KEY {
    DWORD dwVersion;
    DWORD dwFlags;
    LPCWSTR pwszKDF;
    BYTE bSecretAgreementIndex;
    // Points to an NCryptBufferDesc, whose buffers carry the parameters of the derivation function
    // named by pwszKDF.
    PVOID pParameterList;
    PBYTE pbDerivedKey;
    DWORD cbDerivedKey;
    LPWSTR pwszAlgId;
    DWORD dwKeyLen;
    CARD_KEY_HANDLE hKey;
};

// Key-derivation parameters.
inline constexpr ULONG KDF_HASH_ALGORITHM = 0;
// Data hashed before the shared secret; KDF_SECRET_APPEND marks data hashed after it.
inline constexpr ULONG KDF_SECRET_PREPEND = 1;
inline constexpr ULONG KDF_SECRET_APPEND = 2;
// One parameter: BufferType says which, and cbBuffer is its size in bytes. For a hash name that
// includes the terminating zero, so u"SHA256" takes 14.
struct NCryptBuffer {
    ULONG cbBuffer;
    ULONG BufferType;
    PVOID pvBuffer;
};
struct NCryptBufferDesc {
    // Version 0 is the value in use; cBuffers gives the number of elements at pBuffers.
    ULONG ulVersion;
    ULONG cBuffers;
    NCryptBuffer* pBuffers;
};
// Only named here: pointers to these can be passed around, but their size and fields need the full
// definition.
struct CARD_AUTHENTICATE;
struct CARD_PUBLIC_KEY_INFO;

extern "C" {
// Host callbacks.
using PFN_CSP_ALLOC = LPVOID (*)(SIZE_T);
using PFN_CSP_REALLOC = LPVOID (*)(LPVOID, SIZE_T);
using PFN_CSP_FREE = void (*)(LPVOID);
using PFN_CSP_CACHE_ADD_FILE = DWORD (*)(PVOID, LPWSTR, DWORD, PBYTE, SIZE_T);
using PFN_CSP_CACHE_LOOKUP_FILE = DWORD (*)(PVOID, LPWSTR, DWORD, PBYTE*, SIZE_T*);
using PFN_CSP_CACHE_DELETE_FILE = DWORD (*)(PVOID, LPWSTR, DWORD);
using PFN_CSP_PAD_DATA = DWORD (*)(CARD_SIGNING_INFO*, DWORD, DWORD*, PBYTE*);
using PFN_CSP_GET_DH_AGREEMENT = DWORD (*)(PCARD_DATA, PVOID, BYTE*, DWORD*);
using PFN_CSP_UNPAD_DATA = DWORD (*)(CARD_RSA_DECRYPT_INFO*, DWORD*, PBYTE*);

// Card functions.
using PFN_CARD_DELETE_CONTEXT = DWORD (*)(PCARD_DATA);
using PFN_CARD_QUERY_CAPABILITIES = DWORD (*)(PCARD_DATA, CARD_CAPABILITIES*);
using PFN_CARD_DELETE_CONTAINER = DWORD (*)(PCARD_DATA, BYTE, DWORD);
using PFN_CARD_CREATE_CONTAINER = DWORD (*)(PCARD_DATA, BYTE, DWORD, DWORD, DWORD, PBYTE);
using PFN_CARD_GET_CONTAINER_INFO = DWORD (*)(PCARD_DATA, BYTE, DWORD, CONTAINER_INFO*);
using PFN_CARD_AUTHENTICATE_PIN = DWORD (*)(PCARD_DATA, LPWSTR, PBYTE, DWORD, PDWORD);
using PFN_CARD_GET_CHALLENGE = DWORD (*)(PCARD_DATA, PBYTE*, PDWORD);
using PFN_CARD_AUTHENTICATE_CHALLENGE = DWORD (*)(PCARD_DATA, PBYTE, DWORD, PDWORD);
using PFN_CARD_UNBLOCK_PIN = DWORD (*)(PCARD_DATA, LPWSTR, PBYTE, DWORD, PBYTE, DWORD, DWORD, DWORD);
using PFN_CARD_CHANGE_AUTHENTICATOR = DWORD (*)(PCARD_DATA, LPWSTR, PBYTE, DWORD, PBYTE, DWORD, DWORD, DWORD,
                                                PDWORD);
using PFN_CARD_DEAUTHENTICATE = DWORD (*)(PCARD_DATA, LPWSTR, DWORD);
using PFN_CARD_CREATE_DIRECTORY = DWORD (*)(PCARD_DATA, const char*, CARD_FILE_ACCESS_CONDITION);
using PFN_CARD_DELETE_DIRECTORY = DWORD (*)(PCARD_DATA, const char*);
using PFN_CARD_CREATE_FILE = DWORD (*)(PCARD_DATA, const char*, const char*, DWORD,
                                       CARD_FILE_ACCESS_CONDITION);
using PFN_CARD_READ_FILE = DWORD (*)(PCARD_DATA, const char*, const char*, DWORD, PBYTE*, PDWORD);
using PFN_CARD_WRITE_FILE = DWORD (*)(PCARD_DATA, const char*, const char*, DWORD, PBYTE, DWORD);
using PFN_CARD_DELETE_FILE = DWORD (*)(PCARD_DATA, const char*, const char*, DWORD);
using PFN_CARD_ENUM_FILES = DWORD (*)(PCARD_DATA, const char*, char**, PDWORD, DWORD);
using PFN_CARD_GET_FILE_INFO = DWORD (*)(PCARD_DATA, const char*, const char*, CARD_FILE_INFO*);
using PFN_CARD_QUERY_FREE_SPACE = DWORD (*)(PCARD_DATA, DWORD, CARD_FREE_SPACE_INFO*);
using PFN_CARD_QUERY_KEY_SIZES = DWORD (*)(PCARD_DATA, DWORD, DWORD, CARD_KEY_SIZES*);
using PFN_CARD_SIGN_DATA = DWORD (*)(PCARD_DATA, CARD_SIGNING_INFO*);
using PFN_CARD_RSA_DECRYPT = DWORD (*)(PCARD_DATA, CARD_RSA_DECRYPT_INFO*);
using PFN_CARD_CONSTRUCT_DH_AGREEMENT = DWORD (*)(PCARD_DATA, CARD_DH_AGREEMENT_INFO*);
using PFN_CARD_DERIVE_KEY = DWORD (*)(PCARD_DATA, CARD_DERIVE_KEY*);
using PFN_CARD_DESTROY_DH_AGREEMENT = DWORD (*)(PCARD_DATA, BYTE, DWORD);
using PFN_CARD_GET_CHALLENGE_EX = DWORD (*)(PCARD_DATA, PIN_ID, PBYTE*, PDWORD, DWORD);
using PFN_CARD_AUTHENTICATE_EX = DWORD (*)(PCARD_DATA, PIN_ID, DWORD, PBYTE, DWORD, PBYTE*, PDWORD, PDWORD);
using PFN_CARD_CHANGE_AUTHENTICATOR_EX = DWORD (*)(PCARD_DATA, DWORD, PIN_ID, PBYTE, DWORD, PIN_ID, PBYTE,
                                                   DWORD, DWORD, PDWORD);
using PFN_CARD_DEAUTHENTICATE_EX = DWORD (*)(PCARD_DATA, PIN_SET, DWORD);
using PFN_CARD_GET_CONTAINER_PROPERTY = DWORD (*)(PCARD_DATA, BYTE, LPCWSTR, PBYTE, DWORD, PDWORD, DWORD);
using PFN_CARD_SET_CONTAINER_PROPERTY = DWORD (*)(PCARD_DATA, BYTE, LPCWSTR, PBYTE, DWORD, DWORD);
using PFN_CARD_GET_PROPERTY = DWORD (*)(PCARD_DATA, LPCWSTR, PBYTE, DWORD, PDWORD, DWORD);
using PFN_CARD_SET_PROPERTY = DWORD (*)(PCARD_DATA, LPCWSTR, PBYTE, DWORD, DWORD);
using PFN_MD_IMPORT_SESSION_KEY = DWORD (*)(PCARD_DATA, LPCWSTR, LPVOID, PBYTE, DWORD, CARD_KEY_HANDLE*);
using PFN_MD_ENCRYPT_DATA = DWORD (*)(PCARD_DATA, CARD_KEY_HANDLE, LPWSTR, LPVOID, DWORD, PBYTE, DWORD,
                                      PVOID*, PDWORD);
using PFN_CARD_IMPORT_SESSION_KEY = DWORD (*)(PCARD_DATA, BYTE, LPVOID, LPCWSTR, PBYTE, DWORD,
                                              CARD_KEY_HANDLE*, DWORD);
using PFN_CARD_GET_SHARED_KEY_HANDLE = DWORD (*)(PCARD_DATA, PBYTE, DWORD, PBYTE*, PDWORD, CARD_KEY_HANDLE*);
using PFN_CARD_GET_ALGORITHM_PROPERTY = DWORD (*)(PCARD_DATA, LPCWSTR, LPCWSTR, PBYTE, DWORD, PDWORD, DWORD);
using PFN_CARD_GET_KEY_PROPERTY = DWORD (*)(PCARD_DATA, CARD_KEY_HANDLE, LPCWSTR, PBYTE, DWORD, PDWORD,
                                            DWORD);
using PFN_CARD_SET_KEY_PROPERTY = DWORD (*)(PCARD_DATA, CARD_KEY_HANDLE, LPCWSTR, PBYTE, DWORD, DWORD);
using PFN_CARD_DESTROY_KEY = DWORD (*)(PCARD_DATA, CARD_KEY_HANDLE);
using PFN_CARD_PROCESS_ENCRYPTED_DATA = DWORD (*)(PCARD_DATA, CARD_KEY_HANDLE, LPCWSTR, LPVOID, DWORD, PBYTE,
                                                  DWORD, PDWORD, DWORD);
using PFN_CARD_CREATE_CONTAINER_EX = DWORD (*)(PCARD_DATA, BYTE, DWORD, DWORD, DWORD, PBYTE, PIN_ID);

using PFN_CARD_ACQUIRE_CONTEXT = DWORD (*)(PCARD_DATA, DWORD);
using PFN_DLL_MAIN = BOOL (*)(HINSTANCE, DWORD, LPVOID);
}

// Shared by host and minidriver. The host fills in the version, the ATR, the callbacks and the
// card handles, then calls CardAcquireContext, which fills in the pfnCard entries. Both sides rely
// on the same offsets, so members must not be moved, removed or inserted.
struct CARD_DATA {
    DWORD dwVersion;
    PBYTE pbAtr;
    DWORD cbAtr;
    LPWSTR pwszCardName;
    PFN_CSP_ALLOC pfnCspAlloc;
    PFN_CSP_REALLOC pfnCspReAlloc;
    PFN_CSP_FREE pfnCspFree;
    PFN_CSP_CACHE_ADD_FILE pfnCspCacheAddFile;
    PFN_CSP_CACHE_LOOKUP_FILE pfnCspCacheLookupFile;
    PFN_CSP_CACHE_DELETE_FILE pfnCspCacheDeleteFile;
    // Belongs to the host, which gets it back as the first argument of its cache callbacks.
    PVOID pvCacheContext;
    PFN_CSP_PAD_DATA pfnCspPadData;
    SCARDCONTEXT hSCardCtx;
    SCARDHANDLE hScard;
    // Room for the minidriver's own state between calls; the host leaves it alone.
    PVOID pvVendorSpecific;
    PFN_CARD_DELETE_CONTEXT pfnCardDeleteContext;
    PFN_CARD_QUERY_CAPABILITIES pfnCardQueryCapabilities;
    PFN_CARD_DELETE_CONTAINER pfnCardDeleteContainer;
    PFN_CARD_CREATE_CONTAINER pfnCardCreateContainer;
    PFN_CARD_GET_CONTAINER_INFO pfnCardGetContainerInfo;
    PFN_CARD_AUTHENTICATE_PIN pfnCardAuthenticatePin;
    PFN_CARD_GET_CHALLENGE pfnCardGetChallenge;
    PFN_CARD_AUTHENTICATE_CHALLENGE pfnCardAuthenticateChallenge;
    PFN_CARD_UNBLOCK_PIN pfnCardUnblockPin;
    PFN_CARD_CHANGE_AUTHENTICATOR pfnCardChangeAuthenticator;
    PFN_CARD_DEAUTHENTICATE pfnCardDeauthenticate;
    PFN_CARD_CREATE_DIRECTORY pfnCardCreateDirectory;
    PFN_CARD_DELETE_DIRECTORY pfnCardDeleteDirectory;
    // These two slots hold the place of unused entries. Without them pfnCardCreateFile and the
    // members after it would move by two pointers.
    LPVOID pvUnused3;
    LPVOID pvUnused4;
    PFN_CARD_CREATE_FILE pfnCardCreateFile;
    PFN_CARD_READ_FILE pfnCardReadFile;
    PFN_CARD_WRITE_FILE pfnCardWriteFile;
    PFN_CARD_DELETE_FILE pfnCardDeleteFile;
    PFN_CARD_ENUM_FILES pfnCardEnumFiles;
    PFN_CARD_GET_FILE_INFO pfnCardGetFileInfo;
    PFN_CARD_QUERY_FREE_SPACE pfnCardQueryFreeSpace;
    PFN_CARD_QUERY_KEY_SIZES pfnCardQueryKeySizes;
    PFN_CARD_SIGN_DATA pfnCardSignData;
    PFN_CARD_RSA_DECRYPT pfnCardRSADecrypt;
    PFN_CARD_CONSTRUCT_DH_AGREEMENT pfnCardConstructDHAgreement;
    // Version 5 and later.
    PFN_CARD_DERIVE_KEY pfnCardDeriveKey;
    PFN_CARD_DESTROY_DH_AGREEMENT pfnCardDestroyDHAgreement;
    PFN_CSP_GET_DH_AGREEMENT pfnCspGetDHAgreement;
    // Version 6 and later.
    PFN_CARD_GET_CHALLENGE_EX pfnCardGetChallengeEx;
    PFN_CARD_AUTHENTICATE_EX pfnCardAuthenticateEx;
    PFN_CARD_CHANGE_AUTHENTICATOR_EX pfnCardChangeAuthenticatorEx;
    PFN_CARD_DEAUTHENTICATE_EX pfnCardDeauthenticateEx;
    PFN_CARD_GET_CONTAINER_PROPERTY pfnCardGetContainerProperty;
    PFN_CARD_SET_CONTAINER_PROPERTY pfnCardSetContainerProperty;
    PFN_CARD_GET_PROPERTY pfnCardGetProperty;
    PFN_CARD_SET_PROPERTY pfnCardSetProperty;
    // Version 7 and later.
    PFN_CSP_UNPAD_DATA pfnCspUnpadData;
    PFN_MD_IMPORT_SESSION_KEY pfnMDImportSessionKey;
    PFN_MD_ENCRYPT_DATA pfnMDEncryptData;
    PFN_CARD_IMPORT_SESSION_KEY pfnCardImportSessionKey;
    PFN_CARD_GET_SHARED_KEY_HANDLE pfnCardGetSharedKeyHandle;
    PFN_CARD_GET_ALGORITHM_PROPERTY pfnCardGetAlgorithmProperty;
    PFN_CARD_GET_KEY_PROPERTY pfnCardGetKeyProperty;
    PFN_CARD_SET_KEY_PROPERTY pfnCardSetKeyProperty;
    PFN_CARD_DESTROY_KEY pfnCardDestroyKey;
    PFN_CARD_PROCESS_ENCRYPTED_DATA pfnCardProcessEncryptedData;
    PFN_CARD_CREATE_CONTAINER_EX pfnCardCreateContainerEx;
};

// Layout checks: two DWORDs (each padded to a pointer on 64-bit) and 61 pointer-sized members.
#if UINTPTR_MAX == 0xFFFFFFFFu
static_assert(sizeof(CARD_DATA) == 252);
#else
// 2 + 61 = 63 slots of 8 bytes make 504; with 4-byte pointers they make 252.
static_assert(sizeof(CARD_DATA) == 504);
#endif
// 13 slots come before hScard (13 * 8 = 104) and 15 before the first card function (15 * 8 = 120),
// so a member lost or added in the host's part shows up here.
static_assert(offsetof(CARD_DATA, hScard) == (sizeof(void*) == 8 ? 104 : 52));
static_assert(offsetof(CARD_DATA, pfnCardDeleteContext) == (sizeof(void*) == 8 ? 120 : 60));
