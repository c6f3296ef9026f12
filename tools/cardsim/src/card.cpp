/*
 * Simulates a smart card with a PKCS #15 file system, PINs, private keys and, for some profiles,
 * PACE with secure messaging. The constructor turns a profile and its key material into PINs, keys
 * and files, and transmit() then takes one command APDU at a time and logs it. A contact command
 * goes through process(), dispatch(), one handler and finish(); a contactless one first passes
 * processContactless(), which unwraps it, calls process() and wraps the answer. The handlers share
 * the current file, the verified flags of the PINs and the selected keys and hash, so order
 * matters: a signature needs a key selection and a verified PIN first. reset() clears this session
 * state but keeps PIN values, tries and generated keys.
 */
#include "card.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include <openssl/crypto.h>
#include <openssl/sha.h>

namespace cardsim {

namespace {

const Bytes kPkcs15Aid = {0xA0, 0x00, 0x00, 0x00, 0x63, 0x50, 0x4B, 0x43, 0x53, 0x2D, 0x31, 0x35};
constexpr uint16_t kMf = 0x3F00;
constexpr uint16_t kSigningDf = 0x5016;

Bytes fid(uint16_t id) {
    return {static_cast<uint8_t>(id >> 8), static_cast<uint8_t>(id)};
}

Bytes readFileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + path);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

Bytes sha1(const Bytes& data) {
    Bytes out(SHA_DIGEST_LENGTH);
    SHA1(data.data(), data.size(), out.data());
    return out;
}

// The PIN value without the zero padding that identity cards get.
Bytes stripPadding(const Bytes& field) {
    Bytes v = field;
    while (!v.empty() && v.back() == 0x00)
        v.pop_back();
    return v;
}

// CRYPTO_memcmp takes the same time wherever the first difference lies. It needs equal lengths, so
// these are compared first.
bool sameSecret(const Bytes& a, const Bytes& b) {
    return a.size() == b.size() && (a.empty() || CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0);
}

} // namespace

// Each key of the profile is looked up by its role: role "auth" reads auth.key and auth.der in
// dir. An unreadable certificate file throws std::runtime_error, so no half-filled material is
// returned.
CardMaterial loadMaterial(const Profile& profile, const std::string& dir, const std::string& caDir,
                          const std::string& serial) {
    CardMaterial m;
    for (const auto& keyDef : profile.keys) {
        CardMaterial::Key k;
        k.role = keyDef.role;
        k.key = CardKey::loadPem(dir + "/" + keyDef.role + ".key");
        k.certificate = readFileBytes(dir + "/" + keyDef.role + ".der");
        m.keys.push_back(std::move(k));
    }
    m.rootCa = readFileBytes(caDir + "/root1.der");
    m.intermediateCa = readFileBytes(caDir + "/int1.der");
    m.secondRootCa = readFileBytes(caDir + "/root2.der");
    m.secondIntermediateCa = readFileBytes(caDir + "/int2.der");
    m.serialNumber = serial;
    return m;
}

FileNode* FileNode::child(uint16_t id) const {
    for (const auto& c : children)
        if (c->fid == id)
            return c.get();
    return nullptr;
}

// The returned pointer stays valid as more children are added: the vector moves its unique_ptrs,
// not the nodes. The parent link set here is what path() and SELECT use to climb.
FileNode* FileNode::add(uint16_t id, bool isDf, Bytes content) {
    auto n = std::make_unique<FileNode>();
    n->fid = id;
    n->df = isDf;
    n->data = std::move(content);
    n->parent = this;
    children.push_back(std::move(n));
    return children.back().get();
}

// Walks up to the root and puts each identifier in front, so a file 4332 in DF 5016 gives 3F 00 50
// 16 43 32. The result has the same form as KeyObject::certPath, which select() compares with it.
Bytes FileNode::path() const {
    Bytes p;
    for (const FileNode* n = this; n; n = n->parent)
        p.insert(p.begin(), {static_cast<uint8_t>(n->fid >> 8), static_cast<uint8_t>(n->fid)});
    return p;
}

// Builds the PINs first, then the keys, then the files, since the directories written by
// buildFileSystem() describe both. reset() comes last because it needs the finished root as
// current directory.
Card::Card(const Profile& profile, CardMaterial material)
    : profile_(profile), material_(std::move(material)) {
    // PINs and PUK.
    auto makePin = [this](std::string label, uint8_t ref, bool local, uint16_t df, const char* value) {
        Pin p;
        p.label = std::move(label);
        p.reference = ref;
        p.local = local;
        p.df = df;
        p.value = ascii(value);
        p.padded = profile_.identityCard;
        return p;
    };
    Pin pin1, pin2, puk;
    switch (profile_.scheme) {
    case PinScheme::Identity:
        pin1 = makePin("PIN1", 0x11, false, kMf, kPin1);
        pin2 = makePin("PIN2", 0x02, true, kSigningDf, kPin2);
        puk = makePin("PUK", 0x03, true, kMf, kPuk);
        puk.aliases = {0x12, 0x13};
        break;
    case PinScheme::Other:
        pin1 = makePin("PIN1", 0x11, true, kMf, kPin1);
        pin2 = makePin("PIN2", 0x15, true, kSigningDf, kPin2);
        puk = makePin("PUK", 0x12, false, kMf, kPuk);
        puk.aliases = {0x13};
        break;
    case PinScheme::Oberthur:
        // Both PINs carry reference 0x01 in this scheme. findPin() tells them apart by the current
        // directory: PIN2 is found from 5016 and PIN1 from the root.
        pin1 = makePin("PIN1", 0x01, true, kMf, kPin1);
        pin2 = makePin("PIN2", 0x01, true, kSigningDf, kPin2);
        puk = makePin("PUK", 0x02, false, kMf, kPuk);
        puk.aliases = {0x13};
        break;
    }
    pin1.authId = 0x01;
    pin2.authId = 0x02;
    // A one-shot PIN loses its verified state after each successful signature, so every further
    // signature needs a new VERIFY.
    pin2.oneShot = true;
    puk.authId = 0x03;
    puk.puk = true;
    puk.minLength = 8;
    puk.maxTries = puk.tries = 5;
    if (profile_.unactivated) {
        // A PIN that is not activated has no value, and VERIFY and CHANGE REFERENCE DATA refuse
        // it. RESET RETRY COUNTER with a new value sets it.
        for (Pin* p : {&pin1, &pin2}) {
            p->set = false;
            wipe(p->value);
        }
    }
    // The order is relied on elsewhere: KeyObject::pin is an index into this list (0 for PIN1, 1
    // for PIN2), and answerPace() takes PIN1 from position 0.
    pins_ = {pin1, pin2, puk};

    // Keys.
    for (auto& mk : material_.keys) {
        // Reference and paths follow from the key's role. The key path and the certificate path
        // must name the same directory, because buildFileSystem() places both files by the
        // certificate path.
        KeyObject k;
        k.role = mk.role;
        bool ec = mk.key.kind() == KeyKind::Ec;
        if (mk.role == "auth") {
            k.reference = profile_.identityCard ? 0x01 : (ec ? 0x11 : 0x01);
            k.pin = 0;
            k.keyPath = hex("3F004B01");
            k.certPath = hex("3F004331");
        } else if (mk.role == "sign") {
            k.reference = profile_.identityCard ? 0x02 : (ec ? 0x13 : 0x02);
            k.pin = 1;
            k.keyPath = hex("3F0050164B02");
            k.certPath = hex("3F0050164332");
        } else {
            k.reference = 0x03;
            k.pin = 1;
            k.keyPath = hex("3F0050164B03");
            k.certPath = hex("3F0050164339");
        }
        // The identifier is the SHA-1 of the public point or modulus. The key and certificate
        // directories both carry it, which is how a host pairs them. It must be computed before
        // the key is moved out of mk below.
        k.id = sha1(ec ? mk.key.ecPoint() : mk.key.rsaModulus());
        k.certificate = mk.certificate;
        k.key = std::move(mk.key);
        keys_.push_back(std::move(k));
    }
    material_.keys.clear();
    if (profile_.pace != PaceForm::None) {
        pace_ = std::make_unique<PaceCard>(profile_.pace);
        // A 7-byte identifier, distinct per card: 04 and the start of a hash of the serial number.
        Bytes digest(SHA256_DIGEST_LENGTH);
        SHA256(reinterpret_cast<const unsigned char*>(material_.serialNumber.data()),
               material_.serialNumber.size(), digest.data());
        uid_ = {0x04};
        uid_.insert(uid_.end(), digest.begin(), digest.begin() + 6);
    }
    buildFileSystem();
    reset();
}

