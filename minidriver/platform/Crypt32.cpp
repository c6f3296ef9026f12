/*
 * Turns DER certificates into CRYPT32-style contexts and DER RSA public keys into CSP key blobs.
 * OpenSSL parses a certificate, and what the context exposes is copied into one heap holder whose
 * raw pointers refer to its own buffers, so the OpenSSL object can be freed on return. The
 * context's address doubles as the holder's, which is how freeing finds the whole allocation. RSA
 * keys instead go through two small DER readers that hand out pointers into the caller's input and
 * copy nothing.
 */
#include "Crypt32.h"

#include "WinError.h"

#include <openssl/asn1.h>
#include <openssl/objects.h>
#include <openssl/x509.h>

#include <bit>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

namespace {

// One allocation owns everything a context points to.
struct CertificateContext {
    // Must stay the first member, because CertFreeCertificateContext casts this field's address
    // back to the holder.
    CERT_CONTEXT context{};
    CERT_INFO info{};
    // These buffers back the raw pointers in context and info; resizing one after the pointers are
    // set would leave them dangling.
    std::vector<BYTE> encoded;
    std::string algorithmOid;
    std::vector<BYTE> parameters;
    std::vector<BYTE> publicKey;
};

struct X509Free {
    void operator()(X509* x) const { X509_free(x); }
};

} // namespace

