/*
 * Turns the card's PKCS #15 files into records. Each read function fetches bytes with readFile and
 * hands them to the matching parse function, which needs no card. Directory files go element by
 * element through forEachElement, while the token information and certificate files use just their
 * first element. A caller starts from the object directory, whose paths lead to the other
 * directories, and certificate directory entries lead on to certificate files. Tolerance differs:
 * a malformed certificate entry fails the whole parse, while a bad private key or authentication
 * object is logged and left out.
 */
#include "scardoperations/pkcs15files.h"

#include <sstream>

#include <botan/data_src.h>
#include <botan/x509cert.h>
#include <fmt/format.h>

#include "core/internalexception.h"
#include "core/logging.h"
#include "parsing/tlvsearch.h"
#include "scardoperations/scardoperations.h"

namespace {

// Both paths are relative to the root: readFile selects the MF first and takes the last two bytes
// as the EF, so no DF is selected on the way.
const Bytes tokenInfoPath{0x50, 0x32};
const Bytes objectDirectoryPath{0x50, 0x31};

// The readers' exceptions name the card-operations source, where callers expect them.
SourceLocation operationsAt(int line) {
    // The line is a fixed number passed by the caller, not the position of the throw in this
    // source.
    return SourceLocation("scardoperations", line);
}

// Bytes after the first element are ignored, because the advanced position is dropped on return.
// An empty file is not caught here; the parser gets an empty range.
TLVNode parseFirstElement(const Bytes& file) {
    const std::uint8_t* pos = file.data();
    return TLVNode::parse(pos, file.data() + file.size());
}

// Calls process for each top-level element; a 00 byte between elements ends the file (filler).
template <typename Process>
void forEachElement(const Bytes& file, Process&& process) {
    // TLVNode::parse must move pos past the element it reads, or the loop would not advance. Only
    // a 00 where a tag should start ends the walk: 30 01 00 00 00 gives one element with the
    // content 00, then stops at the fourth byte. An exception from parse or process ends the walk
    // and reaches the caller.
    const std::uint8_t* pos = file.data();
    const std::uint8_t* end = file.data() + file.size();
    while (pos != end && *pos != 0x00) {
        const TLVNode element = TLVNode::parse(pos, end);
        process(element);
    }
}

} // namespace

CIAInfo parseTokenInfoFile(const Bytes& file) {
    CIAInfo info;
    parseCIAInfo(parseFirstElement(file), info);
    return info;
}

// Elements of an unknown kind or shape are logged and skipped, so one odd entry does not hide the
// rest. Several elements of one kind add to the same list in file order.
ObjectDirectory parseObjectDirectoryFile(const Bytes& file) {
    ObjectDirectory directory;
    forEachElement(file, [&directory](const TLVNode& element) {
        const Bytes& tag = element.tag();
        if (tag.size() != 1) {
            logMessage<LogLevel::INFO>("Tag starting with {} not handled", static_cast<unsigned>(tag[0]));
            return;
        }
        std::vector<Bytes>* list = nullptr;
        switch (tag[0]) {
        case 0xA0:
            list = &directory.privateKeys;
            break;
        case 0xA4:
            list = &directory.certificates;
            break;
        case 0xA5:
            list = &directory.trustedCertificates;
            break;
        case 0xA6:
            list = &directory.usefulCertificates;
            break;
        case 0xA7:
            list = &directory.dataObjects;
            break;
        case 0xA8:
            list = &directory.authObjects;
            break;
        default:
            logMessage<LogLevel::INFO>("Tag {} not handled", static_cast<unsigned>(tag[0]));
            return;
        }
        // The steps go down from the element to the OCTET STRING inside its first SEQUENCE. For A8
        // 0A 30 08 04 06 3F 00 50 15 44 01 the path added to authObjects is 3F 00 50 15 44 01.
        static const TlvPathElement pathSteps[] = {{{0x30}, 0}, {{0x04}, 0}};
        const auto path = isConstructedTag(tag) ? findTlvNodes(element, pathSteps) : std::nullopt;
        if (!path) {
            logMessage<LogLevel::INFO>("Element {} wasn't of expected format", static_cast<unsigned>(tag[0]));
            return;
        }
        list->push_back((*path)->bytes());
    });
    return directory;
}

