/*
 * Plays the terminal's half of PACE and then of secure messaging, with OpenPACE doing the
 * cryptography. establish builds a fresh context, trades nonce, mapping data, ephemeral keys and
 * tokens with the card through the transmit callback, and leaves the session keys in ctx_. wrap
 * and unwrap work on that context, so they need a completed establish first. Each of them advances
 * the shared send sequence counter once, so every wrapped command must be followed by one unwrap
 * of its response, or the two sides' counters drift apart.
 */
#include "pace_terminal.h"

#include "contactless.h"

#include <eac/eac.h>
#include <eac/objects.h>
#include <eac/pace.h>

#include <openssl/buffer.h>

#include <cstring>

namespace cardsim {

namespace {

struct BufFree {
    void operator()(BUF_MEM* b) const { BUF_MEM_clear_free(b); }
};
using Buf = std::unique_ptr<BUF_MEM, BufFree>;

Buf toBuf(const Bytes& b) {
    Buf out(BUF_MEM_new());
    if (!b.empty())
        BUF_MEM_grow(out.get(), b.size());
    if (!b.empty())
        std::memcpy(out->data, b.data(), b.size());
    out->length = b.size();
    return out;
}

Bytes fromBuf(const BUF_MEM* b) {
    // A null result from an OpenPACE call reads as empty bytes here.
    if (!b)
        return {};
    const auto* p = reinterpret_cast<const uint8_t*>(b->data);
    return Bytes(p, p + b->length);
}

// A response shorter than two bytes gives 0, which can't be mistaken for 0x9000.
uint16_t statusOf(const Bytes& r) {
    return r.size() < 2 ? 0 : static_cast<uint16_t>(r[r.size() - 2] << 8 | r.back());
}

// Drops SW1 SW2, then looks for the tag one level down, inside the 7C template that must come
// first. A bare status word therefore gives nullopt.
std::optional<Bytes> inner(const Bytes& response, unsigned tag) {
    if (response.size() < 2)
        return std::nullopt;
    auto outer = parseTlvList(Bytes(response.begin(), response.end() - 2));
    if (!outer || outer->empty() || outer->front().tag != 0x7C)
        return std::nullopt;
    auto items = parseTlvList(outer->front().value);
    if (!items)
        return std::nullopt;
    for (const auto& t : *items)
        if (t.tag == tag)
            return t.value;
    return std::nullopt;
}

// Lc is a single byte, so data must not exceed 255 bytes. Class 10 marks a command that more of
// the chain follows, class 00 the last one.
Bytes command(uint8_t cla, const Bytes& data) {
    Bytes c = {cla, 0x86, 0x00, 0x00, static_cast<uint8_t>(data.size())};
    append(c, data);
    c.push_back(0x00);
    return c;
}

// The 80 byte is added even to full blocks: 4 bytes grow to 16, but 16 grow to 32.
Bytes padded(const Bytes& data) {
    Bytes out = data;
    out.push_back(0x80);
    while (out.size() % 16 != 0)
        out.push_back(0x00);
    return out;
}

} // namespace

struct PaceTerminal::Context {
    EAC_CTX* eac = nullptr;
    PACE_SEC* secret = nullptr;
    ~Context() {
        PACE_SEC_clear_free(secret);
        EAC_CTX_clear_free(eac);
    }
};

PaceTerminal::PaceTerminal() {
    PaceCard warmUp(PaceForm::A); // initialises the library once
}

PaceTerminal::~PaceTerminal() = default;

uint16_t PaceTerminal::establish(const Transmit& transmit, PaceForm form, const Bytes& password) {
    // Replacing the context discards the keys and counter of any earlier session.
    ctx_ = std::make_unique<Context>();
    ctx_->eac = EAC_CTX_new();
    // 12 is the 0C that form A names in tag 84 below; the other form sends no tag 84, so the card
    // has to use 16 by itself.
    EAC_CTX_init_pace(ctx_->eac, NID_id_PACE_ECDH_GM_AES_CBC_CMAC_256, form == PaceForm::A ? 12 : 16);
    Bytes pw = PaceCard::passwordBytes(form, password);
    ctx_->secret = PACE_SEC_new(reinterpret_cast<const char*>(pw.data()), pw.size(), PACE_RAW);
    wipe(pw);

    // Lc must match the objects: 12 bytes for tag 80 plus 3 each for 83 and 84 make 18 (12), and
    // 15 (0F) without 84.
    Bytes mse = form == PaceForm::A ? hex("0022C1A41280 0A 04007F00070202040204 830111 84010C")
                                    : hex("0022C1A40F80 0A 04007F00070202040204 830103");
    Bytes r = transmit(mse);
    if (statusOf(r) != 0x9000)
        return statusOf(r);

    r = transmit(hex("10860000027C0000"));
    auto nonce = inner(r, 0x80);
    if (statusOf(r) != 0x9000 || !nonce)
        return statusOf(r);
    // A wrong password goes unnoticed at this point: it yields a different nonce and so a
    // different generator, and only the tokens disagree.
    Buf z = toBuf(*nonce);
    PACE_STEP2_dec_nonce(ctx_->eac, ctx_->secret, z.get());

    Buf mapping(PACE_STEP3A_generate_mapping_data(ctx_->eac));
    r = transmit(command(0x10, tlv(0x7C, tlv(0x81, fromBuf(mapping.get())))));
    auto cardMapping = inner(r, 0x82);
    if (statusOf(r) != 0x9000 || !cardMapping)
        return statusOf(r);
    Buf cm = toBuf(*cardMapping);
    // 0001 to 0003 are the terminal's own codes for a failed mapping, key agreement or token
    // check, not status words from the card.
    if (!PACE_STEP3A_map_generator(ctx_->eac, cm.get()))
        return 0x0001;

    // The ephemeral key is made on the mapped generator, so this can't move ahead of the mapping.
    Buf own(PACE_STEP3B_generate_ephemeral_key(ctx_->eac));
    r = transmit(command(0x10, tlv(0x7C, tlv(0x83, fromBuf(own.get())))));
    auto cardKey = inner(r, 0x84);
    if (statusOf(r) != 0x9000 || !cardKey)
        return statusOf(r);
    Buf ck = toBuf(*cardKey);
    if (!PACE_STEP3B_compute_shared_secret(ctx_->eac, ck.get()) || !PACE_STEP3C_derive_keys(ctx_->eac))
        return 0x0002;

    // The token is computed over the card's ephemeral key with the keys just derived, which proves
    // to the card that both sides reached the same secret.
    Buf token(PACE_STEP3D_compute_authentication_token(ctx_->eac, ck.get()));
    r = transmit(command(0x00, tlv(0x7C, tlv(0x85, fromBuf(token.get())))));
    auto cardToken = inner(r, 0x86);
    if (statusOf(r) != 0x9000 || !cardToken)
        return statusOf(r);
    Buf ct = toBuf(*cardToken);
    if (PACE_STEP3D_verify_authentication_token(ctx_->eac, ct.get()) != 1)
        return 0x0003;
    EAC_CTX_set_encryption_ctx(ctx_->eac, EAC_ID_PACE);
    return 0x9000;
}

// Takes a header alone, header and Le, or header, Lc and data, so at least four bytes. For 00 B0
// 00 00 10 the result is 0C B0 00 00 0D, then 97 01 10, 8E 08 with the eight MAC bytes, and 00.
Bytes PaceTerminal::wrap(const Bytes& plain) {
    EAC_increment_ssc(ctx_->eac);
    Bytes header = {static_cast<uint8_t>(plain[0] | 0x0C), plain[1], plain[2], plain[3]};
    Bytes objects;
    if (plain.size() > 5) {
        Buf data = toBuf(padded(Bytes(plain.begin() + 5, plain.begin() + 5 + plain[4])));
        Buf enc(EAC_encrypt(ctx_->eac, data.get()));
        // The leading 01 says that the content is padded; it stays outside the encryption but
        // under the MAC.
        Bytes content{0x01};
        append(content, fromBuf(enc.get()));
        append(objects, tlv(0x87, content));
    }
    append(objects, tlv(0x97, Bytes{plain.size() == 5 ? plain[4] : uint8_t{0}}));
    // The header is padded to a block of its own before the objects follow, and the whole is
    // padded again.
    Bytes macInput = padded(header);
    append(macInput, objects);
    Buf macData = toBuf(padded(macInput));
    Buf mac(EAC_authenticate(ctx_->eac, macData.get()));
    append(objects, tlv(0x8E, fromBuf(mac.get())));
    return concat({header, Bytes{static_cast<uint8_t>(objects.size())}, objects, Bytes{0x00}});
}

std::optional<Bytes> PaceTerminal::unwrap(const Bytes& response) {
    // The counter moves before any check, so a rejected response still counts.
    EAC_increment_ssc(ctx_->eac);
    if (response.size() < 2)
        return std::nullopt;
    auto items = parseTlvList(Bytes(response.begin(), response.end() - 2));
    if (!items)
        return std::nullopt;
    Bytes macInput, cryptogram, status, mac;
    for (const auto& t : *items) {
        if (t.tag == 0x87) {
            cryptogram = Bytes(t.value.begin() + 1, t.value.end());
            append(macInput, tlv(0x87, t.value));
        } else if (t.tag == 0x99) {
            status = t.value;
            append(macInput, tlv(0x99, t.value));
        } else if (t.tag == 0x8E) {
            mac = t.value;
        }
    }
    Buf macData = toBuf(padded(macInput));
    Buf macValue = toBuf(mac);
    // The MAC is checked before anything is decrypted, and a response without a two-byte tag 99 is
    // refused.
    if (status.size() != 2 || EAC_verify_authentication(ctx_->eac, macData.get(), macValue.get()) != 1)
        return std::nullopt;
    Bytes out;
    if (!cryptogram.empty()) {
        Buf enc = toBuf(cryptogram);
        Buf dec(EAC_decrypt(ctx_->eac, enc.get()));
        Buf plain(EAC_remove_iso_pad(dec.get()));
        out = fromBuf(plain.get());
    }
    // The status returned is the one from tag 99, which the MAC covers, not the trailing SW1 SW2.
    append(out, status);
    return out;
}

} // namespace cardsim
