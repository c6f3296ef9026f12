// The card side of PACE (generic mapping, ECDH, AES-256 CBC and CMAC) and of secure messaging,
// on top of OpenPACE, for the contactless profiles.
#pragma once

#include "bytes.h"
#include "profiles.h"

#include <cstdint>
#include <memory>
#include <optional>

namespace cardsim {

class PaceCard {
public:
    explicit PaceCard(PaceForm form);
    ~PaceCard();
    PaceCard(const PaceCard&) = delete;
    PaceCard& operator=(const PaceCard&) = delete;

    PaceForm form() const { return form_; }
    // True once PACE has succeeded: every command must then come in secure-messaging form.
    bool established() const { return established_; }
    // Forgets the key agreement and the session keys (card reset, secure-messaging error).
    void drop();

    // MSE:Set AT with P1 P2 C1 A4: 90 00 when the data field names this card's form, 6A 80 otherwise.
    uint16_t setAuthenticationTemplate(const Bytes& data);

    struct Answer {
        Bytes data;
        uint16_t sw = 0x9000;
        bool wrongPassword = false; // the terminal's token did not match: a wrong PIN
    };
    // One General Authenticate step; chained is the class byte's chaining bit. The password
    // (already in the form's byte form) is needed by the first step only.
    Answer generalAuthenticate(bool chained, const Bytes& data, const Bytes& password);

    // A protected command: its plain form, or empty when its MAC or structure is wrong.
    std::optional<Bytes> unwrapCommand(const Bytes& command);
    // The protected response for the plain data and status word.
    Bytes wrapResponse(const Bytes& data, uint16_t sw);

    // Password bytes of the form: the PIN as it is (A) or zero-padded or cut to 12 bytes (B).
    static Bytes passwordBytes(PaceForm form, const Bytes& pin);

private:
    struct Context;
    PaceForm form_;
    bool established_ = false;
    int step_ = -1; // -1: no Set AT yet; 0..3: the next General Authenticate step
    std::unique_ptr<Context> ctx_;
};

} // namespace cardsim
