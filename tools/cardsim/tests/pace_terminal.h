// The terminal (PCD) side of PACE and secure messaging with OpenPACE, for tests and the
// benchmark: an independent peer of the card side.
#pragma once

#include "bytes.h"
#include "profiles.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace cardsim {

class PaceTerminal {
public:
    // Sends one command APDU, returns data and SW1 SW2.
    using Transmit = std::function<Bytes(const Bytes&)>;

    PaceTerminal();
    ~PaceTerminal();
    PaceTerminal(const PaceTerminal&) = delete;
    PaceTerminal& operator=(const PaceTerminal&) = delete;

    // Runs PACE in the form; returns the status word that ended it (90 00 on success).
    uint16_t establish(const Transmit& transmit, PaceForm form, const Bytes& password);
    // Wraps a plain command; unwraps a protected response (empty when its MAC is wrong).
    Bytes wrap(const Bytes& command);
    std::optional<Bytes> unwrap(const Bytes& response);

private:
    struct Context;
    std::unique_ptr<Context> ctx_;
};

} // namespace cardsim
