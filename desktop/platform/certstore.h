#pragma once
// Stand-in for the Windows system certificate stores (CRYPT32): each store is a folder of DER
// certificates under <platform root>/certstores/<location>/<store name>/, one file per
// certificate named after its SHA-1 thumbprint ("<40 hex digits>.cer").
//
// A store whose folder has no write permission bit is read-only for everybody, the superuser
// included, as a machine store is for a process without administrator rights: adding and
// deleting then fail with ERROR_ACCESS_DENIED. Opening always works for reading.

#include "platform/wintypes.h"

#include <QString>

#include <cstdint>

namespace winapi {

struct CertStore;
using HCERTSTORE = CertStore*;

struct CERT_CONTEXT {
    DWORD dwCertEncodingType;
    BYTE* pbCertEncoded;
    DWORD cbCertEncoded;
    void* pCertInfo; // not provided
    HCERTSTORE hCertStore;
};
using PCCERT_CONTEXT = const CERT_CONTEXT*;

struct CRYPT_HASH_BLOB {
    DWORD cbData;
    BYTE* pbData;
};

// Providers: only the system-store provider.
inline const char* const CERT_STORE_PROV_SYSTEM_W = reinterpret_cast<const char*>(std::uintptr_t(10));

inline constexpr DWORD X509_ASN_ENCODING = 0x00000001;
inline constexpr DWORD PKCS_7_ASN_ENCODING = 0x00010000;

inline constexpr DWORD CERT_SYSTEM_STORE_CURRENT_USER = 0x00010000;
inline constexpr DWORD CERT_SYSTEM_STORE_LOCAL_MACHINE = 0x00020000;
inline constexpr DWORD CERT_STORE_READONLY_FLAG = 0x00008000;

inline constexpr DWORD CERT_STORE_ADD_NEW = 1;
inline constexpr DWORD CERT_STORE_ADD_USE_EXISTING = 2;
inline constexpr DWORD CERT_STORE_ADD_REPLACE_EXISTING = 3;

inline constexpr DWORD CERT_FIND_ANY = 0;
inline constexpr DWORD CERT_FIND_SHA1_HASH = 0x00010000;
inline constexpr DWORD CERT_FIND_ISSUER_STR_W = 0x00080007;

inline constexpr DWORD CRYPT_E_EXISTS = 0x80092005;
inline constexpr DWORD CRYPT_E_NOT_FOUND = 0x80092004;
inline constexpr DWORD CRYPT_E_ASN1_BADTAG = 0x8009310B;

// para is the store name (UTF-16, null-terminated), e.g. u"ROOT" or u"MY". Null on failure.
HCERTSTORE CertOpenStore(const char* provider, DWORD encodingType, void* cryptProvider, DWORD flags,
                         const void* para);
BOOL CertCloseStore(HCERTSTORE store, DWORD flags);

// Adds a DER certificate. CRYPT_E_ASN1_BADTAG for bytes that are not a certificate (an empty
// encoding included), CRYPT_E_EXISTS for CERT_STORE_ADD_NEW when it is there already,
// ERROR_ACCESS_DENIED for a read-only store. context, when given, receives a context to free.
BOOL CertAddEncodedCertificateToStore(HCERTSTORE store, DWORD encodingType, const BYTE* encoded, DWORD length,
                                      DWORD disposition, PCCERT_CONTEXT* context);

// The next certificate after previous (which is freed) that matches: CERT_FIND_ANY,
// CERT_FIND_SHA1_HASH (para a CRYPT_HASH_BLOB) or CERT_FIND_ISSUER_STR_W (para a UTF-16 text
// found case-insensitively in the issuer name). Null with CRYPT_E_NOT_FOUND at the end.
PCCERT_CONTEXT CertFindCertificateInStore(HCERTSTORE store, DWORD encodingType, DWORD findFlags,
                                          DWORD findType, const void* para, PCCERT_CONTEXT previous);
PCCERT_CONTEXT CertDuplicateCertificateContext(PCCERT_CONTEXT context);
// Deletes the certificate from its store and always frees the context.
BOOL CertDeleteCertificateFromStore(PCCERT_CONTEXT context);
BOOL CertFreeCertificateContext(PCCERT_CONTEXT context);

// The folder that holds a system store ("LocalMachine" or "CurrentUser" location).
QString certificateStoreFolder(DWORD location, const QString& storeName);

} // namespace winapi