Card::~Card() {
    for (auto& p : pins_)
        wipe(p.value);
}

// Creates the file tree once. The defect settings and the without... flags of the profile leave
// out or distort single structures, so that hosts can be tried against unusual cards.
void Card::buildFileSystem() {
    mf_ = std::make_unique<FileNode>();
    mf_->fid = kMf;
    mf_->df = true;
    mf_->aid = kPkcs15Aid;
    FileNode* esign = mf_->add(kSigningDf, true);

    auto pathOf = [this](const Bytes& p) {
        Bytes inner = tlv(0x04, p);
        // With this defect the path also carries an index and a length. Only the private key
        // entries use pathOf; the certificate and object directories use plainPath and keep the
        // bare path.
        if (profile_.defect == Defect::PathIndexLength)
            return tlv(0x30, concat({inner, derInt(0), tlv(0x80, Bytes{0x00, 0x10})}));
        return tlv(0x30, inner);
    };
    auto plainPath = [](const Bytes& p) { return tlv(0x30, tlv(0x04, p)); };

    // EF.DIR: the PKCS #15 application with the card OID in its discretionary data.
    if (!profile_.withoutEfDir) {
        Bytes app = concat({tlv(0x4F, kPkcs15Aid), tlv(0x50, ascii("FINEID")), tlv(0x51, fid(kMf))});
        if (!profile_.cardOid.empty())
            append(app, tlv(0x73, derOid(profile_.cardOid)));
        mf_->add(0x2F00, false, tlv(0x61, app));
    }

    // Token information: kept within the short length form so that simple TLV walkers read it.
    if (!profile_.withoutTokenInfo) {
        Bytes head = concat({derInt(1), tlv(0x04, ascii(material_.serialNumber))});
        if (profile_.defect != Defect::NoManufacturer)
            append(head, tlv(0x0C, ascii("Velmora Test")));
        append(head, tlv(0x80, ascii(profile_.label)));
        append(head, derBits({}));
        if (profile_.defect == Defect::RecordInfoFirst)
            append(head, tlv(0xA1, Bytes{0x80, 0x01, 0x00, 0x81, 0x01, 0x00})); // recordInfo [1]
        bool rsa = false, ec = false;
        for (const auto& k : keys_)
            (k.key.kind() == KeyKind::Ec ? ec : rsa) = true;
        struct Alg {
            unsigned mechanism;
            std::initializer_list<unsigned> ops;
            unsigned ref;
            bool forEc;
        };
        // Operations: 1 compute-signature, 5 decipher, 7 generate-key.
        const Alg algs[] = {{0x0001, {1, 5}, 0x02, false}, {0x0040, {1}, 0x42, false},
                            {0x1041, {1}, 0x04, true},     {0x1044, {1}, 0x44, true},
                            {0x0041, {1}, 0x52, false},    {0x1050, {7}, 0x0F, true}};
        Bytes list;
        unsigned n = 1;
        for (const auto& a : algs) {
            if ((a.forEc && !ec) || (!a.forEc && !rsa))
                continue;
            Bytes entry = tlv(0x30, concat({derInt(n), derInt(a.mechanism), Bytes{0x05, 0x00}, derBits(a.ops),
                                            derInt(a.ref)}));
            // 129 is a two-byte header plus 127 content bytes, the most a one-octet length can
            // announce. The size is tried with the entry included, and the first entry that does
            // not fit ends the list.
            if (tlv(0x30, concat({head, tlv(0xA2, concat({list, entry}))})).size() > 129)
                break;
            // n grows only with an entry that is really added, so the numbers run 1, 2, 3 without
            // gaps even when algorithms of the other key type are skipped.
            append(list, entry);
            ++n;
        }
        mf_->add(0x5032, false, tlv(0x30, concat({head, tlv(0xA2, list)})));
    }

    // Certificates and keys.
    for (const auto& k : keys_) {
        // A path longer than four bytes lies in the signing directory: 3F004331 belongs to the
        // root, 3F0050164332 to 5016. The last two bytes are the file identifier.
        FileNode* dir = k.certPath.size() > 4 ? esign : mf_.get();
        dir->add(static_cast<uint16_t>(k.certPath[k.certPath.size() - 2] << 8 | k.certPath.back()), false,
                 k.certificate);
        FileNode* keyFile =
            dir->add(static_cast<uint16_t>(k.keyPath[k.keyPath.size() - 2] << 8 | k.keyPath.back()), false);
        // The private key file can be selected, but READ BINARY answers 6982. The key itself lives
        // in keys_ and the file has no content.
        keyFile->readable = false;
    }
    mf_->add(0x4333, false, material_.intermediateCa);
    mf_->add(0x4334, false, material_.rootCa);
    mf_->add(0x4335, false, material_.secondRootCa);
    mf_->add(0x4336, false, material_.intermediateCa);
    mf_->add(0x4337, false, material_.secondIntermediateCa);

    // Private key directory.
    Bytes prkdf;
    for (const auto& k : keys_) {
        bool ec = k.key.kind() == KeyKind::Ec;
        std::string label = k.role == "auth"   ? "Authentication key"
                            : k.role == "sign" ? "Signing key"
                                               : "Second signing key";
        // A non-repudiation key asks for its PIN at every use (userConsent 1), as on real cards.
        Bytes common =
            tlv(0x30, concat({tlv(0x0C, ascii(label)), derBits({0}), tlv(0x04, Bytes{pins_[k.pin].authId}),
                              k.role == "auth" ? Bytes{} : derInt(1)}));
        // The bits are PKCS #15 key usage flags: sign is 2, decrypt 1, unwrap 5, derive 8 and
        // nonRepudiation 9. An EC authentication key therefore offers derivation where an RSA one
        // offers decryption.
        Bytes usage = k.role == "auth" ? (ec ? derBits({2, 8}) : derBits({1, 2, 5})) : derBits({9});
        Bytes keyAttrs = concat({tlv(0x04, k.id), usage, derBits({0, 2, 3, 4}), derInt(k.reference)});
        if (profile_.defect == Defect::EndDateWrongTag)
            append(keyAttrs, tlv(0x80, ascii("20351231235959Z")));
        Bytes typeAttrs =
            ec ? tlv(0x30, pathOf(k.keyPath)) : tlv(0x30, concat({pathOf(k.keyPath), derInt(k.key.bits())}));
        append(prkdf, tlv(ec ? 0xA0 : 0x30, concat({common, tlv(0x30, keyAttrs), tlv(0xA1, typeAttrs)})));
    }
    mf_->add(0x4402, false, prkdf);

    // Certificate directories: end-user certificates, trusted (root) and useful (intermediate) certificates.
    Bytes cdf;
    for (const auto& k : keys_) {
        std::string label = k.role == "auth"   ? "Authentication certificate"
                            : k.role == "sign" ? "Signing certificate"
                                               : "Second signing certificate";
        append(cdf, tlv(0x30, concat({tlv(0x30, tlv(0x0C, ascii(label))), tlv(0x30, tlv(0x04, k.id)),
                                      tlv(0xA1, tlv(0x30, plainPath(k.certPath)))})));
    }
    mf_->add(0x4403, false, cdf);
    // Builds one CA entry. 01 01 FF is the DER value TRUE, which marks the certificate as that of
    // an authority.
    auto caEntry = [&plainPath](const char* label, uint8_t id, const char* path) {
        return tlv(0x30, concat({tlv(0x30, tlv(0x0C, ascii(label))),
                                 tlv(0x30, concat({tlv(0x04, Bytes{id}), Bytes{0x01, 0x01, 0xFF}})),
                                 tlv(0xA1, tlv(0x30, plainPath(hex(path))))}));
    };
    mf_->add(0x4404, false,
             concat({caEntry("Root CA", 0xC1, "3F004334"), caEntry("Second root CA", 0xC2, "3F004335")}));
    mf_->add(0x4405, false,
             concat({caEntry("Intermediate CA", 0xC3, "3F004333"),
                     caEntry("Second intermediate CA", 0xC4, "3F004337")}));

    // The node is kept in aodf_ because its content is rewritten when a PIN becomes activated.
    aodf_ = mf_->add(0x4401, false);
    writeAuthObjectDirectory();

    if (!profile_.withoutOd) {
        // The object directory is the host's starting point: each tag names a kind of object and
        // holds the path of the directory file that lists them.
        mf_->add(0x5031, false,
                 concat({tlv(0xA0, plainPath(hex("3F004402"))), tlv(0xA4, plainPath(hex("3F004403"))),
                         tlv(0xA5, plainPath(hex("3F004404"))), tlv(0xA6, plainPath(hex("3F004405"))),
                         tlv(0xA8, plainPath(hex("3F004401")))}));
    }
}

