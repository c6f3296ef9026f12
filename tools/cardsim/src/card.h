// The simulated card: file system, PKCS #15 content, PINs, keys and the APDU interpreter.
#pragma once

#include "bytes.h"
#include "contactless.h"
#include "crypto.h"
#include "profiles.h"

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace cardsim {

// Key material and certificates of one card, produced by the test PKI script.
struct CardMaterial {
    struct Key {
        std::string role; // "auth", "sign", "sign2"
        CardKey key;
        Bytes certificate; // DER
    };
    std::vector<Key> keys;
    Bytes rootCa, intermediateCa, secondRootCa, secondIntermediateCa; // DER
    std::string serialNumber;                                         // token serial number text
};

// Loads <dir>/<role>.key and <dir>/<role>.der for the profile's keys and the CA files of <caDir>.
CardMaterial loadMaterial(const Profile& profile, const std::string& dir, const std::string& caDir,
                          const std::string& serial);

struct Pin {
    std::string label;
    uint8_t reference = 0;
    bool local = false;
    uint16_t df = 0x3F00;         // file identifier of the DF that holds the PIN
    std::vector<uint8_t> aliases; // further references (low seven bits) that name this PIN
    Bytes value;
    bool set = true; // false on an unactivated card until set with the PUK
    bool puk = false;
    bool padded = false; // the card expects the PIN zero-padded to 12 bytes
    unsigned minLength = 4, maxLength = 12;
    int maxTries = 3, tries = 3;
    bool verified = false;
    bool oneShot = false; // the verification is used up by one signature
    uint8_t authId = 0;
};

struct KeyObject {
    std::string role;
    uint8_t reference = 0; // as in the private key directory; bit 8 is accepted as well
    CardKey key;
    size_t pin = 0;          // index of the guarding PIN
    Bytes id;                // PKCS #15 iD shared by key and certificate
    Bytes keyPath, certPath; // absolute paths
    Bytes certificate;
    bool generated = false;
};

struct FileNode {
    uint16_t fid = 0;
    bool df = false;
    Bytes aid;
    Bytes data;
    bool readable = true;
    FileNode* parent = nullptr;
    std::vector<std::unique_ptr<FileNode>> children;
    FileNode* child(uint16_t id) const;
    FileNode* add(uint16_t id, bool isDf, Bytes content = {});
    Bytes path() const;
};

struct ApduLogEntry {
    std::chrono::system_clock::time_point when;
    std::string command; // hexadecimal; PIN-carrying data is masked
    std::string name;    // command name
    uint16_t sw = 0;
    size_t responseLength = 0;
    bool secure = false; // came in secure-messaging form (the name is the protected command's)
};

class Card {
public:
    Card(const Profile& profile, CardMaterial material);
    ~Card();
    Card(const Card&) = delete;
    Card& operator=(const Card&) = delete;

    const Profile& profile() const { return profile_; }
    const Bytes& atr() const { return profile_.atr; }

    // Power up or warm reset: returns the ATR and clears the volatile state.
    Bytes reset();
    // Processes one command APDU and returns response data followed by SW1 SW2.
    Bytes transmit(const Bytes& command);

    // Contactless cards: the identifier that the reader reports for FF CA 00 00 00.
    const Bytes& uid() const { return uid_; }
    void setUid(Bytes uid) { uid_ = std::move(uid); }
    bool contactless() const { return pace_ != nullptr; }

    // Switches.
    struct Quirks {
        bool select6a86 = false;  // answer 6A 86 to SELECT with P1 01 or 02
        bool dataVia61xx = false; // answer data with 61 xx, to be fetched with GET RESPONSE
        bool shortReads = false;  // READ BINARY answers hold one byte less than asked (and 90 00)
        // The end-user certificate files answer SELECT with 6A 82 (the CA certificates stay readable).
        bool unreadableCertificates = false;
    } quirks;
    struct Faults {
        bool failNextSignature = false; // next PSO COMPUTE DIGITAL SIGNATURE answers 6F 00
        bool shortNextAnswer = false;   // next answer with data loses its last data byte
    } faults;

    const std::vector<ApduLogEntry>& log() const { return log_; }
    const std::map<std::string, unsigned>& counts() const { return counts_; }
    void resetLog();

    // Test introspection.
    const std::vector<Pin>& pins() const { return pins_; }
    const std::vector<KeyObject>& keys() const { return keys_; }
    static std::string commandName(const Bytes& command);

    static constexpr size_t kMaxChainedData = 4096;
    static constexpr size_t kMaxLog = 20000;

private:
    struct Apdu {
        uint8_t cla = 0, ins = 0, p1 = 0, p2 = 0;
        Bytes data;
        std::optional<unsigned> le; // 1..256
    };
    struct Response {
        Bytes data;
        uint16_t sw = 0x9000;
    };
    static Response sw(uint16_t s) { return Response{{}, s}; }

    Response dispatch(const Apdu& a);
    Response select(const Apdu& a);
    Response readBinary(const Apdu& a);
    Response verify(const Apdu& a);
    Response changeReferenceData(const Apdu& a);
    Response resetRetryCounter(const Apdu& a);
    Response manageSecurityEnvironment(const Apdu& a);
    Response performSecurityOperation(const Apdu& a);
    Response computeSignature(const Apdu& a);
    Response decipher(const Apdu& a);
    Response generalAuthenticate(const Apdu& a);
    Response generateKeyPair(const Apdu& a);
    Response getData(const Apdu& a);
    Response getResponse(const Apdu& a);

    Bytes finish(Response r, const Apdu* a, bool split = true);
    // The card's own interpreter; split: long answers come as 61 xx.
    Bytes process(const Bytes& command, bool split);
    // A contactless card: PACE, then secure messaging around process().
    Bytes processContactless(const Bytes& command, bool& secure);
    Bytes answerPace(const Bytes& command);

    void buildFileSystem();
    void writeAuthObjectDirectory();
    Bytes fcp(const FileNode& node, bool fci) const;
    FileNode* resolvePath(const Bytes& path, FileNode* from) const;
    Pin* findPin(uint8_t reference);
    int findKey(uint8_t reference);
    Bytes pinValue(const Pin& pin, const Bytes& field) const;
    uint16_t checkPin(Pin& pin, const Bytes& candidate);
    Bytes publicKeyTemplate(uint8_t reference, const KeyObject& key) const;

    Profile profile_;
    CardMaterial material_;
    std::vector<Pin> pins_;
    std::vector<KeyObject> keys_;
    std::unique_ptr<FileNode> mf_;
    FileNode* currentDf_ = nullptr;
    FileNode* currentEf_ = nullptr;
    FileNode* aodf_ = nullptr;

    // Security environment.
    std::optional<size_t> signKey_, decipherKey_;
    uint8_t signAlgorithm_ = 0, decipherAlgorithm_ = 0, hashAlgorithm_ = 0;
    bool keyAgreement_ = false;
    Bytes hash_;
    Bytes chained_;
    Bytes pending_; // response data not fetched yet
    uint8_t lastCommandByte_ = 0;

    std::unique_ptr<PaceCard> pace_;
    Bytes uid_;
    Bytes protectedPending_; // protected response data not fetched yet

    std::vector<ApduLogEntry> log_;
    std::map<std::string, unsigned> counts_;
};

} // namespace cardsim