PCCERT_CONTEXT CertCreateCertificateContext(DWORD dwCertEncodingType, const BYTE* pbCertEncoded,
                                            DWORD cbCertEncoded) {
    if ((dwCertEncodingType & X509_ASN_ENCODING) == 0 || pbCertEncoded == nullptr || cbCertEncoded == 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    const unsigned char* p = pbCertEncoded;
    std::unique_ptr<X509, X509Free> x509(d2i_X509(nullptr, &p, static_cast<long>(cbCertEncoded)));
    // d2i_X509 moves p past what it parsed, so a mismatch means trailing bytes after the
    // certificate, which are refused.
    if (!x509 || p != pbCertEncoded + cbCertEncoded) {
        SetLastError(CRYPT_E_ASN1_BADTAG);
        return nullptr;
    }
    X509_PUBKEY* pubkey = X509_get_X509_PUBKEY(x509.get());
    ASN1_OBJECT* algorithm = nullptr;
    const unsigned char* keyBytes = nullptr;
    int keyLength = 0;
    X509_ALGOR* algor = nullptr;
    // The get0 call lends pointers into x509, valid only while it lives, so the key bytes are
    // copied below.
    if (pubkey == nullptr || X509_PUBKEY_get0_param(&algorithm, &keyBytes, &keyLength, &algor, pubkey) != 1) {
        SetLastError(CRYPT_E_ASN1_BADTAG);
        return nullptr;
    }
    char oid[128];
    // The final 1 asks for dotted numbers rather than a name, the form szOID_ECC_PUBLIC_KEY has.
    if (OBJ_obj2txt(oid, sizeof(oid), algorithm, 1) <= 0) {
        SetLastError(CRYPT_E_OID_FORMAT);
        return nullptr;
    }
    try {
        auto holder = std::make_unique<CertificateContext>();
        holder->encoded.assign(pbCertEncoded, pbCertEncoded + cbCertEncoded);
        holder->algorithmOid = oid;
        holder->publicKey.assign(keyBytes, keyBytes + keyLength);
        const ASN1_OBJECT* unused = nullptr;
        int parameterType = 0;
        const void* parameterValue = nullptr;
        X509_ALGOR_get0(&unused, &parameterType, &parameterValue, algor);
        if (parameterType != V_ASN1_UNDEF) {
            unsigned char* der = nullptr;
            const int n = i2d_X509_ALGOR(algor, &der);
            if (n > 0) {
                holder->parameters.assign(der, der + n);
            }
            OPENSSL_free(der);
        }
        // The unused bits of the key's BIT STRING.
        DWORD unusedBits = 0;
        // OpenSSL keeps the count in the low three flag bits, meaningful only when the BITS_LEFT
        // flag is set; otherwise zero is reported.
        if (const ASN1_BIT_STRING* bits = X509_get0_pubkey_bitstr(x509.get());
            bits != nullptr && (bits->flags & ASN1_STRING_FLAG_BITS_LEFT) != 0) {
            unusedBits = static_cast<DWORD>(bits->flags & 0x07);
        }

        // Pointers are taken only now, after the last assign, since an assign may move a buffer.
        CERT_PUBLIC_KEY_INFO& spki = holder->info.SubjectPublicKeyInfo;
        spki.Algorithm.pszObjId = holder->algorithmOid.data();
        spki.Algorithm.Parameters = {static_cast<DWORD>(holder->parameters.size()),
                                     holder->parameters.data()};
        spki.PublicKey = {static_cast<DWORD>(holder->publicKey.size()), holder->publicKey.data(), unusedBits};
        holder->context.dwCertEncodingType = dwCertEncodingType;
        holder->context.pbCertEncoded = holder->encoded.data();
        holder->context.cbCertEncoded = cbCertEncoded;
        holder->context.pCertInfo = &holder->info;
        // Ownership passes to the caller, who ends it with CertFreeCertificateContext.
        return &holder.release()->context;
    } catch (const std::bad_alloc&) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
}

BOOL CertFreeCertificateContext(PCCERT_CONTEXT pCertContext) {
    if (pCertContext != nullptr) {
        // The context is the first member of its holder.
        delete reinterpret_cast<const CertificateContext*>(pCertContext);
    }
    return TRUE;
}

namespace {

// One DER element: tag, definite length up to four length bytes. Advances p past it.
bool ReadDer(const BYTE*& p, const BYTE* end, BYTE tag, const BYTE*& value, std::size_t& length) {
    if (end - p < 2 || p[0] != tag) {
        return false;
    }
    std::size_t header = 2;
    length = p[1];
    if (p[1] & 0x80) {
        const std::size_t count = p[1] & 0x7F;
        // A count of 0 is the indefinite form, which DER forbids. More than four bytes are refused
        // so that length cannot overflow.
        if (count == 0 || count > 4 || static_cast<std::size_t>(end - p) < 2 + count) {
            return false;
        }
        length = 0;
        // The length is big-endian: bytes 82 01 0A give count 2 and length 0x010A, or 266, behind
        // a 4-byte header.
        for (std::size_t i = 0; i < count; ++i) {
            length = (length << 8) | p[2 + i];
        }
        header += count;
    }
    // header never exceeds end - p here, so the subtraction cannot wrap. On failure p stays where
    // it was.
    if (static_cast<std::size_t>(end - p) - header < length) {
        return false;
    }
    value = p + header;
    p += header + length;
    return true;
}

// A positive INTEGER without its leading zero bytes.
bool ReadUnsigned(const BYTE*& p, const BYTE* end, const BYTE*& value, std::size_t& length) {
    if (!ReadDer(p, end, 0x02, value, length) || length == 0 || (value[0] & 0x80) != 0) {
        return false;
    }
    // The sign byte goes: 00 C1 becomes C1. One byte is kept even for zero, so value[0] stays
    // readable.
    while (length > 1 && value[0] == 0) {
        ++value;
        --length;
    }
    return true;
}

} // namespace

BOOL CryptDecodeObject(DWORD, const char* lpszStructType, const BYTE* pbEncoded, DWORD cbEncoded, DWORD,
                       void* pvStructInfo, DWORD* pcbStructInfo) {
    // The struct type is a small integer cast to a pointer, so it is compared by address and must
    // not be read as a string.
    if (lpszStructType != RSA_CSP_PUBLICKEYBLOB || pbEncoded == nullptr || pcbStructInfo == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // RSAPublicKey ::= SEQUENCE { modulus INTEGER, publicExponent INTEGER }
    const BYTE* p = pbEncoded;
    const BYTE* end = pbEncoded + cbEncoded;
    const BYTE* sequence = nullptr;
    std::size_t sequenceLength = 0;
    const BYTE* modulus = nullptr;
    std::size_t modulusLength = 0;
    const BYTE* exponent = nullptr;
    std::size_t exponentLength = 0;
    if (!ReadDer(p, end, 0x30, sequence, sequenceLength) || p != end) {
        SetLastError(CRYPT_E_ASN1_BADTAG);
        return FALSE;
    }
    const BYTE* q = sequence;
    const BYTE* sequenceEnd = sequence + sequenceLength;
    // The two integers must fill the sequence exactly. Four exponent bytes fit pubexp, and the
    // modulus cap keeps the bit and size sums well inside a DWORD.
    if (!ReadUnsigned(q, sequenceEnd, modulus, modulusLength) ||
        !ReadUnsigned(q, sequenceEnd, exponent, exponentLength) || q != sequenceEnd || exponentLength > 4 ||
        modulusLength > 0x2000) {
        SetLastError(CRYPT_E_ASN1_BADTAG);
        return FALSE;
    }
    // A 256-byte modulus led by 0xC1 gives 255 * 8 + 8 = 2048 bits; led by 0x01 it gives 2041.
    const auto modulusBits = static_cast<DWORD>((modulusLength - 1) * 8 + std::bit_width(modulus[0]));
    DWORD publicExponent = 0;
    for (std::size_t i = 0; i < exponentLength; ++i) {
        publicExponent = (publicExponent << 8) | exponent[i];
    }
    // The key is fully parsed before this point, so a malformed one fails even when only the size
    // is asked for.
    const DWORD needed = static_cast<DWORD>(sizeof(PUBLICKEYSTRUC) + sizeof(RSAPUBKEY) + modulusLength);
    if (pvStructInfo == nullptr) {
        *pcbStructInfo = needed;
        return TRUE;
    }
    if (*pcbStructInfo < needed) {
        *pcbStructInfo = needed;
        SetLastError(ERROR_MORE_DATA);
        return FALSE;
    }
    auto* out = static_cast<BYTE*>(pvStructInfo);
    const PUBLICKEYSTRUC header{PUBLICKEYBLOB, CUR_BLOB_VERSION, 0, CALG_RSA_KEYX};
    const RSAPUBKEY rsaHeader{RSA1_MAGIC, modulusBits, publicExponent};
    std::memcpy(out, &header, sizeof(header));
    std::memcpy(out + sizeof(header), &rsaHeader, sizeof(rsaHeader));
    BYTE* le = out + sizeof(header) + sizeof(rsaHeader);
    for (std::size_t i = 0; i < modulusLength; ++i) {
        le[i] = modulus[modulusLength - 1 - i];
    }
    *pcbStructInfo = needed;
    return TRUE;
}
