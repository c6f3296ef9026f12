// The CRYPT32 certificate contexts and decoding the minidriver uses, over OpenSSL. A context
// holds the certificate's DER bytes and the subject public key information.
#pragma once

#include "CryptoApi.h"

inline constexpr DWORD X509_ASN_ENCODING = 0x00000001;
inline constexpr DWORD PKCS_7_ASN_ENCODING = 0x00010000;
inline const char* const RSA_CSP_PUBLICKEYBLOB = reinterpret_cast<const char*>(19);

inline constexpr BYTE PUBLICKEYBLOB = 0x6;
inline constexpr BYTE CUR_BLOB_VERSION = 2;
inline constexpr ALG_ID CALG_RSA_KEYX = 0xA400;
inline constexpr ALG_ID CALG_RSA_SIGN = 0x2400;
inline constexpr DWORD RSA1_MAGIC = 0x31415352; // "RSA1"

inline constexpr DWORD CRYPT_E_ASN1_BADTAG = 0x8009310B;
inline constexpr DWORD CRYPT_E_OID_FORMAT = 0x80091003;

// The public-key algorithm identifier of elliptic-curve keys.
inline constexpr const char* szOID_ECC_PUBLIC_KEY = "1.2.840.10045.2.1";

struct CRYPT_OBJID_BLOB {
    DWORD cbData;
    BYTE* pbData;
};

struct CRYPT_BIT_BLOB {
    DWORD cbData;
    BYTE* pbData;
    DWORD cUnusedBits;
};

struct CRYPT_ALGORITHM_IDENTIFIER {
    char* pszObjId;
    CRYPT_OBJID_BLOB Parameters;
};

struct CERT_PUBLIC_KEY_INFO {
    CRYPT_ALGORITHM_IDENTIFIER Algorithm;
    CRYPT_BIT_BLOB PublicKey;
};

// Only the member the minidriver reads.
struct CERT_INFO {
    CERT_PUBLIC_KEY_INFO SubjectPublicKeyInfo;
};

struct CERT_CONTEXT {
    DWORD dwCertEncodingType;
    BYTE* pbCertEncoded;
    DWORD cbCertEncoded;
    CERT_INFO* pCertInfo;
    void* hCertStore;
};
using PCCERT_CONTEXT = const CERT_CONTEXT*;

struct PUBLICKEYSTRUC {
    BYTE bType;
    BYTE bVersion;
    WORD reserved;
    ALG_ID aiKeyAlg;
};

struct RSAPUBKEY {
    DWORD magic;
    DWORD bitlen;
    DWORD pubexp;
};

// Null on failure, with the reason in GetLastError.
PCCERT_CONTEXT CertCreateCertificateContext(DWORD dwCertEncodingType, const BYTE* pbCertEncoded,
                                            DWORD cbCertEncoded);
BOOL CertFreeCertificateContext(PCCERT_CONTEXT pCertContext);

// Only RSA_CSP_PUBLICKEYBLOB: an RSAPublicKey to PUBLICKEYSTRUC, RSAPUBKEY and the modulus in
// little-endian order. With pvStructInfo null, the size needed is returned.
BOOL CryptDecodeObject(DWORD dwCertEncodingType, const char* lpszStructType, const BYTE* pbEncoded,
                       DWORD cbEncoded, DWORD dwFlags, void* pvStructInfo, DWORD* pcbStructInfo);