// Rebuilds the whole content from pins_. It runs at construction and again when
// resetRetryCounter() activates a PIN, since the initialized flag and the minimum length change
// then.
void Card::writeAuthObjectDirectory() {
    // Each entry stays below 128 bytes, in the short length form throughout.
    Bytes aod;
    for (const auto& p : pins_) {
        Bytes common = tlv(0x0C, ascii(p.label));
        // Both PINs name authId 3, the PUK, as the object that unblocks them. The PUK itself has
        // no such reference.
        if (!p.puk)
            append(common, tlv(0x04, Bytes{0x03}));
        // Password flags: local (1), initialized (4), needs-padding (5), unblockingPassword (6).
        uint8_t octet = 0;
        unsigned highest = 0;
        // The bits are listed in rising order, so the last one set is the highest and gives the
        // count of unused bits. A local, initialized PIN has bits 1 and 4: octet 48, three unused
        // bits, 03 02 03 48.
        for (auto [bit, on] : {std::pair{1u, p.local}, {4u, p.set}, {5u, p.padded}, {6u, p.puk}}) {
            if (on) {
                octet |= static_cast<uint8_t>(0x80 >> bit);
                highest = bit;
            }
        }
        Bytes flags = octet ? Bytes{0x03, 0x02, static_cast<uint8_t>(7 - highest), octet} : derBits({});
        unsigned minLength = p.set ? p.minLength : 0;
        Bytes attrs = concat({flags, Bytes{0x0A, 0x01, 0x01}, derInt(minLength), derInt(p.maxLength),
                              derInt(p.maxLength), tlv(0x80, Bytes{p.reference})});
        if (p.padded)
            append(attrs, tlv(0x04, Bytes{0x00}));
        Bytes dfPath = p.df == kMf ? fid(kMf) : concat({fid(kMf), fid(p.df)});
        append(attrs, tlv(0x30, tlv(0x04, dfPath)));
        append(aod, tlv(0x30, concat({tlv(0x30, common), tlv(0x30, tlv(0x04, Bytes{p.authId})),
                                      tlv(0xA1, tlv(0x30, attrs))})));
    }
    aodf_->data = aod;
}

// Models power-up: verified PINs, key selections, partial data and the PACE session are gone,
// while tries left and changed PIN values survive. Returns the ATR.
Bytes Card::reset() {
    for (auto& p : pins_)
        p.verified = false;
    currentDf_ = mf_.get();
    currentEf_ = nullptr;
    signKey_.reset();
    decipherKey_.reset();
    signAlgorithm_ = decipherAlgorithm_ = hashAlgorithm_ = 0;
    keyAgreement_ = false;
    hash_.clear();
    chained_.clear();
    pending_.clear();
    protectedPending_.clear();
    if (pace_)
        pace_->drop();
    return profile_.atr;
}

void Card::resetLog() {
    log_.clear();
    counts_.clear();
}

// Names a command for the log by its instruction byte; only class FF is told apart. An instruction
// outside the list is shown in hexadecimal, for example "INS 84".
std::string Card::commandName(const Bytes& c) {
    if (c.size() < 4)
        return "MALFORMED";
    uint8_t ins = c[1];
    if (c[0] == 0xFF)
        return ins == 0xCA ? "GET UID" : "READER COMMAND";
    switch (ins) {
    case 0xA4:
        return "SELECT";
    case 0xB0:
        return "READ BINARY";
    case 0x20:
        return "VERIFY";
    case 0x24:
        return "CHANGE REFERENCE DATA";
    case 0x2C:
        return "RESET RETRY COUNTER";
    case 0x22:
        return "MSE SET";
    case 0x2A:
        if (c[2] == 0x90 && c[3] == 0xA0)
            return "PSO HASH";
        if (c[2] == 0x9E && c[3] == 0x9A)
            return "PSO COMPUTE DIGITAL SIGNATURE";
        if (c[2] == 0x80 && c[3] == 0x86)
            return "PSO DECIPHER";
        return "PSO";
    case 0x86:
    case 0x87:
        return "GENERAL AUTHENTICATE";
    case 0x47:
        return "GENERATE KEY PAIR";
    case 0xCB:
    case 0xCA:
        return "GET DATA";
    case 0xC0:
        return "GET RESPONSE";
    default: {
        static const char* digits = "0123456789ABCDEF";
        return std::string("INS ") + digits[ins >> 4] + digits[ins & 0x0F];
    }
    }
}

// Entry point for one APDU. The profile decides the route: a card with PACE takes the contactless
// one, any other the contact one, which may split long answers.
Bytes Card::transmit(const Bytes& command) {
    bool secure = false;
    Bytes out = pace_ ? processContactless(command, secure) : process(command, true);

    ApduLogEntry e;
    e.when = std::chrono::system_clock::now();
    e.name = commandName(command);
    // VERIFY, CHANGE REFERENCE DATA and RESET RETRY COUNTER carry secrets, so the log keeps only
    // their five header bytes. Longer commands with other instructions are logged whole.
    bool secret = command.size() > 5 && (command[1] == 0x20 || command[1] == 0x24 || command[1] == 0x2C);
    e.command = secret ? toHex(command.data(), 5) + "********" : toHex(command);
    // Reading the last two bytes relies on each path through process() and processContactless()
    // ending in a status word.
    e.sw = static_cast<uint16_t>(out[out.size() - 2] << 8 | out.back());
    e.responseLength = out.size() - 2;
    e.secure = secure;
    // When the log is full, its older half is removed in one go, which saves shifting the list at
    // every command. counts_ is not trimmed.
    if (log_.size() >= kMaxLog)
        log_.erase(log_.begin(), log_.begin() + static_cast<long>(kMaxLog / 2));
    log_.push_back(std::move(e));
    ++counts_[commandName(command)];
    return out;
}

// Parses a short APDU, runs it and finishes the answer. With split false the whole answer is
// returned whatever its length, because processContactless() has to wrap it in one piece before it
// is cut.
Bytes Card::process(const Bytes& command, bool split) {
    lastCommandByte_ = command.empty() ? 0 : command.back();
    Apdu a;
    Response r;
    bool parsed = false;
    if (command.size() < 4) {
        r = sw(0x6700);
    } else {
        a.cla = command[0];
        a.ins = command[1];
        a.p1 = command[2];
        a.p2 = command[3];
        if (command.size() == 4) {
            parsed = true;
        } else if (command.size() == 5) {
            // A lone fifth byte is Le, and 00 stands for 256.
            a.le = command[4] == 0 ? 256u : command[4];
            parsed = true;
        } else {
            size_t lc = command[4];
            // Lc must match the real length exactly, with or without a Le byte after the data: 00
            // A4 00 0C 02 3F 00 has seven bytes, 5 + 2, so it carries data and no Le.
            if (lc != 0 && command.size() == 5 + lc) {
                a.data.assign(command.begin() + 5, command.end());
                parsed = true;
            } else if (lc != 0 && command.size() == 6 + lc) {
                a.data.assign(command.begin() + 5, command.end() - 1);
                a.le = command.back() == 0 ? 256u : command.back();
                parsed = true;
            } else {
                r = sw(0x6700); // extended or inconsistent length
            }
        }
        if (parsed)
            r = dispatch(a);
    }
    // Without a parsed command finish() gets null, so its rules for single instructions do not
    // apply to the error answer.
    return finish(std::move(r), parsed ? &a : nullptr, split);
}

