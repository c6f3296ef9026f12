/*
 * Builds command APDUs, exchanges them with a card and, on top of that, selects files, reads them
 * and takes BER-TLV data apart. A command goes from sendApdu to transmit, which wraps it when the
 * card has an established PACE session, passes it to exchangeOnce, splits off the status word and
 * collects what the card still holds after 61 xx. A true result from sendApdu or transmit means
 * that the exchange worked, not that the card agreed: callers must also test sw1 and sw2. File
 * reading depends on the order of calls, since READ BINARY works on the file selected just before.
 */
#include "Card/cardapdu.h"

#include "Card/bufferedcard.h"
#include "Card/pacesession.h"
#include "Card/pcsc.h"
#include "core/messagelogger.h"
#include "core/secrets.h"
#include "core/settings.h"

#include <QtDebug>

bool apduLoggingEnabled = false;

namespace {

constexpr std::uint8_t kInsVerify = 0x20;
constexpr std::uint8_t kInsChangeReferenceData = 0x24;
constexpr std::uint8_t kInsResetRetryCounter = 0x2C;
// A short answer has at most 256 data bytes and two status bytes, so this leaves ample room.
constexpr int kReceiveBufferSize = 1024;

QString boolText(bool value) {
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

// Overwrites a buffer that held a PIN-bearing command.
class CommandWiper {
public:
    // Keeps a reference, so the wiper must be declared after the buffer it covers: it is then
    // destroyed first, while the buffer still exists.
    CommandWiper(QByteArray& bytes, bool active) : bytes_(bytes), active_(active) {}
    // Wiping in the destructor also covers early returns and exceptions.
    ~CommandWiper() {
        if (active_) {
            wipeBytes(bytes_);
        }
    }
    CommandWiper(const CommandWiper&) = delete;
    CommandWiper& operator=(const CommandWiper&) = delete;

private:
    QByteArray& bytes_;
    bool active_;
};

// One exchange of bytes as they go to the card, with the trace. True with at least the two
// status bytes in answer.
bool exchangeOnce(BufferedCard& card, const QByteArray& command, QByteArray& answer, LONG& pcscError) {
    // Emptied first, so a failed exchange cannot leave bytes of an earlier answer behind.
    answer.clear();
    if (apduLoggingEnabled) {
        const std::uint8_t ins = command.size() > 1 ? static_cast<std::uint8_t>(command[1]) : 0;
        if (CardAPDU::isMaskedInstruction(ins)) {
            qDebug().noquote() << "APDU command excluded from log:" << QString::number(ins, 16) << "*******";
        } else {
            qDebug().noquote() << "APDU command:" << QString::fromLatin1(command.toHex());
        }
    }

    const auto* bytes = reinterpret_cast<const unsigned char*>(command.constData());
    const auto length = static_cast<DWORD>(command.size());
    // On this path the answer comes back as the return value and pcscError stays as it was, so
    // callers start it at zero.
    if (Settings::instance()->virtualCard()) {
        answer = PCSC::transmit(card.handle(), nullptr, bytes, length, nullptr, nullptr, nullptr);
    } else {
        const SCARD_IO_REQUEST* sendPci = card.protocol() == SCARD_PROTOCOL_T1 ? SCARD_PCI_T1 : SCARD_PCI_T0;
        unsigned char buffer[kReceiveBufferSize];
        DWORD received = sizeof(buffer);
        const LONG result =
            ::SCardTransmit(card.handle(), sendPci, bytes, length, nullptr, buffer, &received);
        if (result != SCARD_S_SUCCESS) {
            qWarning().noquote() << "SCardTransmit failed" << QString::number(winapi::pcscCode(result), 16);
            pcscError = result;
            return false;
        }
        // The copy is limited to the buffer size, so a larger reported length cannot cause a read
        // past the buffer.
        answer = QByteArray(reinterpret_cast<const char*>(buffer),
                            static_cast<qsizetype>(received <= sizeof(buffer) ? received : sizeof(buffer)));
    }

    if (apduLoggingEnabled) {
        qDebug().noquote() << "APDU resp:" << QString::fromLatin1(answer.toHex());
    }
    // Two bytes are the least a card can answer; takeStatusWord relies on this check when it
    // indexes from the end.
    if (answer.size() < 2) {
        MessageLogger::instance()->log(QStringLiteral("SCardTransmit returned no data"),
                                       MessageLogger::Warning);
        return false;
    }
    return true;
}

// Moves the last two bytes into sw1 and sw2 and leaves the data: 6F 00 90 00 becomes data 6F 00
// with status 90 00. The answer must hold at least two bytes.
void takeStatusWord(QByteArray& answer, std::uint8_t& sw1, std::uint8_t& sw2) {
    sw1 = static_cast<std::uint8_t>(answer[answer.size() - 2]);
    sw2 = static_cast<std::uint8_t>(answer[answer.size() - 1]);
    answer.chop(2);
}

// The header of the first element: its size and the content length. False when the header is
// incomplete or its length form cannot be read (indefinite, or more than four length bytes).
bool readHeader(const QByteArray& buffer, qsizetype& headerSize, qint64& length) {
    if (buffer.size() < 2) {
        return false;
    }
    const auto first = static_cast<std::uint8_t>(buffer[1]);
    // Short form: the byte is the length itself, from 0 to 127.
    if (first < 0x80) {
        headerSize = 2;
        length = first;
        return true;
    }
    const int count = first & 0x7F;
    if (count == 0 || count > 4 || buffer.size() < 2 + count) {
        return false;
    }
    // Long form, most significant byte first: after the tag, 82 01 2C means two length bytes, 1 *
    // 256 + 44 = 300, and a header of 4 bytes. The 64-bit type keeps four length bytes from
    // turning negative.
    length = 0;
    for (int i = 0; i < count; ++i) {
        length = (length << 8) | static_cast<std::uint8_t>(buffer[2 + i]);
    }
    headerSize = 2 + count;
    return true;
}

} // namespace

bool CardAPDU::isMaskedInstruction(std::uint8_t ins) {
    return ins == kInsVerify || ins == kInsChangeReferenceData || ins == kInsResetRetryCounter;
}

// Sends one complete command and gathers its whole answer. The status word is that of the last
// exchange, and stays 00 00 if the first exchange fails.
bool CardAPDU::transmit(BufferedCard& card, QByteArray& response, std::uint8_t& sw1, std::uint8_t& sw2,
                        const QByteArray& command, LONG& pcscError, bool keepCounter, bool noGetResponse) {
    PaceSession* pace = card.paceSession();
    const bool secure = pace != nullptr && pace->established();
    const std::uint8_t ins = command.size() > 1 ? static_cast<std::uint8_t>(command[1]) : 0;
    // The header takes five bytes, so data begins with the sixth. A VERIFY without data presents
    // no PIN and must not mark the card as if it had.
    const bool carriesSecret = isMaskedInstruction(ins) && command.size() > 5;
    if (carriesSecret) {
        card.markPinPresented();
    }

    // Without a session this shares its bytes with the command, which sendApdu wipes itself. A
    // wrapped command is a buffer of its own and needs its own wiper.
    QByteArray sent = secure ? pace->wrap(command, keepCounter) : command;
    CommandWiper wipeSent(sent, carriesSecret && secure);
    sw1 = 0;
    sw2 = 0;

    QByteArray answer;
    if (!exchangeOnce(card, sent, answer, pcscError)) {
        return false;
    }
    takeStatusWord(answer, sw1, sw2);

    // 61 xx: xx more bytes wait. A command that carries only Le, answered with its Le bytes and
    // 61 Le, counts as complete. The comparison is never made against a data byte, and an answer
    // that has not brought the bytes yet is always followed.
    // Under secure messaging the card saw the protected command (never 5 bytes long): the plain
    // command's Le says nothing about the protected answer's length.
    QByteArray previous = secure ? sent : command;
    // Counts the data of the latest exchange, not the sum so far, because it is compared with the
    // Le of the latest command.
    qsizetype received = answer.size();
    bool first = true;
    while (sw1 == 0x61) {
        // For example, 00 B0 00 00 20 answered with 32 bytes and 61 20 ends here, while the same
        // status with no data goes on to GET RESPONSE. An sw2 of 0 stands for 256 bytes.
        if (previous.size() == 5 && sw2 != 0x7F && sw2 == static_cast<std::uint8_t>(previous[4]) &&
            received >= (sw2 == 0 ? 256 : sw2)) {
            break;
        }
        // Applies to the first answer alone. The caller gets sw1 still at 0x61 and has to accept
        // that value, as computeCitizenSignature does after PSO HASH.
        if (first && noGetResponse) {
            response = answer;
            return true;
        }
        first = false;
        // The length is given because the literal holds zero bytes; measured as a C string it
        // would be empty.
        const QByteArray getResponse("\x00\xC0\x00\x00", 4);
        QByteArray next = getResponse + static_cast<char>(sw2);
        QByteArray more;
        // Checked before asking for more: with 65,400 bytes gathered and sw2 at 0, the sum of
        // 65,656 exceeds the limit of 65,536 and the command fails.
        const bool withinLimit = answer.size() + (sw2 == 0 ? 256 : sw2) <= responseLimit;
        if (secure) {
            // Each GET RESPONSE is wrapped separately, but the pieces of the answer are joined and
            // unwrapped once after the loop.
            next = pace->wrap(next, true);
        }
        if (!withinLimit || !exchangeOnce(card, next, more, pcscError)) {
            MessageLogger::instance()->log(QStringLiteral("Problems with GET RESPONSE"),
                                           MessageLogger::Warning);
            return false;
        }
        takeStatusWord(more, sw1, sw2);
        received = more.size();
        answer += more;
        // The next round must compare with the Le of this GET RESPONSE, not with that of the
        // original command.
        previous = next;
    }

    // With keepCounter set the joined answer goes back as received, without unwrapping.
    if (secure && !keepCounter) {
        response = pace->unwrap(answer, sw1, sw2, false);
    } else {
        response = answer;
    }
    return true;
}

// Puts the five header bytes before the data and hands the command to transmit. p3 is the data
// length when there is data and the expected length otherwise; it is not checked against
// data.size(), so callers must keep the two in step.
bool CardAPDU::sendApdu(BufferedCard& card, QByteArray& response, std::uint8_t& sw1, std::uint8_t& sw2,
                        const QByteArray& data, std::uint8_t cla, std::uint8_t ins, std::uint8_t p1,
                        std::uint8_t p2, std::uint8_t p3, LONG& pcscError, bool keepCounter,
                        bool noGetResponse) {
    QByteArray command;
    command.reserve(5 + data.size());
    command.append(static_cast<char>(cla));
    command.append(static_cast<char>(ins));
    command.append(static_cast<char>(p1));
    command.append(static_cast<char>(p2));
    command.append(static_cast<char>(p3));
    command.append(data);
    CommandWiper wipeCommand(command, isMaskedInstruction(ins));
    return transmit(card, response, sw1, sw2, command, pcscError, keepCounter, noGetResponse);
}

// Tries three ways to select a path: step by step as child directories (P1 01), as one path from
// the current directory (P1 09), and step by step by file identifier (P1 00). It moves on only
// when the card answers 6A 86, wrong P1 or P2; another error ends the attempt. An empty path fails
// without a command.
bool CardAPDU::selectPath(BufferedCard& card, const QByteArray& path, std::uint8_t& sw1, std::uint8_t& sw2) {
    bool ok = false;
    sw1 = 0;
    sw2 = 0;
    if (!path.isEmpty()) {
        QByteArray response;
        LONG error = 0;
        // Sends one SELECT for each two-byte identifier, so 50 15 43 31 takes two commands. Each
        // one overwrites ok and the status word, so the last one decides.
        auto selectPieces = [&](std::uint8_t p1) {
            for (qsizetype offset = 0; offset < path.size(); offset += 2) {
                const QByteArray piece = path.mid(offset, 2);
                ok = sendApdu(card, response, sw1, sw2, piece, 0x00, 0xA4, p1, 0x04,
                              static_cast<std::uint8_t>(piece.size()), error);
            }
        };
        selectPieces(0x01);
        if (ok && sw1 == 0x6A && sw2 == 0x86) {
            ok = sendApdu(card, response, sw1, sw2, path, 0x00, 0xA4, 0x09, 0x04,
                          static_cast<std::uint8_t>(path.size()), error);
            if (ok && sw1 == 0x6A && sw2 == 0x86) {
                selectPieces(0x00);
            }
        }
    }
    if (apduLoggingEnabled) {
        qDebug().noquote() << "Select DF status: " << boolText(ok) << QString::number(sw1, 16)
                           << QString::number(sw2, 16);
    }
    return ok && sw1 == 0x90 && sw2 == 0x00;
}

// Selects the parent directories, then the file by the last two bytes of the path, and reads as
// many bytes as the file control parameters announce. Whenever the file cannot be selected or its
// size is unknown or too large, content is empty and the result false.
bool CardAPDU::readFile(BufferedCard& card, const QByteArray& path, QByteArray& content,
                        bool stopAtFirstElement) {
    qDebug().noquote() << "Getting file" << QString::fromLatin1(path.toHex());
    std::uint8_t sw1 = 0;
    std::uint8_t sw2 = 0;
    // The result is not examined here: the SELECT of the file that follows overwrites the status
    // word and decides.
    if (path.size() > 2) {
        selectPath(card, path.left(path.size() - 2), sw1, sw2);
    }
    QByteArray response;
    LONG error = 0;
    // P2 04 asks for the file control parameters, the source of the size below.
    bool ok = sendApdu(card, response, sw1, sw2, path.right(2), 0x00, 0xA4, 0x02, 0x04, 0x02, error);
    if (ok && sw1 == 0x6A && sw2 == 0x86) {
        ok = sendApdu(card, response, sw1, sw2, path, 0x00, 0xA4, 0x09, 0x04,
                      static_cast<std::uint8_t>(path.size()), error);
    }
    qDebug().noquote() << "File selection status" << boolText(ok) << QString::number(sw1, 16)
                       << QString::number(sw2, 16);

    int size = 0;
    if (ok && sw1 == 0x90 && sw2 == 0x00 && fileSizeFromFcp(response, size)) {
        // A four-byte size of 0x80000000 or more comes out of toUnsignedInt as a negative number,
        // hence the test below zero.
        if (size < 0 || size > fileSizeLimit) {
            MessageLogger::instance()->log(QStringLiteral("File is too large to read: ") +
                                               QString::number(size),
                                           MessageLogger::Warning);
            content.clear();
            return false;
        }
        return readBinary(card, content, sw1, sw2, size, stopAtFirstElement, 127);
    }
    content.clear();
    return false;
}

// Reads length bytes of the currently selected file in chunks. Zero is a success with empty
// content; a negative length fails.
bool CardAPDU::readBinary(BufferedCard& card, QByteArray& content, std::uint8_t& sw1, std::uint8_t& sw2,
                          int length, bool stopAtFirstElement, int maximumChunk) {
    content.clear();
    if (length <= 0) {
        return length == 0;
    }
    // With one byte more than the file limit the last possible offset is 0x7FFF, so the top bit of
    // P1 stays clear. If it were set, the card would take P1 as a short file identifier rather
    // than part of the offset.
    if (length > fileSizeLimit + 1 || maximumChunk <= 0) {
        return false;
    }
    content.reserve(length);
    int remaining = length;
    while (true) {
        // A length of 300 with chunks of 127 is read as 127, 127 and 46 bytes at offsets 0, 127
        // and 254.
        const int chunk = qMin(qMin(maximumChunk, 255), remaining);
        const int offset = length - remaining;
        QByteArray response;
        LONG error = 0;
        const bool ok = sendApdu(
            card, response, sw1, sw2, QByteArray(), 0x00, 0xB0, static_cast<std::uint8_t>(offset >> 8),
            static_cast<std::uint8_t>(offset & 0xFF), static_cast<std::uint8_t>(chunk), error);
        // A shorter answer than requested counts as an error too, as the next offset would no
        // longer fit. The content then keeps the chunks read so far.
        if (!ok || sw1 != 0x90 || sw2 != 0x00 || response.size() != chunk) {
            qWarning().noquote() << "error in binary read" << QString::number(sw1, 16)
                                 << QString::number(sw2, 16);
            return false;
        }
        content.append(response);
        // The header 30 82 01 2C announces 4 + 300 bytes, so chunks of 127 end after the third
        // with 381 bytes. The content may thus run past the element, and the caller has to cut it.
        if (stopAtFirstElement) {
            qsizetype headerSize = 0;
            qint64 elementLength = 0;
            if (readHeader(content, headerSize, elementLength) &&
                content.size() >= headerSize + elementLength) {
                return true;
            }
        }
        if (remaining == chunk) {
            return true;
        }
        remaining -= chunk;
    }
}

// Selects by application identifier (P1 04); its twelve bytes match the fixed length 0x0C. Failure
// is logged without telling the caller.
void CardAPDU::selectPkcs15Application(BufferedCard& card) {
    static const QByteArray aid = QByteArray::fromHex("A000000063504B43532D3135");
    QByteArray response;
    std::uint8_t sw1 = 0;
    std::uint8_t sw2 = 0;
    LONG error = 0;
    const bool ok = sendApdu(card, response, sw1, sw2, aid, 0x00, 0xA4, 0x04, 0x00, 0x0C, error);
    if (!ok || sw1 != 0x90 || sw2 != 0x00) {
        MessageLogger::instance()->log(QStringLiteral("Can not select program"), MessageLogger::Debug);
    }
}

// Removes the first element from the front of the buffer: 80 02 01 F4 81 01 00 gives tag 80, value
// 01 F4 and leaves 81 01 00. If the element is incomplete, the buffer and both outputs stay
// unchanged.
bool CardAPDU::takeTlv(QByteArray& buffer, std::uint8_t& tag, QByteArray& value) {
    qsizetype headerSize = 0;
    qint64 length = 0;
    if (!readHeader(buffer, headerSize, length) || buffer.size() - headerSize < length) {
        return false;
    }
    tag = static_cast<std::uint8_t>(buffer[0]);
    value = buffer.mid(headerSize, static_cast<qsizetype>(length));
    buffer.remove(0, headerSize + static_cast<qsizetype>(length));
    return true;
}

// Searches one level on a copy, without entering nested elements. The occurrence counts from 1 and
// only among elements with the wanted tag. A damaged element ends the search, and value is empty
// when nothing is found.
bool CardAPDU::findTlv(const QByteArray& buffer, std::uint8_t tag, QByteArray& value, int occurrence) {
    QByteArray rest = buffer;
    int count = 0;
    while (rest.size() >= 2) {
        std::uint8_t elementTag = 0;
        QByteArray elementValue;
        if (!takeTlv(rest, elementTag, elementValue)) {
            break;
        }
        if (elementTag == tag && ++count == occurrence) {
            value = elementValue;
            return true;
        }
    }
    value.clear();
    return false;
}

// Looks inside template 62 for the size under tag 80, or under 81 if there is none. 62 04 80 02 01
// F4 gives 500.
bool CardAPDU::fileSizeFromFcp(const QByteArray& fcp, int& size) {
    size = 0;
    QByteArray templ;
    if (!findTlv(fcp, 0x62, templ)) {
        return false;
    }
    QByteArray sizeBytes;
    if (!findTlv(templ, 0x80, sizeBytes) && !findTlv(templ, 0x81, sizeBytes)) {
        return false;
    }
    size = toUnsignedInt(sizeBytes);
    return true;
}

int CardAPDU::toSignedInt(const QByteArray& bytes) {
    if (bytes.isEmpty() || bytes.size() > 4) {
        return 0;
    }
    // Starting with all bits set extends the sign: the single byte FF gives -1 and 80 00 gives
    // -32768, while 7F stays 127.
    std::uint32_t value = static_cast<std::uint8_t>(bytes[0]) >= 0x80 ? 0xFFFFFFFFu : 0u;
    for (char byte : bytes) {
        value = (value << 8) | static_cast<std::uint8_t>(byte);
    }
    return static_cast<int>(value);
}

// Reads up to four bytes, most significant first. Empty or longer input gives 0, which a caller
// cannot tell from a real zero.
int CardAPDU::toUnsignedInt(const QByteArray& bytes) {
    if (bytes.isEmpty() || bytes.size() > 4) {
        return 0;
    }
    std::uint32_t value = 0;
    for (char byte : bytes) {
        value = (value << 8) | static_cast<std::uint8_t>(byte);
    }
    return static_cast<int>(value);
}
