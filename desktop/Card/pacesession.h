#pragma once

#include "core/secrets.h"

#include <QByteArray>
#include <QString>
#include <QStringView>

#include <winscard.h>

#include <cstdint>
#include <functional>
#include <memory>

class BufferedCard;

// The PACE and secure-messaging state of one contactless connection: the password (PIN1), the
// session keys and the send sequence counter.
//
// PACE: generic mapping over ECDH, AES-256 CBC and CMAC (id-PACE-ECDH-GM-AES-CBC-CMAC-256), in
// one of two forms that the card picks by accepting its MSE:Set AT: form A on P-256 with the
// password's UTF-8 bytes, form B on brainpoolP384r1 with the password zero-padded or cut to 12
// bytes. Secure messaging wraps every command and unwraps every response while the session is
// established.
//
// The card buffer shares one session between the records of one contactless card (QSharedPointer);
// the password and the keys are wiped when the session goes.
class PaceSession {
public:
    explicit PaceSession(QStringView password);
    ~PaceSession();
    PaceSession(const PaceSession&) = delete;
    PaceSession& operator=(const PaceSession&) = delete;

    bool established() const { return established_; }
    const QByteArray& encKey() const { return encKey_; }
    const QByteArray& macKey() const { return macKey_; }
    const QByteArray& ssc() const { return ssc_; }
    // Coordinate length of the curve of the last PACE run (32 or 48), 0 before the first.
    int coordinateLength() const;

    // One command exchange as the APDU transport makes it: the result of the transmission, the
    // response data without status word, the status word and the PC/SC result.
    using Exchange = std::function<bool(const QByteArray& command, QByteArray& response, std::uint8_t& sw1,
                                        std::uint8_t& sw2, LONG& pcscError)>;

    // Runs PACE on the connected card through its APDU transport. Returns true with the session
    // established, or throws SCException: PaceStatusError (1201) with the status word of a wrong
    // password, PinLocked (1162), PaceFailed (1202) for everything else.
    bool establish(BufferedCard& card);
    // The same over another exchange (a card that is not a BufferedCard).
    bool establish(const Exchange& exchange);
    // Not established, counter zero; password and keys stay.
    void reset();
    // The password of the next PACE run.
    void setPassword(QStringView password);

    // Secure messaging. wrap: the protected command for a plain one (header, and Lc with data
    // or Le). unwrap: the plain data of a protected response, checking its MAC; the status word
    // inside it replaces sw1 and sw2. A response without status object and MAC fails with
    // PaceFailed, so no unauthenticated status passes. keepCounter: use the current counter
    // value again (the follow-up GET RESPONSE of a command).
    QByteArray wrap(const QByteArray& command, bool keepCounter);
    QByteArray unwrap(const QByteArray& response, std::uint8_t& sw1, std::uint8_t& sw2, bool keepCounter);
    const QByteArray& incrementSsc();

    // Building blocks, public for their known-answer tests.
    static QByteArray padBlock(const QByteArray& data);
    static QByteArray deriveKey(const QByteArray& secret, std::uint32_t counter);
    static QByteArray decryptNonce(const QByteArray& encryptedNonce, const QByteArray& key);
    static QByteArray toFixedBytes(const QByteArray& bigEndian, int length);
    // The token over a public point: the first 8 bytes of the CMAC of 7F 49 (06 OID, 86 point).
    static QByteArray authenticationToken(const QByteArray& macKey, const QByteArray& point);
    // The password bytes of a form: UTF-8 as it is (A) or made exactly 12 bytes long (B).
    static QByteArray passwordBytes(QStringView password, bool formB);
    // Sets the session keys directly, for the known-answer tests of secure messaging.
    void setKeysForTest(const QByteArray& encKey, const QByteArray& macKey);

private:
    struct Curve;
    class Run;

    bool established_ = false;
    SecretString password_;
    BufferedCard* card_ = nullptr;
    std::unique_ptr<Curve> curve_; // random generator and the curve of the last run
    QByteArray encKey_;
    QByteArray macKey_;
    QByteArray ssc_;
};
