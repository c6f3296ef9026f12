#pragma once
// SHA-256 with OpenSSL, fed piece by piece. A copy carries on from the state of the original, so
// a long common beginning (the input document, which both byte ranges of the signer start with)
// is hashed once.

#include <QByteArray>

#include <openssl/evp.h>

class Sha256 {
public:
    Sha256();
    Sha256(const Sha256& other);
    Sha256& operator=(const Sha256& other);
    ~Sha256();

    void add(const char* data, qsizetype size);
    void add(const QByteArray& data) { add(data.constData(), data.size()); }
    // The digest of what was added so far; more may be added afterwards.
    QByteArray result() const;

private:
    EVP_MD_CTX* context_;
};
