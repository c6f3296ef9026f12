/*
 * Plays the card's half of a PACE key agreement through OpenPACE, then uses the resulting session
 * keys to open protected commands and to protect responses. setAuthenticationTemplate starts a run
 * and four generalAuthenticate calls complete it in a fixed order; only then do unwrapCommand and
 * wrapResponse have keys to work with. step_, established_ and ctx_ carry the state between calls,
 * and ctx_ must outlive the agreement because the session keys and the send sequence counter live
 * in it. A failed PACE step drops all of this, while a failed unwrapCommand only returns nothing
 * and leaves dropping the session to its caller.
 */
#include "contactless.h"

#include <eac/eac.h>
#include <eac/objects.h>
#include <eac/pace.h>

#include <openssl/buffer.h>
#include <openssl/crypto.h>

#include <cstring>
#include <mutex>

namespace cardsim {

namespace {

// id-PACE-ECDH-GM-AES-CBC-CMAC-256 (0.4.0.127.0.7.2.2.4.2.4), content bytes.
const Bytes kPaceOid = {0x04, 0x00, 0x7F, 0x00, 0x07, 0x02, 0x02, 0x04, 0x02, 0x04};
constexpr int kP256 = 12;          // standardized domain parameters: NIST P-256
constexpr int kBrainpoolP384 = 16; // brainpoolP384r1
constexpr size_t kPaddedPassword = 12;

// Overwrites the bytes before releasing them, since these buffers also carry decrypted command
// data.
struct BufFree {
    void operator()(BUF_MEM* b) const { BUF_MEM_clear_free(b); }
};
using Buf = std::unique_ptr<BUF_MEM, BufFree>;

// Returns null only when allocation fails; empty input gives a valid buffer of length 0.
Buf toBuf(const Bytes& b) {
    Buf out(BUF_MEM_new());
    // BUF_MEM_grow returns the new length, so growing to 0 would look like a failure and is
    // skipped.
    if (!out || (!b.empty() && BUF_MEM_grow(out.get(), b.size()) == 0))
        return nullptr;
    if (!b.empty())
        std::memcpy(out->data, b.data(), b.size());
    out->length = b.size();
    return out;
}

// Null becomes empty Bytes, so callers that must tell a failure from empty content test the buffer
// first.
Bytes fromBuf(const BUF_MEM* b) {
    if (!b)
        return {};
    const auto* p = reinterpret_cast<const uint8_t*>(b->data);
    return Bytes(p, p + b->length);
}

void initLibrary() {
    static std::once_flag once;
    std::call_once(once, [] { EAC_init(); });
}

// The content of the one object with the tag inside a 7C object; empty when missing.
std::optional<Bytes> authObject(const Bytes& data, unsigned tag) {
    auto outer = parseTlvList(data);
    if (!outer || outer->size() != 1 || outer->front().tag != 0x7C)
        return std::nullopt;
    auto inner = parseTlvList(outer->front().value);
    if (!inner)
        return std::nullopt;
    // Tag 0 asks for an empty 7C object: 7C 00 gives empty Bytes, which is distinct from the
    // nullopt of a malformed field.
    if (tag == 0 && inner->empty())
        return Bytes{};
    if (inner->size() != 1 || inner->front().tag != tag)
        return std::nullopt;
    return inner->front().value;
}

Bytes dynamicAuthenticationData(unsigned tag, const Bytes& content) {
    return tlv(0x7C, tlv(static_cast<uint8_t>(tag), content));
}

// Adds at least one byte, so the padding can be removed unambiguously: 4 bytes grow to 16, and 16
// grow to 32.
Bytes padded(const Bytes& data) {
    Bytes out = data;
    out.push_back(0x80);
    while (out.size() % 16 != 0)
        out.push_back(0x00);
    return out;
}

} // namespace

// Owns the OpenPACE objects of one run; destroying it is what erases the keys.
struct PaceCard::Context {
    EAC_CTX* eac = nullptr;
    PACE_SEC* secret = nullptr;
    Bytes terminalKey; // PK_PCD of the running key agreement
    ~Context() {
        PACE_SEC_clear_free(secret);
        EAC_CTX_clear_free(eac);
        wipe(terminalKey);
    }
};

PaceCard::PaceCard(PaceForm form) : form_(form) {
    initLibrary();
}

PaceCard::~PaceCard() = default;

void PaceCard::drop() {
    established_ = false;
    step_ = -1;
    ctx_.reset();
}

// With form B a six-digit PIN becomes its six bytes followed by six 00 bytes.
Bytes PaceCard::passwordBytes(PaceForm form, const Bytes& pin) {
    if (form != PaceForm::B)
        return pin;
    Bytes out(pin.begin(), pin.begin() + static_cast<long>(std::min(pin.size(), kPaddedPassword)));
    out.resize(kPaddedPassword, 0x00);
    return out;
}

// Drops first, so even a refused template ends a running agreement or session. An unknown tag is
// refused, and of a repeated tag the last value counts.
uint16_t PaceCard::setAuthenticationTemplate(const Bytes& data) {
    drop();
    auto items = parseTlvList(data);
    if (!items)
        return 0x6A80;
    std::optional<Bytes> oid, reference, domain;
    for (const auto& t : *items) {
        if (t.tag == 0x80)
            oid = t.value;
        else if (t.tag == 0x83)
            reference = t.value;
        else if (t.tag == 0x84)
            domain = t.value;
        else
            return 0x6A80;
    }
    // A missing object is an empty optional, which compares unequal to the constant and is refused
    // here too.
    if (oid != kPaceOid)
        return 0x6A80;
    if (form_ == PaceForm::A) {
        if (reference != Bytes{0x11} || domain != Bytes{static_cast<uint8_t>(kP256)})
            return 0x6A80;
    } else {
        // The card's default domain parameters; naming them explicitly is accepted as well.
        if (reference != Bytes{0x03} || (domain && *domain != Bytes{static_cast<uint8_t>(kBrainpoolP384)}))
            return 0x6A80;
    }
    step_ = 0;
    return 0x9000;
}

PaceCard::Answer PaceCard::generalAuthenticate(bool chained, const Bytes& data, const Bytes& password) {
    Answer refused{{}, 0x6985, false};
    const bool lastStep = step_ == 3;
    // Steps 0 to 2 need the chaining bit set and step 3 needs it clear, so equality of the two
    // flags means a mismatch. step_ is also -1 after success, so another call then ends the
    // session.
    if (step_ < 0 || chained == lastStep) {
        drop();
        return refused;
    }
    auto fail = [this](uint16_t s) {
        drop();
        return Answer{{}, s, false};
    };
    switch (step_) {
    case 0: {
        if (!authObject(data, 0))
            return fail(0x6A80);
        ctx_ = std::make_unique<Context>();
        ctx_->eac = EAC_CTX_new();
        const int curve = form_ == PaceForm::A ? kP256 : kBrainpoolP384;
        if (!ctx_->eac || !EAC_CTX_init_pace(ctx_->eac, NID_id_PACE_ECDH_GM_AES_CBC_CMAC_256, curve))
            return fail(0x6F00);
        // PACE_RAW with an explicit length takes the password bytes unchanged, including the 00
        // padding of form B.
        ctx_->secret =
            PACE_SEC_new(reinterpret_cast<const char*>(password.data()), password.size(), PACE_RAW);
        Buf nonce(ctx_->secret ? PACE_STEP1_enc_nonce(ctx_->eac, ctx_->secret) : nullptr);
        if (!nonce)
            return fail(0x6F00);
        step_ = 1;
        return Answer{dynamicAuthenticationData(0x80, fromBuf(nonce.get())), 0x9000, false};
    }
    case 1: {
        auto terminalMapping = authObject(data, 0x81);
        if (!terminalMapping)
            return fail(0x6A80);
        // The card's own mapping key must exist before the generator can be mapped with the
        // terminal's data.
        Buf own(PACE_STEP3A_generate_mapping_data(ctx_->eac));
        Buf theirs = toBuf(*terminalMapping);
        if (!own || !theirs || !PACE_STEP3A_map_generator(ctx_->eac, theirs.get()))
            return fail(0x6A80);
        step_ = 2;
        return Answer{dynamicAuthenticationData(0x82, fromBuf(own.get())), 0x9000, false};
    }
    case 2: {
        auto terminalKey = authObject(data, 0x83);
        if (!terminalKey)
            return fail(0x6A80);
        Buf own(PACE_STEP3B_generate_ephemeral_key(ctx_->eac));
        Buf theirs = toBuf(*terminalKey);
        // A terminal key equal to the card's own is a reflection and is refused. The order of the
        // calls matters: the session keys are derived from the shared secret.
        if (!own || !theirs || fromBuf(own.get()) == *terminalKey ||
            !PACE_STEP3B_compute_shared_secret(ctx_->eac, theirs.get()) ||
            !PACE_STEP3C_derive_keys(ctx_->eac))
            return fail(0x6A80);
        // Kept because the card's token in the last step is computed over this key.
        ctx_->terminalKey = *terminalKey;
        step_ = 3;
        return Answer{dynamicAuthenticationData(0x84, fromBuf(own.get())), 0x9000, false};
    }
    default: {
        auto token = authObject(data, 0x85);
        if (!token)
            return fail(0x6A80);
        Buf theirs = toBuf(*token);
        // A wrong password shows only here: the terminal decrypts another nonce, so both sides end
        // with different keys. The flag separates this from a malformed message.
        if (!theirs || PACE_STEP3D_verify_authentication_token(ctx_->eac, theirs.get()) != 1) {
            drop();
            return Answer{{}, 0x6300, true};
        }
        Buf key = toBuf(ctx_->terminalKey);
        Buf own(PACE_STEP3D_compute_authentication_token(ctx_->eac, key.get()));
        // Switches the context to the PACE keys, which the secure-messaging calls then use.
        if (!own || !EAC_CTX_set_encryption_ctx(ctx_->eac, EAC_ID_PACE))
            return fail(0x6F00);
        step_ = -1;
        established_ = true;
        return Answer{dynamicAuthenticationData(0x86, fromBuf(own.get())), 0x9000, false};
    }
    }
}

// Rebuilds a plain short APDU. The counter advances before the structure and MAC checks, so a
// command refused by them has still used up one value.
std::optional<Bytes> PaceCard::unwrapCommand(const Bytes& command) {
    if (!established_ || command.size() < 6 || !EAC_increment_ssc(ctx_->eac))
        return std::nullopt;
    const size_t lc = command[4];
    // One byte may follow the body as the outer Le; its value is not looked at. With Lc 0D the
    // command has 18 or 19 bytes.
    if (lc == 0 || (command.size() != 5 + lc && command.size() != 6 + lc))
        return std::nullopt;
    Bytes body(command.begin() + 5, command.begin() + 5 + static_cast<long>(lc));
    // The objects in their order: [87] [97] 8E, each taken with its encoding for the MAC.
    Bytes macInput = padded(Bytes{static_cast<uint8_t>(command[0]), command[1], command[2], command[3]});
    std::optional<Bytes> cryptogram, le, mac;
    auto items = parseTlvList(body);
    if (!items)
        return std::nullopt;
    for (const auto& t : *items) {
        if (mac)
            return std::nullopt; // nothing may follow the MAC
        // Requiring that no 97 was seen yet enforces the order 87 before 97, and each may occur
        // once.
        if (t.tag == 0x87 && !cryptogram && !le) {
            cryptogram = t.value;
            append(macInput, tlv(0x87, t.value));
        } else if (t.tag == 0x97 && !le && t.value.size() <= 1) {
            le = t.value;
            append(macInput, tlv(0x97, t.value));
        } else if (t.tag == 0x8E && t.value.size() == 8) {
            mac = t.value;
        } else {
            return std::nullopt;
        }
    }
    if (!mac)
        return std::nullopt;
    // The MAC is checked before anything is decrypted.
    Buf macData = toBuf(padded(macInput));
    Buf macValue = toBuf(*mac);
    if (!macData || !macValue || EAC_verify_authentication(ctx_->eac, macData.get(), macValue.get()) != 1)
        return std::nullopt;

    // Clears the two secure-messaging bits and keeps the rest, such as chaining: 0C becomes 00 and
    // 1C becomes 10.
    Bytes plain = {static_cast<uint8_t>(command[0] & ~0x0C), command[1], command[2], command[3]};
    if (cryptogram) {
        // The value is the padding indicator 01 plus whole AES blocks, hence 17 bytes at least,
        // then 33, 49 and so on.
        if (cryptogram->size() < 17 || (*cryptogram)[0] != 0x01 || (cryptogram->size() - 1) % 16 != 0)
            return std::nullopt;
        Buf enc = toBuf(Bytes(cryptogram->begin() + 1, cryptogram->end()));
        Buf dec(enc ? EAC_decrypt(ctx_->eac, enc.get()) : nullptr);
        Buf data(dec ? EAC_remove_iso_pad(dec.get()) : nullptr);
        // The plain length has to fit the single Lc byte written next.
        if (!data || data->length == 0 || data->length > 255)
            return std::nullopt;
        plain.push_back(static_cast<uint8_t>(data->length));
        append(plain, fromBuf(data.get()));
    }
    // For example, header 0C B0 00 00 with 97 01 10 gives 00 B0 00 00 10.
    if (le && !le->empty())
        plain.push_back((*le)[0]);
    else if (le && !cryptogram)
        plain.push_back(0x00);
    return plain;
}

// Needs an established session, as ctx_ is used unchecked. The counter advances once more, so
// command and response never share a value; call this once per unwrapped command.
Bytes PaceCard::wrapResponse(const Bytes& data, uint16_t sw) {
    EAC_increment_ssc(ctx_->eac);
    Bytes out;
    // Without data there is no 87 object, and the answer is just 99 and 8E, 14 bytes in all.
    if (!data.empty()) {
        Buf plain = toBuf(padded(data));
        Buf enc(plain ? EAC_encrypt(ctx_->eac, plain.get()) : nullptr);
        Bytes content{0x01};
        append(content, fromBuf(enc.get()));
        out = tlv(0x87, content);
    }
    append(out, tlv(0x99, Bytes{static_cast<uint8_t>(sw >> 8), static_cast<uint8_t>(sw)}));
    // The MAC covers the encrypted data and the status word, so it comes after both and before 8E
    // is appended.
    Buf macData = toBuf(padded(out));
    Buf mac(macData ? EAC_authenticate(ctx_->eac, macData.get()) : nullptr);
    append(out, tlv(0x8E, fromBuf(mac.get())));
    return out;
}

} // namespace cardsim