namespace {

Bytes withStatus(Bytes data, uint16_t status) {
    data.push_back(static_cast<uint8_t>(status >> 8));
    data.push_back(static_cast<uint8_t>(status));
    return data;
}

} // namespace

// Sorts the commands of a contactless card: GET UID, the rest of a protected answer, plain
// commands for PACE, and protected commands for process(). secure is set only for the protected
// ones, for the log.
Bytes Card::processContactless(const Bytes& command, bool& secure) {
    // The reader answers GET UID itself, in the clear, whatever the card's state.
    if (command == Bytes{0xFF, 0xCA, 0x00, 0x00, 0x00})
        return withStatus(uid_, 0x9000);
    // GET RESPONSE for the rest of a protected answer travels below secure messaging.
    // Hosts send it plain or in protected form (with the counter of the command it continues).
    if (command.size() >= 5 && (command[0] & ~0x0C) == 0x00 && command[1] == 0xC0 &&
        !protectedPending_.empty()) {
        secure = (command[0] & 0x0C) == 0x0C;
        // Only the five-byte form has a usable length byte. A protected GET RESPONSE is longer and
        // gets up to 256 bytes.
        size_t wanted = command.size() == 5 && command[4] != 0 ? command[4] : 256;
        size_t n = std::min<size_t>(wanted, protectedPending_.size());
        Bytes chunk(protectedPending_.begin(), protectedPending_.begin() + static_cast<long>(n));
        protectedPending_.erase(protectedPending_.begin(), protectedPending_.begin() + static_cast<long>(n));
        uint16_t status =
            protectedPending_.empty()
                ? 0x9000
                : static_cast<uint16_t>(0x6100 | (std::min<size_t>(protectedPending_.size(), 256) & 0xFF));
        return withStatus(std::move(chunk), status);
    }
    // A command other than GET RESPONSE gives up the rest of the previous protected answer.
    protectedPending_.clear();
    if (command.size() < 4)
        return withStatus({}, 0x6700);
    const uint8_t cla = command[0];
    if (cla == 0xFF)
        return withStatus({}, 0x6E00);
    // Both bits of 0C mark secure messaging. A class without them is a plain command, which
    // answerPace() serves or uses to end the session.
    if ((cla & 0x0C) != 0x0C)
        return answerPace(command);

    secure = true;
    if (!pace_->established()) {
        return withStatus({}, 0x6982);
    }
    std::optional<Bytes> plain = pace_->unwrapCommand(command);
    if (!plain) {
        // A broken protected command ends the session: the terminal runs PACE again.
        pace_->drop();
        return withStatus({}, 0x6988);
    }
    // The plain command goes through the same handlers as on a contact card. It may hold a PIN, so
    // it is wiped straight after use.
    Bytes answer = process(*plain, false);
    wipe(*plain);
    uint16_t status = static_cast<uint16_t>(answer[answer.size() - 2] << 8 | answer.back());
    answer.resize(answer.size() - 2);
    Bytes wrapped = pace_->wrapResponse(answer, status);
    wipe(answer);
    if (wrapped.size() <= 256 && !quirks.dataVia61xx)
        return withStatus(std::move(wrapped), 0x9000);
    protectedPending_ = std::move(wrapped);
    // Normally the first 256 bytes go out at once. With dataVia61xx nothing does, and the host
    // fetches even a short answer through GET RESPONSE.
    size_t first = quirks.dataVia61xx ? 0 : 256;
    Bytes head(protectedPending_.begin(), protectedPending_.begin() + static_cast<long>(first));
    protectedPending_.erase(protectedPending_.begin(), protectedPending_.begin() + static_cast<long>(first));
    return withStatus(
        std::move(head),
        static_cast<uint16_t>(0x6100 | (std::min<size_t>(protectedPending_.size(), 256) & 0xFF)));
}

// Serves the plain commands of the PACE exchange: first MSE with the template, then the GENERAL
// AUTHENTICATE steps. The password comes from PIN1, so wrong attempts use the same try counter as
// VERIFY.
Bytes Card::answerPace(const Bytes& command) {
    const uint8_t cla = command[0], ins = command[1], p1 = command[2], p2 = command[3];
    Bytes data;
    // Lc must fit the length, with or without Le. A command of four or five bytes passes with
    // empty data.
    if (command.size() > 5 && (command.size() == 5u + command[4] || command.size() == 6u + command[4]))
        data.assign(command.begin() + 5, command.begin() + 5 + command[4]);
    else if (command.size() > 5)
        return withStatus({}, 0x6700);

    if (cla == 0x00 && ins == 0x22 && p1 == 0xC1 && p2 == 0xA4)
        return withStatus({}, pace_->setAuthenticationTemplate(data));
    if ((cla == 0x00 || cla == 0x10) && ins == 0x86 && p1 == 0x00 && p2 == 0x00) {
        Pin& pin1 = pins_[0];
        Bytes password;
        // 7C 00, an empty template, opens the exchange. Only this step checks the try counter and
        // hands over the password; later steps pass an empty one.
        const bool firstStep = !data.empty() && data == Bytes{0x7C, 0x00};
        if (firstStep) {
            if (pin1.tries <= 0) {
                pace_->drop();
                return withStatus({}, 0x63C1);
            }
            password = PaceCard::passwordBytes(profile_.pace, pin1.value);
        }
        PaceCard::Answer answer = pace_->generalAuthenticate(cla == 0x10, data, password);
        wipe(password);
        if (answer.wrongPassword) {
            // 63 Cx with x one above the tries left: 63 C1 is the locked PIN.
            --pin1.tries;
            pin1.verified = false;
            return withStatus({}, static_cast<uint16_t>(0x63C0 | ((pin1.tries + 1) & 0x0F)));
        }
        // A completed exchange proves knowledge of the PIN and restores its tries, as a correct
        // VERIFY does. It does not set the verified flag, so signing still needs VERIFY.
        if (pace_->established())
            pin1.tries = pin1.maxTries;
        return withStatus(std::move(answer.data), answer.sw);
    }
    // Before PACE nothing else is served; after it, a plain command ends the session.
    pace_->drop();
    return withStatus({}, 0x6982);
}

// Applies the simulated faults and quirks, splits long contact answers and appends the status
// word. What does not fit waits in pending_ for GET RESPONSE.
Bytes Card::finish(Response r, const Apdu* a, bool split) {
    // The fault waits for an answer that has data and strikes once; status-only answers leave it
    // armed.
    if (faults.shortNextAnswer && !r.data.empty()) {
        faults.shortNextAnswer = false;
        r.data.pop_back();
    }
    // A card may answer READ BINARY with less than asked; the host reads on from what it got.
    if (quirks.shortReads && a && a->ins == 0xB0 && r.sw == 0x9000 && r.data.size() > 1)
        r.data.pop_back();
    bool isGetResponse = a && a->ins == 0xC0;
    // GET RESPONSE is left out because getResponse() manages pending_ itself; with dataVia61xx its
    // chunk would otherwise be put back as pending data, and the host would never receive it.
    if (split && !isGetResponse && (r.data.size() > 256 || (quirks.dataVia61xx && !r.data.empty())) &&
        (r.sw == 0x9000)) {
        pending_ = std::move(r.data);
        r.data.clear();
        if (!quirks.dataVia61xx) {
            // Some hosts take 61 xx whose xx equals the command's last byte as a complete answer:
            // such a split moves by one byte.
            long first = 256;
            // A 384-byte signature normally splits into 256 and 128 bytes with 6180. If the
            // command ended in 80, 255 bytes go out first and 129 remain, so the status becomes
            // 6181.
            if (((pending_.size() - 256) & 0xFF) == lastCommandByte_ && pending_.size() - 256 < 256)
                first = 255;
            r.data.assign(pending_.begin(), pending_.begin() + first);
            pending_.erase(pending_.begin(), pending_.begin() + first);
        }
        r.sw = static_cast<uint16_t>(0x6100 | (std::min<size_t>(pending_.size(), 256) & 0xFF));
    }
    Bytes out = std::move(r.data);
    out.push_back(static_cast<uint8_t>(r.sw >> 8));
    out.push_back(static_cast<uint8_t>(r.sw));
    return out;
}

