#pragma once

#include <QByteArray>

#include <cstdint>

class BufferedCard;

// The PACE and secure-messaging state of one contactless connection. Only the hooks that the
// card connection and the APDU transport call exist so far: a session never becomes
// established, and establishing one fails with SCException PaceFailed (1202).
class PaceSession {
public:
    bool established() const { return established_; }

    // Runs PACE on the connected card.
    void establish(BufferedCard& card);
    // Forgets the session, so the next connection establishes it again.
    void reset();
    // The protected command to send instead of the plain one.
    QByteArray wrap(const QByteArray& command, bool keepCounter);
    // The plain response data of a protected answer; may replace the status word.
    QByteArray unwrap(const QByteArray& response, std::uint8_t& sw1, std::uint8_t& sw2, bool keepCounter);

private:
    bool established_ = false;
};
