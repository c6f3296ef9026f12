#pragma once

#include <QByteArray>
#include <QObject>

#include <winscard.h>

#include <cstdint>

class BufferedCard;

// Process-wide: write the APDU trace (PIN-bearing commands masked) to the debug log.
extern bool apduLoggingEnabled;

// The ISO 7816-4 layer: one command APDU to a connected card, following 61 xx with
// GET RESPONSE; selection and reading of files; BER-TLV walking. The operations report through
// their result and the status word, and throw only what the secure-messaging layer throws.
class CardAPDU : public QObject {
    Q_OBJECT

public:
    CardAPDU() = delete;

    // Commands whose data is a PIN or PUK: VERIFY, CHANGE REFERENCE DATA, RESET RETRY COUNTER.
    static bool isMaskedInstruction(std::uint8_t ins);
    // The most data that a GET RESPONSE chain may gather for one command.
    static constexpr qsizetype responseLimit = 64 * 1024;
    // The largest file that readFile reads (READ BINARY offsets stay below 0x8000).
    static constexpr int fileSizeLimit = 0x7FFF;

    static bool transmit(BufferedCard& card, QByteArray& response, std::uint8_t& sw1, std::uint8_t& sw2,
                         const QByteArray& command, LONG& pcscError, bool keepCounter, bool noGetResponse);
    static bool sendApdu(BufferedCard& card, QByteArray& response, std::uint8_t& sw1, std::uint8_t& sw2,
                         const QByteArray& data, std::uint8_t cla, std::uint8_t ins, std::uint8_t p1,
                         std::uint8_t p2, std::uint8_t p3, LONG& pcscError, bool keepCounter = false,
                         bool noGetResponse = false);

    static bool selectPath(BufferedCard& card, const QByteArray& path, std::uint8_t& sw1, std::uint8_t& sw2);
    static bool readFile(BufferedCard& card, const QByteArray& path, QByteArray& content,
                         bool stopAtFirstElement);
    static bool readBinary(BufferedCard& card, QByteArray& content, std::uint8_t& sw1, std::uint8_t& sw2,
                           int length, bool stopAtFirstElement, int maximumChunk);
    static void selectPkcs15Application(BufferedCard& card);

    // Lengths in BER short and long form (81, 82, 83 or 84 followed by the length bytes);
    // tags are one byte.
    static bool takeTlv(QByteArray& buffer, std::uint8_t& tag, QByteArray& value);
    static bool findTlv(const QByteArray& buffer, std::uint8_t tag, QByteArray& value, int occurrence = 1);
    static bool fileSizeFromFcp(const QByteArray& fcp, int& size);

    static int toSignedInt(const QByteArray& bytes);
    static int toUnsignedInt(const QByteArray& bytes);
};