// Strict, unlike the private key and authentication object parsers: one entry that doesn't fit
// throws, and the entries gathered so far are lost.
std::vector<CertificateDirectoryEntry> parseCertificateDirectoryFile(const Bytes& file) {
    std::vector<CertificateDirectoryEntry> entries;
    forEachElement(file, [&entries](const TLVNode& element) {
        if (element.tag() != Bytes{0x30}) {
            throw InternalException(operationsAt(681), "CD wasn't of expected format");
        }
        static const TlvPathElement pathSteps[] = {{{0xA1}, 0}, {{0x30}, 0}, {{0x30}, 0}, {{0x04}, 0}};
        // The id is in the second SEQUENCE of the entry, hence index 1; the path is looked up
        // separately below the A1 element. Both must be found.
        static const TlvPathElement idSteps[] = {{{0x30}, 1}, {{0x04}, 0}};
        const auto path = findTlvNodes(element, pathSteps);
        const auto id = findTlvNodes(element, idSteps);
        if (!path || !id) {
            throw InternalException(operationsAt(703), "CD wasn't of expected format");
        }
        entries.push_back({(*id)->bytes(), (*path)->bytes()});
    });
    return entries;
}

Certificate parseCertificateFile(const Bytes& file) {
    Certificate certificate;
    parseCertificate(parseFirstElement(file), certificate);
    return certificate;
}

std::vector<PrivateKeyChoice> parsePrivateKeyDirectoryFile(const Bytes& file) {
    std::vector<PrivateKeyChoice> keys;
    forEachElement(file, [&keys](const TLVNode& element) {
        // A fresh key for each element, so a parse that fails halfway leaves nothing behind in the
        // next one.
        PrivateKeyChoice key;
        // Only the record's own parsing is covered. Broken TLV structure throws in forEachElement,
        // outside this try, and fails the whole file.
        try {
            parsePrivateKeyChoice(element, key);
        } catch (const std::exception& e) {
            logMessage<LogLevel::WARNING>("Could not parse private key: {}", e.what());
            return;
        }
        keys.push_back(std::move(key));
    });
    return keys;
}

std::vector<AuthObjectRecord> parseAuthObjectDirectoryFile(const Bytes& file) {
    std::vector<AuthObjectRecord> records;
    forEachElement(file, [&records](const TLVNode& element) {
        // Other tags are skipped before the parser sees them and logged at DEBUG, whereas a
        // SEQUENCE that fails to parse gets a WARNING.
        if (element.tag() != Bytes{0x30}) {
            logMessage<LogLevel::DEBUG>("Ignoring tag {}", bytesToHex(element.tag()));
            return;
        }
        AuthObjectRecord record;
        try {
            parseAuthObjectRecord(element, record);
        } catch (const std::exception& e) {
            logMessage<LogLevel::WARNING>("Could not parse auth obj: {}", e.what());
            return;
        }
        records.push_back(std::move(record));
    });
    return records;
}

CIAInfo readTokenInfo(std::shared_ptr<SCardConnection> connection, SelectState& state) {
    return parseTokenInfoFile(readFile(connection, state, tokenInfoPath));
}

ObjectDirectory readObjectDirectory(std::shared_ptr<SCardConnection> connection, SelectState& state) {
    return parseObjectDirectoryFile(readFile(connection, state, objectDirectoryPath));
}

std::vector<CertificateDirectoryEntry> readCertificateDirectory(std::shared_ptr<SCardConnection> connection,
                                                                SelectState& state, const Bytes& path) {
    return parseCertificateDirectoryFile(readFile(connection, state, path));
}

Certificate readCertificateStructure(std::shared_ptr<SCardConnection> connection, SelectState& state,
                                     const Bytes& path) {
    return parseCertificateFile(readFile(connection, state, path));
}

std::vector<PrivateKeyChoice> readPrivateKeyDirectory(std::shared_ptr<SCardConnection> connection,
                                                      SelectState& state, const Bytes& path) {
    return parsePrivateKeyDirectoryFile(readFile(connection, state, path));
}

std::vector<AuthObjectRecord> readAuthObjectDirectory(std::shared_ptr<SCardConnection> connection,
                                                      SelectState& state, const Bytes& path) {
    return parseAuthObjectDirectoryFile(readFile(connection, state, path));
}

// Decodes with Botan straight from the file's bytes, not through parseCertificateFile, so it shows
// Botan's view of the certificate.
void readCertificate(std::shared_ptr<SCardConnection> connection, SelectState& state, const Bytes& path) {
    const Bytes file = readFile(connection, state, path);
    Botan::DataSource_Memory source(file.data(), file.size());
    const Botan::X509_Certificate certificate(source);
    logDebug(certificate.PEM_encode());
    logDebug(certificate.to_string());
}

void dumpFile(std::shared_ptr<SCardConnection> connection, SelectState& state, const Bytes& path) {
    const Bytes file = readFile(connection, state, path);
    // The text is gathered first and logged in one call at the end, so if an element fails to
    // parse, the hex bytes are not logged either.
    std::ostringstream text;
    text << "File contents:\n" << bytesToHex(file) << '\n';
    forEachElement(file, [&text](const TLVNode& element) { element.dump(text, 0); });
    logDebug(text.str());
}

void dumpObjectDirectory(std::shared_ptr<SCardConnection> connection, SelectState& state) {
    dumpFile(std::move(connection), state, objectDirectoryPath);
}
