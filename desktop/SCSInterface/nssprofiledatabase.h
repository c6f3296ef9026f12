#pragma once
// One Firefox profile's certificate database, opened read-write through NSS for the time of one
// change: removal of earlier copies of the local CA and its import as a trusted TLS CA. NSS is
// initialised for this database alone and shut down by close().

#include <QByteArray>
#include <QString>

struct NSSTrustDomainStr;

class NssProfileDatabase {
public:
    NssProfileDatabase() = default;
    ~NssProfileDatabase();
    NssProfileDatabase(const NssProfileDatabase&) = delete;
    NssProfileDatabase& operator=(const NssProfileDatabase&) = delete;

    // The path of "cert9.db" (SQLite) or "cert8.db" (legacy Berkeley DB) in a profile folder.
    void open(const QString& databasePath);
    // "sql:<folder>" or "dbm:<folder>".
    static QString databaseSpec(const QString& databasePath);

    // Deletes every certificate of the database whose DER equals the CA's. False when the
    // database is not open or a deletion fails.
    bool removeCertificate(const QByteArray& caDer);
    // Imports the CA and trusts it for TLS servers ("C,,"); false when not open, when a password
    // is required or when NSS refuses.
    bool addTrustedCa(const QByteArray& caDer);

    bool isPasswordRequired() const { return passwordRequired; }
    bool isLegacyFormat() const { return legacy; }
    bool isOpened() const { return opened; }
    void close();

private:
    NSSTrustDomainStr* certDb = nullptr;
    bool legacy = false;
    bool passwordRequired = false;
    bool opened = false;
};