Card::Response Card::dispatch(const Apdu& a) {
    // Any instruction but GET RESPONSE discards the rest of a split answer, so a later GET
    // RESPONSE cannot return stale data.
    if (a.ins != 0xC0)
        pending_.clear();
    // FF must be caught before the general class test below: it has bits of 0C set and would be
    // answered with 6882 instead of 6E00.
    if (a.cla == 0xFF)
        return sw(0x6E00); // reader commands: a contact card does not know the class
    bool chainedDecipher = a.ins == 0x2A && a.p1 == 0x80 && a.p2 == 0x86;
    // Collected parts survive only between consecutive PSO DECIPHER commands; a different one in
    // between starts the chain over.
    if (!chainedDecipher)
        chained_.clear();
    if (a.cla == 0x10 && !chainedDecipher)
        return sw(0x6884);
    if (a.cla != 0x00 && a.cla != 0x10)
        return sw((a.cla & 0x0C) ? 0x6882 : 0x6E00);
    switch (a.ins) {
    case 0xA4:
        return select(a);
    case 0xB0:
        return readBinary(a);
    case 0x20:
        return verify(a);
    case 0x24:
        return changeReferenceData(a);
    case 0x2C:
        return resetRetryCounter(a);
    case 0x22:
        return manageSecurityEnvironment(a);
    case 0x2A:
        return performSecurityOperation(a);
    case 0x86:
    case 0x87:
        return generalAuthenticate(a);
    case 0x47:
        return generateKeyPair(a);
    case 0xCB:
        return getData(a);
    case 0xC0:
        return getResponse(a);
    default:
        return sw(0x6D00);
    }
}

// Follows two-byte identifiers from a start node: 3F 00 50 16 43 32 goes to the root, then 5016,
// then 4332. A leading 3F00 restarts at the root whatever from is. Returns null for an empty or
// odd path, an unknown identifier or a step below a plain file.
FileNode* Card::resolvePath(const Bytes& path, FileNode* from) const {
    if (path.empty() || path.size() % 2)
        return nullptr;
    FileNode* node = from;
    for (size_t i = 0; i < path.size(); i += 2) {
        uint16_t id = static_cast<uint16_t>(path[i] << 8 | path[i + 1]);
        if (i == 0 && id == kMf) {
            node = mf_.get();
            continue;
        }
        if (!node->df)
            return nullptr;
        node = node->child(id);
        if (!node)
            return nullptr;
    }
    return node;
}

// Describes a file for SELECT: a directory by its identifier and AID if it has one, a plain file
// by its size in two bytes and its identifier. The outer tag is 6F for FCI and 62 for FCP.
Bytes Card::fcp(const FileNode& n, bool fci) const {
    Bytes v;
    if (n.df) {
        v = concat({tlv(0x82, Bytes{0x38}), tlv(0x83, fid(n.fid))});
        if (!n.aid.empty())
            append(v, tlv(0x84, n.aid));
    } else {
        size_t size = n.data.size();
        v = concat({tlv(0x80, Bytes{static_cast<uint8_t>(size >> 8), static_cast<uint8_t>(size)}),
                    tlv(0x82, Bytes{0x01}), tlv(0x83, fid(n.fid))});
    }
    append(v, tlv(0x8A, Bytes{0x05}));
    return tlv(fci ? 0x6F : 0x62, v);
}

// P1 chooses how the target is found. The current file changes only at the end, so a failed SELECT
// leaves the previous selection in force.
Card::Response Card::select(const Apdu& a) {
    uint8_t p2 = a.p2;
    // Only bits 2 and 3 of P2 may be set, which leaves 00, 04, 08 and 0C. 00 asks for FCI and 0C
    // for no data; the other two return FCP.
    if ((p2 & 0x03) != 0 || (p2 & 0xF0) != 0)
        return sw(0x6A86);
    if (quirks.select6a86 && (a.p1 == 0x01 || a.p1 == 0x02))
        return sw(0x6A86);
    FileNode* node = nullptr;
    auto fidOf = [&a]() { return static_cast<uint16_t>(a.data[0] << 8 | a.data[1]); };
    switch (a.p1) {
    case 0x00:
        if (a.data.empty()) {
            node = mf_.get();
            break;
        }
        if (a.data.size() != 2)
            return sw(0x6A87);
        if (fidOf() == kMf) {
            node = mf_.get();
            break;
        }
        // An identifier is looked for in widening steps: children of the current directory, the
        // directory itself, its siblings, then the root's children. A file in the current
        // directory thus wins over one of the same identifier elsewhere.
        node = currentDf_->child(fidOf());
        if (!node && currentDf_->fid == fidOf())
            node = currentDf_;
        if (!node && currentDf_->parent)
            node = currentDf_->parent->child(fidOf());
        if (!node)
            node = mf_->child(fidOf());
        break;
    case 0x01:
        if (a.data.size() != 2)
            return sw(0x6A87);
        node = fidOf() == kMf ? mf_.get() : currentDf_->child(fidOf());
        if (node && !node->df)
            node = nullptr;
        break;
    case 0x02:
        if (a.data.size() != 2)
            return sw(0x6A87);
        node = currentDf_->child(fidOf());
        if (node && node->df)
            node = nullptr;
        break;
    case 0x03:
        node = currentDf_->parent ? currentDf_->parent : mf_.get();
        break;
    case 0x04:
        if (a.data.empty() || a.data.size() > 16)
            return sw(0x6A87);
        // The AID has to match in full; a shortened one is not found.
        if (a.data == mf_->aid)
            node = mf_.get();
        break;
    case 0x08:
    case 0x09: {
        if (a.data.empty() || a.data.size() % 2)
            return sw(0x6A87);
        bool absolute = a.p1 == 0x08 || (a.data[0] == 0x3F && a.data[1] == 0x00);
        Bytes path = a.data;
        // P1 08 means a path from the root that usually leaves out 3F00, so it is added when
        // absent. The test before it ensures at least two bytes to look at.
        if (a.p1 == 0x08 && !(path[0] == 0x3F && path[1] == 0x00))
            path.insert(path.begin(), {0x3F, 0x00});
        node = resolvePath(path, absolute ? mf_.get() : currentDf_);
        break;
    }
    default:
        return sw(0x6A86);
    }
    if (!node)
        return sw(0x6A82);
    // The certificates are reported as not found at SELECT, although the directories still list
    // them. CA certificates stay reachable.
    if (quirks.unreadableCertificates && !node->df &&
        std::any_of(keys_.begin(), keys_.end(),
                    [&](const KeyObject& k) { return k.certPath == node->path(); }))
        return sw(0x6A82);
    if (node->df) {
        // Selecting a directory drops the current file, while selecting a file makes its parent
        // the current directory. The directory also decides which PIN a shared reference means,
        // see findPin().
        currentDf_ = node;
        currentEf_ = nullptr;
    } else {
        currentEf_ = node;
        currentDf_ = node->parent;
    }
    if (p2 == 0x0C)
        return sw(0x9000);
    return Response{fcp(*node, p2 == 0x00), 0x9000};
}

Card::Response Card::readBinary(const Apdu& a) {
    if (a.p1 & 0x80)
        return sw(0x6A82); // no short file identifiers on this card
    if (!a.data.empty())
        return sw(0x6700);
    if (!currentEf_)
        return sw(0x6986);
    if (!currentEf_->readable)
        return sw(0x6982);
    size_t offset = static_cast<size_t>(a.p1 << 8 | a.p2);
    size_t want = a.le.value_or(256);
    const Bytes& d = currentEf_->data;
    // An offset equal to the size is allowed and gives no data with 6282; only one beyond it is an
    // error.
    if (offset > d.size())
        return sw(0x6B00);
    size_t n = std::min(want, d.size() - offset);
    Response r{Bytes(d.begin() + static_cast<long>(offset), d.begin() + static_cast<long>(offset + n)),
               0x9000};
    // 6282 tells that the file ended before Le was met. For a 300-byte file read at offset 256
    // with Le 00, 44 bytes come back with 6282.
    if (n < want)
        r.sw = 0x6282;
    return r;
}

