#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "parsing/authobjectrecord.h"
#include "parsing/certificate.h"
#include "parsing/ciainfo.h"
#include "parsing/privatekeychoice.h"
#include "pcsc/scardconnection.h"
#include "scardoperations/selectstate.h"

// The PKCS #15 files of the card: token information, the object directory and the directories it
// points to, read through the card's file system and parsed into records.

// EF.OD: the paths of the directory files, by kind.
struct ObjectDirectory {
    std::vector<Bytes> privateKeys;         // A0
    std::vector<Bytes> certificates;        // A4
    std::vector<Bytes> dataObjects;         // A7
    std::vector<Bytes> authObjects;         // A8
    std::vector<Bytes> trustedCertificates; // A5
    std::vector<Bytes> usefulCertificates;  // A6
};

// One entry of a certificate directory.
struct CertificateDirectoryEntry {
    Bytes id;
    Bytes path;
};

// A card certificate as the card objects keep it; category says which certificate list of EF.OD
// the entry came from.
struct CertificateRecord {
    Certificate certificate;
    std::int32_t category = 0;
    Bytes path;
};

CIAInfo readTokenInfo(std::shared_ptr<SCardConnection> connection, SelectState& state);
ObjectDirectory readObjectDirectory(std::shared_ptr<SCardConnection> connection, SelectState& state);
std::vector<CertificateDirectoryEntry> readCertificateDirectory(std::shared_ptr<SCardConnection> connection,
                                                                SelectState& state, const Bytes& path);
Certificate readCertificateStructure(std::shared_ptr<SCardConnection> connection, SelectState& state,
                                     const Bytes& path);
std::vector<PrivateKeyChoice> readPrivateKeyDirectory(std::shared_ptr<SCardConnection> connection,
                                                      SelectState& state, const Bytes& path);
std::vector<AuthObjectRecord> readAuthObjectDirectory(std::shared_ptr<SCardConnection> connection,
                                                      SelectState& state, const Bytes& path);

// The same readers over a file's bytes, for callers that have them already.
CIAInfo parseTokenInfoFile(const Bytes& file);
ObjectDirectory parseObjectDirectoryFile(const Bytes& file);
std::vector<CertificateDirectoryEntry> parseCertificateDirectoryFile(const Bytes& file);
Certificate parseCertificateFile(const Bytes& file);
std::vector<PrivateKeyChoice> parsePrivateKeyDirectoryFile(const Bytes& file);
std::vector<AuthObjectRecord> parseAuthObjectDirectoryFile(const Bytes& file);

// Diagnostics, called by no operation: a certificate's PEM and text form, and a file's bytes with
// its elements, as DEBUG lines of the module log.
void readCertificate(std::shared_ptr<SCardConnection> connection, SelectState& state, const Bytes& path);
void dumpFile(std::shared_ptr<SCardConnection> connection, SelectState& state, const Bytes& path);
void dumpObjectDirectory(std::shared_ptr<SCardConnection> connection, SelectState& state);