// The top bit of the reference is ignored, so 0x81 and 0x01 mean the same PIN. A match in the
// current directory wins, then the first one in the root, then any other. Aliases count as
// references, and null means that no PIN matches.
Pin* Card::findPin(uint8_t reference) {
    unsigned n = reference & 0x7F;
    Pin* inMf = nullptr;
    Pin* any = nullptr;
    for (auto& p : pins_) {
        bool match =
            (p.reference & 0x7F) == n || std::find(p.aliases.begin(), p.aliases.end(), n) != p.aliases.end();
        if (!match)
            continue;
        if (p.df == currentDf_->fid)
            return &p;
        if (p.df == kMf && !inMf)
            inMf = &p;
        if (!any)
            any = &p;
    }
    return inMf ? inMf : any;
}

// Returns an index into keys_, or -1. A key answers to its reference with and without the top bit.
// The first match wins, so a personalised key comes before a generated one of the same reference.
int Card::findKey(uint8_t reference) {
    for (size_t i = 0; i < keys_.size(); ++i)
        if (keys_[i].reference == reference || (keys_[i].reference | 0x80) == reference)
            return static_cast<int>(i);
    return -1;
}

// The one place where VERIFY, CHANGE REFERENCE DATA and RESET RETRY COUNTER compare a secret. A
// match restores all tries; a mismatch takes one and ends the verified state. With three tries
// left, wrong values answer 63C2, 63C1 and then 6983.
uint16_t Card::checkPin(Pin& pin, const Bytes& candidate) {
    // A locked secret is refused before the comparison, so even the right value no longer helps.
    if (pin.tries <= 0)
        return 0x6983;
    if (sameSecret(candidate, pin.value)) {
        pin.tries = pin.maxTries;
        pin.verified = true;
        return 0x9000;
    }
    pin.verified = false;
    --pin.tries;
    return pin.tries == 0 ? 0x6983 : static_cast<uint16_t>(0x63C0 | pin.tries);
}

Card::Response Card::verify(const Apdu& a) {
    // P1 FF without data logs out: the PIN loses its verified state. The answer is 9000 even when
    // no PIN matches.
    if (a.p1 == 0xFF && a.data.empty()) {
        if (Pin* p = findPin(a.p2))
            p->verified = false;
        return sw(0x9000);
    }
    if (a.p1 != 0x00)
        return sw(0x6A86);
    Pin* pin = findPin(a.p2);
    if (!pin)
        return sw(0x6A88);
    // Empty data asks for the state and costs no try: 9000 when verified, otherwise the tries
    // left, 6983 when locked, 63C0 when the PIN has no value yet.
    if (a.data.empty()) {
        if (!pin->set)
            return sw(0x63C0);
        if (pin->tries <= 0)
            return sw(0x6983);
        if (pin->verified)
            return sw(0x9000);
        return sw(static_cast<uint16_t>(0x63C0 | pin->tries));
    }
    if (!pin->set)
        return sw(0x6984);
    if (pin->tries <= 0)
        return sw(0x6983);
    Bytes candidate = stripPadding(a.data);
    // A value of impossible length is refused before checkPin() and so does not use up a try.
    if (candidate.size() < pin->minLength || candidate.size() > pin->maxLength) {
        wipe(candidate);
        return sw(0x6700);
    }
    uint16_t s = checkPin(*pin, candidate);
    wipe(candidate);
    return sw(s);
}

// Splits "first secret || second secret" in the padded (12 + 12) or the plain form.
static std::pair<Bytes, Bytes> splitSecrets(const Bytes& data, bool padded, size_t firstLength) {
    if (padded && data.size() == 24)
        return {stripPadding(Bytes(data.begin(), data.begin() + 12)),
                stripPadding(Bytes(data.begin() + 12, data.end()))};
    // In the plain form nothing marks the border, so the stored length of the first secret sets
    // it: with a four-digit PIN, nine bytes split into four and five. Data no longer than that
    // leaves the second part empty, which the callers' length check refuses.
    if (data.size() <= firstLength)
        return {data, {}};
    return {Bytes(data.begin(), data.begin() + static_cast<long>(firstLength)),
            Bytes(data.begin() + static_cast<long>(firstLength), data.end())};
}

// P1 00 brings the old and the new value, P1 01 only the new one and then requires that the PIN is
// already verified.
Card::Response Card::changeReferenceData(const Apdu& a) {
    if (a.p1 != 0x00 && a.p1 != 0x01)
        return sw(0x6A86);
    Pin* pin = findPin(a.p2);
    if (!pin)
        return sw(0x6A88);
    if (!pin->set)
        return sw(0x6984);
    if (pin->tries <= 0)
        return sw(0x6983);
    Bytes oldValue, newValue;
    if (a.p1 == 0x00) {
        auto [o, n] = splitSecrets(a.data, pin->padded, pin->value.size());
        oldValue = std::move(o);
        newValue = std::move(n);
    } else {
        if (!pin->verified)
            return sw(0x6982);
        newValue = stripPadding(a.data);
    }
    uint16_t result = 0x9000;
    // Both lengths are checked before the old value is compared, so a badly formed command costs
    // no try.
    if (newValue.size() < pin->minLength || newValue.size() > pin->maxLength ||
        (a.p1 == 0x00 && (oldValue.size() < pin->minLength || oldValue.size() > pin->maxLength))) {
        result = 0x6700;
    } else if (a.p1 == 0x00) {
        result = checkPin(*pin, oldValue);
    }
    if (result == 0x9000) {
        wipe(pin->value);
        pin->value = newValue;
        pin->tries = pin->maxTries;
        // A successful change also leaves the PIN verified, with full tries.
        pin->verified = true;
    }
    wipe(oldValue);
    wipe(newValue);
    return sw(result);
}

// Unblocks a PIN, optionally with a new value. P1 00 brings PUK and new value, 01 the PUK alone,
// 02 the new value alone and 03 nothing; the last two need the PUK verified beforehand.
Card::Response Card::resetRetryCounter(const Apdu& a) {
    Pin* pin = findPin(a.p2);
    if (!pin)
        return sw(0x6A88);
    Pin* puk = nullptr;
    for (auto& p : pins_)
        if (p.puk)
            puk = &p;
    if (!puk)
        return sw(0x6985);
    Bytes pukValue, newValue;
    switch (a.p1) {
    case 0x00: {
        auto [k, n] = splitSecrets(a.data, puk->padded, puk->value.size());
        pukValue = std::move(k);
        newValue = std::move(n);
        break;
    }
    case 0x01:
        pukValue = stripPadding(a.data);
        break;
    case 0x02:
        if (!puk->verified)
            return sw(0x6982);
        newValue = stripPadding(a.data);
        break;
    case 0x03:
        if (!a.data.empty())
            return sw(0x6700);
        if (!puk->verified)
            return sw(0x6982);
        break;
    default:
        return sw(0x6A86);
    }
    bool setsValue = a.p1 == 0x00 || a.p1 == 0x02;
    // The new value's length is tested before the PUK is compared, so a bad new PIN does not spend
    // one of the PUK's tries.
    if (setsValue && (newValue.size() < pin->minLength || newValue.size() > pin->maxLength)) {
        wipe(pukValue);
        wipe(newValue);
        return sw(0x6700);
    }
    if (a.p1 <= 0x01) {
        if (pukValue.size() < puk->minLength || pukValue.size() > puk->maxLength) {
            wipe(pukValue);
            wipe(newValue);
            return sw(0x6700);
        }
        uint16_t s = checkPin(*puk, pukValue);
        wipe(pukValue);
        if (s != 0x9000) {
            wipe(newValue);
            return sw(s);
        }
    }
    // A PIN without a value cannot just be unblocked: the command has to bring a new value to
    // activate it.
    if (!setsValue && !pin->set)
        return sw(0x6985);
    bool activated = setsValue && !pin->set;
    if (setsValue) {
        wipe(pin->value);
        pin->value = newValue;
        pin->set = true;
    }
    wipe(newValue);
    pin->tries = pin->maxTries;
    // Unblocking does not log the user in; VERIFY with the new value has to follow.
    pin->verified = false;
    // The directory still describes the PIN as not initialized with minimum length 0, so it is
    // written again. This must come after pin->set has changed.
    if (activated)
        writeAuthObjectDirectory();
    return sw(0x9000);
}

// Chooses the key and algorithm that later commands use. P1 F3 clears the selection. Otherwise P2
// names the purpose: AA for hashing, B6 for signing, B8 and A4 for deciphering or key agreement.
Card::Response Card::manageSecurityEnvironment(const Apdu& a) {
    if (a.p1 == 0xF3) {
        signKey_.reset();
        decipherKey_.reset();
        keyAgreement_ = false;
        hash_.clear();
        return sw(0x9000);
    }
    if ((a.p1 & 0x0F) != 0x01)
        return sw(0x6A86);
    auto items = parseTlvList(a.data);
    if (!items)
        return sw(0x6A80);
    std::optional<Bytes> alg, keyRef;
    // If a tag occurs more than once, the last one counts. Tags other than these three are
    // ignored.
    for (const auto& t : *items) {
        if (t.tag == 0x80)
            alg = t.value;
        else if (t.tag == 0x84 || t.tag == 0x83)
            keyRef = t.value;
    }
    if (a.p2 == 0xAA) {
        if (!alg || alg->size() != 1)
            return sw(0x6A80);
        hashAlgorithm_ = (*alg)[0];
        return sw(0x9000);
    }
    if (a.p2 != 0xB6 && a.p2 != 0xB8 && a.p2 != 0xA4)
        return sw(0x6A86);
    if (!keyRef || keyRef->size() != 1)
        return sw(0x6A80);
    int k = findKey((*keyRef)[0]);
    if (k < 0)
        return sw(0x6A88);
    const KeyObject& key = keys_[static_cast<size_t>(k)];
    bool ec = key.key.kind() == KeyKind::Ec;
    if (a.p2 == 0xB6) {
        uint8_t ref = alg && alg->size() == 1 ? (*alg)[0] : (ec ? 0x04 : 0x02);
        // The low nibble is the signature scheme, the high one the hash. 0x42 splits into scheme 2
        // and hash 4, valid for RSA; an EC key accepts scheme 4 only. Hash 0 means that none is
        // named.
        uint8_t scheme = ref & 0x0F, hashPart = ref >> 4;
        bool hashOk = hashPart <= 6 && hashPart != 2;
        bool schemeOk = ec ? scheme == 0x04 : (scheme == 0x02 || scheme == 0x05);
        if (!hashOk || !schemeOk)
            return sw(0x6A80);
        signKey_ = static_cast<size_t>(k);
        signAlgorithm_ = ref;
        // A stored hash belongs to the earlier selection, so a host must select the key first and
        // send PSO HASH after it.
        hash_.clear();
        return sw(0x9000);
    }
    // Confidentiality (B8) or authentication (A4) template: deciphering or key agreement.
    if (ec) {
        keyAgreement_ = true;
        decipherAlgorithm_ = 0;
    } else {
        // For RSA only template B8 is accepted, and the algorithm must be given as one of these
        // three values. For EC keys the algorithm is not looked at.
        if (a.p2 == 0xA4 || !alg || alg->size() != 1 ||
            ((*alg)[0] != 0x1A && (*alg)[0] != 0x2A && (*alg)[0] != 0x0A))
            return sw(0x6A80);
        keyAgreement_ = false;
        decipherAlgorithm_ = (*alg)[0];
    }
    decipherKey_ = static_cast<size_t>(k);
    return sw(0x9000);
}

// Splits PSO by P1 and P2 into hash, signature and decipher. The hash part only fills hash_, which
// computeSignature() uses when its command brings no data.
Card::Response Card::performSecurityOperation(const Apdu& a) {
    if (a.p1 == 0x90 && a.p2 == 0xA0) {
        auto items = parseTlvList(a.data);
        if (!items || items->size() != 1)
            return sw(0x6A80);
        const Tlv& t = items->front();
        // Tag 90 delivers a finished digest, at most 64 bytes. Tag 80 delivers the message itself,
        // which the card hashes with the algorithm set by MSE template AA.
        if (t.tag == 0x90) {
            if (t.value.empty() || t.value.size() > 64)
                return sw(0x6A80);
            hash_ = t.value;
            return sw(0x9000);
        }
        if (t.tag == 0x80) {
            const EVP_MD* md = nullptr;
            // Only the high nibble counts here: algorithm 0x42 gives 4 and so SHA-256. A value
            // without a known hash, such as the initial 0, answers 6985.
            switch (hashAlgorithm_ >> 4) {
            case 1:
                md = EVP_sha1();
                break;
            case 3:
                md = EVP_sha224();
                break;
            case 4:
                md = EVP_sha256();
                break;
            case 5:
                md = EVP_sha384();
                break;
            case 6:
                md = EVP_sha512();
                break;
            default:
                return sw(0x6985);
            }
            Bytes digest(static_cast<size_t>(EVP_MD_get_size(md)));
            unsigned len = 0;
            EVP_Digest(t.value.data(), t.value.size(), digest.data(), &len, md, nullptr);
            hash_ = digest;
            return sw(0x9000);
        }
        return sw(0x6A80);
    }
    if (a.p1 == 0x9E && a.p2 == 0x9A)
        return computeSignature(a);
    if (a.p1 == 0x80 && a.p2 == 0x86)
        return decipher(a);
    return sw(0x6A86);
}

// Signs with the key chosen by MSE template B6. It needs that selection, the key's PIN verified,
// and a digest from the command or from an earlier PSO HASH; data in the command takes precedence.
Card::Response Card::computeSignature(const Apdu& a) {
    if (!signKey_)
        return sw(0x6985);
    KeyObject& key = keys_[*signKey_];
    Pin& pin = pins_[key.pin];
    if (!pin.verified)
        return sw(0x6982);
    Bytes digest = a.data.empty() ? hash_ : a.data;
    if (digest.empty())
        return sw(0x6985);
    // The simulated failure comes after the checks and before the signature, so it leaves the PIN
    // verified and hash_ in place, and the host may try again.
    if (faults.failNextSignature) {
        faults.failNextSignature = false;
        return sw(0x6F00);
    }
    uint8_t scheme = signAlgorithm_ & 0x0F;
    std::optional<Bytes> sig;
    if (scheme == 0x04) {
        if (digest.size() > 64)
            return sw(0x6A80);
        sig = key.key.signEcdsa(digest);
    } else if (scheme == 0x05) {
        sig = key.key.signPss(digest, digestForLength(digest.size()));
    } else if ((signAlgorithm_ >> 4) == 0) {
        sig = key.key.signPkcs1(digest); // the caller gives the DigestInfo
    } else {
        const EVP_MD* md = digestForLength(digest.size());
        if (!md)
            return sw(0x6A80);
        sig = key.key.signPkcs1(digestInfo(md, digest));
    }
    if (!sig)
        return sw(0x6A80);
    // Reached only after success, so a failed signature does not use up the verification of a
    // one-shot PIN.
    if (pin.oneShot)
        pin.verified = false;
    hash_.clear();
    return Response{std::move(*sig), 0x9000};
}

// Class 10 marks a part that is stored and answered with 9000; class 00 brings the last part and
// runs the operation. A short APDU holds at most 255 data bytes, so a 384-byte RSA cryptogram
// needs two commands.
Card::Response Card::decipher(const Apdu& a) {
    if (a.cla == 0x10) {
        // The total is bounded; a chain that grows past the limit is thrown away as a whole.
        if (chained_.size() + a.data.size() > kMaxChainedData) {
            chained_.clear();
            return sw(0x6700);
        }
        append(chained_, a.data);
        return sw(0x9000);
    }
    Bytes data = std::move(chained_);
    // A moved-from vector has no defined content, so it is cleared. Whatever the outcome, the next
    // decipher then starts with an empty chain.
    chained_.clear();
    append(data, a.data);
    if (!decipherKey_)
        return sw(0x6985);
    const KeyObject& key = keys_[*decipherKey_];
    if (!pins_[key.pin].verified)
        return sw(0x6982);
    std::optional<Bytes> out;
    if (key.key.kind() == KeyKind::Ec) {
        size_t pointLength = 1 + 2 * key.key.fieldBytes();
        // An uncompressed point is one byte plus two coordinates, 97 bytes for a 48-byte field.
        // One extra byte 00 in front is a padding indicator and is removed.
        if (data.size() == pointLength + 1 && data[0] == 0x00)
            data.erase(data.begin());
        out = key.key.ecdh(data);
    } else {
        size_t modulus = (key.key.bits() + 7) / 8;
        // The same for RSA: with a 3072-bit key, 385 bytes starting with 81 or 00 lose the first,
        // and exactly 384 must then remain.
        if (data.size() == modulus + 1 && (data[0] == 0x81 || data[0] == 0x00))
            data.erase(data.begin());
        if (data.size() != modulus)
            return sw(0x6700);
        out = key.key.decrypt(data, decipherAlgorithm_ == 0x2A);
    }
    if (!out)
        return sw(0x6A80);
    return Response{std::move(*out), 0x9000};
}

// Key agreement with an EC key chosen by MSE template B8 or A4. On a contactless card only a
// protected command gets here, since a plain one goes to answerPace().
Card::Response Card::generalAuthenticate(const Apdu& a) {
    if (a.p1 != 0x00 && a.p1 != 0x10 && a.p1 != 0x14)
        return sw(0x6A86);
    if (!decipherKey_ || !keyAgreement_)
        return sw(0x6985);
    const KeyObject& key = keys_[*decipherKey_];
    if (!pins_[key.pin].verified)
        return sw(0x6982);
    Bytes point;
    auto outer = parseTlvList(a.data);
    // The peer's point may come in a 7C template under tag 85 or 80; other data is taken as the
    // bare point. A template without either tag leaves the point empty.
    if (outer && outer->size() == 1 && outer->front().tag == 0x7C) {
        auto inner = parseTlvList(outer->front().value);
        if (!inner)
            return sw(0x6A80);
        for (const auto& t : *inner)
            if (t.tag == 0x85 || t.tag == 0x80)
                point = t.value;
    } else {
        point = a.data;
    }
    auto secret = key.key.ecdh(point);
    if (!secret)
        return sw(0x6A80);
    return Response{tlv(0x7C, tlv(0x82, *secret)), 0x9000};
}

// Nests the public key in three layers: 70, then BF A0 with the reference, then 7F49. Inside are
// the point under 86, or modulus and exponent under 81 and 82.
Bytes Card::publicKeyTemplate(uint8_t reference, const KeyObject& key) const {
    Bytes body = key.key.kind() == KeyKind::Ec
                     ? tlv(0x86, key.key.ecPoint())
                     : concat({tlv(0x81, key.key.rsaModulus()), tlv(0x82, key.key.rsaExponent())});
    return tlv(0x70, tlv(Bytes{0xBF, 0xA0, reference}, tlv(Bytes{0x7F, 0x49}, body)));
}

Card::Response Card::generateKeyPair(const Apdu& a) {
    if (a.p1 != 0x00 || a.p2 != 0x00)
        return sw(0x6A86);
    // 70 03 BF 90 <key reference>
    if (a.data.size() != 5 || a.data[0] != 0x70 || a.data[1] != 0x03 || a.data[2] != 0xBF ||
        a.data[3] != 0x90)
        return sw(0x6A80);
    uint8_t ref = a.data[4];
    KeyObject k;
    k.role = "generated";
    k.reference = ref;
    k.generated = true;
    // The command names no algorithm: the card generates the RSA 3072 keys that clients ask for.
    try {
        // Generation runs before the old key is removed, so a failure answers 6F00 and leaves the
        // keys as they were.
        k.key = CardKey::generateRsa(3072);
    } catch (const std::exception&) {
        return sw(0x6F00);
    }
    // A generated key lives beside the personalised ones; GET DATA reads it back.
    keys_.erase(std::remove_if(keys_.begin(), keys_.end(),
                               [ref](const KeyObject& o) { return o.generated && o.reference == ref; }),
                keys_.end());
    // There is at most one generated key for each reference. Removing an entry shifts the ones
    // behind it, and the selections are indexes into keys_, so both are dropped and the host must
    // run MSE again.
    keys_.push_back(std::move(k));
    signKey_.reset();
    decipherKey_.reset();
    return sw(0x9000);
}

// P1 P2 00FF asks whether a PIN exists and echoes the request if so. 3FFF reads a public key (kind
// A0) or data about a PIN (kind 81).
Card::Response Card::getData(const Apdu& a) {
    const Bytes& d = a.data;
    if (a.p1 == 0x00 && a.p2 == 0xFF) {
        // A0 03 83 01 <reference>: does the PIN exist?
        if (d.size() != 5 || d[0] != 0xA0 || d[1] != 0x03 || d[2] != 0x83 || d[3] != 0x01)
            return sw(0x6A80);
        if (!findPin(d[4]))
            return sw(0x6A88);
        return Response{d, 0x9000};
    }
    if (a.p1 != 0x3F || a.p2 != 0xFF)
        return sw(0x6A88);
    // 4D <len> 70 <len> BF <81|A0> <reference> <len> <template>
    if (d.size() < 9 || d[0] != 0x4D || d[1] != d.size() - 2 || d[2] != 0x70 || d[3] != d.size() - 4 ||
        d[4] != 0xBF)
        return sw(0x6A80);
    uint8_t kind = d[5], ref = d[6];
    Bytes templ(d.begin() + 8, d.end());
    if (d[7] != templ.size())
        return sw(0x6A80);
    if (kind == 0xA0) {
        if (templ != Bytes{0x7F, 0x49, 0x80})
            return sw(0x6A80);
        // Generated keys come first here, unlike in findKey(), so that a host which has just
        // generated a key reads that one and not a personalised key of the same reference.
        const KeyObject* found = nullptr;
        for (const auto& k : keys_)
            if (k.generated && k.reference == ref)
                found = &k;
        if (!found) {
            int i = findKey(ref);
            if (i < 0)
                return sw(0x6A88);
            found = &keys_[static_cast<size_t>(i)];
        }
        return Response{publicKeyTemplate(ref, *found), 0x9000};
    }
    if (kind != 0x81)
        return sw(0x6A80);
    Pin* pin = findPin(ref);
    if (!pin)
        return sw(0x6A88);
    Bytes objectTag{0xBF, 0x81, ref};
    // Template A0 80 returns the maximum and the remaining tries; a PIN without a value reports
    // none left. Template 7F 41 80 below returns the length limits, both 0 for such a PIN.
    if (templ == Bytes{0xA0, 0x80}) {
        Bytes items =
            concat({Bytes{0x9A, 0x01, static_cast<uint8_t>(pin->maxTries)},
                    Bytes{0x9B, 0x01, static_cast<uint8_t>(pin->set ? std::max(pin->tries, 0) : 0)}});
        if (profile_.unactivated && (ref & 0x7F) == 0x12)
            append(items, Bytes{0x9C, 0x01, 0x01, 0x9D, 0x01, 0x01});
        return Response{tlv(0x70, tlv(objectTag, tlv(0xA0, items))), 0x9000};
    }
    if (templ == Bytes{0x7F, 0x41, 0x80}) {
        uint8_t maxLength = static_cast<uint8_t>(pin->set ? pin->maxLength : 0);
        uint8_t minLength = static_cast<uint8_t>(pin->set ? pin->minLength : 0);
        Bytes items{0x80, 0x01, maxLength, 0x81, 0x01, minLength};
        return Response{tlv(0x70, tlv(objectTag, tlv(Bytes{0x7F, 0x41}, items))), 0x9000};
    }
    return sw(0x6A80);
}

// Hands out the next part of an answer that finish() put in pending_. dispatch() keeps that data
// only for this instruction, so the host has to fetch the parts without other commands between.
Card::Response Card::getResponse(const Apdu& a) {
    if (a.p1 != 0x00 || a.p2 != 0x00)
        return sw(0x6A86);
    if (pending_.empty())
        return sw(0x6985);
    size_t n = std::min<size_t>(a.le.value_or(256), pending_.size());
    // lastCommandByte_ is now this command's own last byte. With 128 bytes pending and Le 40, 64
    // would remain, which is 40 again; so 63 go out and the status is 6141.
    if (n < pending_.size() && n > 1 && ((pending_.size() - n) & 0xFF) == lastCommandByte_ &&
        pending_.size() - n < 256)
        --n; // see finish()
    Response r{Bytes(pending_.begin(), pending_.begin() + static_cast<long>(n)), 0x9000};
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<long>(n));
    if (!pending_.empty())
        r.sw = static_cast<uint16_t>(0x6100 | (std::min<size_t>(pending_.size(), 256) & 0xFF));
    return r;
}

} // namespace cardsim
