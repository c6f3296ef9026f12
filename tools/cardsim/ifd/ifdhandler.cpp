// pcsc-lite reader driver of the simulated card: every reader is a socket of the cardsim service,
// named by the DEVICENAME line of its reader.conf entry. It answers like a CCID reader: power,
// ATR, APDU exchange and the reader attributes that PC/SC clients ask for.
#include "../src/ifdproto.h"

#include <array>
#include <cstring>
#include <mutex>
#include <string>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

extern "C" {
#include <ifdhandler.h>
#include <reader.h>
}

namespace {

// Bounds the slot index taken from a Lun. The value is also reported in a single byte for
// TAG_IFD_SIMULTANEOUS_ACCESS, so it has to stay at 255 or below.
constexpr size_t kMaxReaders = 16;
constexpr const char* kVendorName = "Velmora";
constexpr uint32_t kIfdVersion = 0x01000000; // 1.0, build 0

// State of one reader slot. A non-empty atr means that the card is powered: IFDHPowerICC fills it,
// and power-down, a failed power-up or a missing card empties it.
struct Reader {
    bool open = false;
    std::string socketPath;
    std::vector<unsigned char> atr;
};

std::array<Reader, kMaxReaders> gReaders;
// Guards gReaders. Entry points that use a slot hold it for their whole run, the socket exchange
// included, so a Reader pointer stays valid and requests reach the simulator one at a time.
std::mutex gMutex;

// The upper 16 bits of the Lun select the reader and the lower 16 are ignored: 0x00020000 gives
// index 2. Returns null for an index out of range or a closed slot. The caller must hold gMutex
// while it uses the pointer.
Reader* readerOf(DWORD lun) {
    size_t i = (lun >> 16) & 0xFFFF;
    if (i >= kMaxReaders || !gReaders[i].open)
        return nullptr;
    return &gReaders[i];
}

// A stream socket may take part of the data, so the loop goes on from where send stopped.
// MSG_NOSIGNAL turns a closed peer into an error return instead of a SIGPIPE that would end the
// host process.
bool sendAll(int fd, const unsigned char* p, size_t n) {
    while (n) {
        ssize_t w = ::send(fd, p, n, MSG_NOSIGNAL);
        if (w <= 0)
            return false;
        p += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

// Reads exactly n bytes. A return of 0 means that the peer closed early and a negative one covers
// the receive timeout; both count as failure.
bool recvAll(int fd, unsigned char* p, size_t n) {
    while (n) {
        ssize_t r = ::recv(fd, p, n, 0);
        if (r <= 0)
            return false;
        p += r;
        n -= static_cast<size_t>(r);
    }
    return true;
}

// One request to the simulator; false when it cannot be reached.
bool request(const Reader& reader, uint8_t command, const unsigned char* payload, size_t length,
             uint8_t& status, std::vector<unsigned char>& answer) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // The path must leave room for its terminating zero, which strcpy writes too; hence >= and not
    // >.
    if (reader.socketPath.size() >= sizeof addr.sun_path)
        return false;
    std::strcpy(addr.sun_path, reader.socketPath.c_str());
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    timeval tv{60, 0}; // generous: a per-APDU delay may be configured
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    bool ok = false;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
        // The request is a command byte, a 4-byte big-endian length and the payload. The reply has
        // the same shape with a status byte in front: 00 00 00 01 2C announces status 0 and 300
        // bytes.
        unsigned char head[5] = {command, static_cast<unsigned char>(length >> 24),
                                 static_cast<unsigned char>(length >> 16),
                                 static_cast<unsigned char>(length >> 8), static_cast<unsigned char>(length)};
        unsigned char reply[5];
        if (sendAll(fd, head, 5) && (length == 0 || sendAll(fd, payload, length)) && recvAll(fd, reply, 5)) {
            size_t n = static_cast<size_t>(reply[1]) << 24 | static_cast<size_t>(reply[2]) << 16 |
                       static_cast<size_t>(reply[3]) << 8 | reply[4];
            // The length comes from the peer, so it is bounded before memory is set aside for it.
            if (n <= cardsim::ifd::kMaxPayload) {
                answer.resize(n);
                ok = n == 0 || recvAll(fd, answer.data(), n);
                status = reply[0];
            }
        }
    }
    ::close(fd);
    // The caller may use status and answer only after true: a reply cut off midway has already set
    // status and resized answer.
    return ok;
}

bool cardPresent(const Reader& r) {
    uint8_t status = 0;
    std::vector<unsigned char> answer;
    return request(r, cardsim::ifd::kPresence, nullptr, 0, status, answer) && status == cardsim::ifd::kOk &&
           answer.size() == 1 && answer[0] == 1;
}

// Copies an attribute under the usual length contract: *length holds the room on entry and the
// size on return. When the room is too small nothing is copied, but *length tells the caller how
// much to provide.
RESPONSECODE putValue(PDWORD length, PUCHAR value, const void* data, size_t size) {
    if (*length < size) {
        *length = static_cast<DWORD>(size);
        return IFD_ERROR_INSUFFICIENT_BUFFER;
    }
    std::memcpy(value, data, size);
    *length = static_cast<DWORD>(size);
    return IFD_SUCCESS;
}

} // namespace

extern "C" {

// Only records the socket path; request() connects anew for each exchange, so the simulator need
// not be running yet. Reopening a slot replaces its state and thereby forgets an old ATR.
RESPONSECODE IFDHCreateChannelByName(DWORD Lun, LPSTR DeviceName) {
    std::lock_guard lock(gMutex);
    size_t i = (Lun >> 16) & 0xFFFF;
    if (i >= kMaxReaders || !DeviceName || !*DeviceName)
        return IFD_COMMUNICATION_ERROR;
    gReaders[i] = Reader{true, DeviceName, {}};
    return IFD_SUCCESS;
}

RESPONSECODE IFDHCreateChannel(DWORD, DWORD) {
    return IFD_COMMUNICATION_ERROR; // every reader needs a DEVICENAME (the simulator socket)
}

// Resetting the slot clears its open flag, so readerOf() refuses it from then on. Closing an
// unknown or closed slot still succeeds.
RESPONSECODE IFDHCloseChannel(DWORD Lun) {
    std::lock_guard lock(gMutex);
    if (Reader* r = readerOf(Lun))
        *r = Reader{};
    return IFD_SUCCESS;
}

// Answers from the slot's state and from constants, except for the presence attribute, which asks
// the simulator each time.
RESPONSECODE IFDHGetCapabilities(DWORD Lun, DWORD Tag, PDWORD Length, PUCHAR Value) {
    std::lock_guard lock(gMutex);
    Reader* r = readerOf(Lun);
    if (!r || !Length || !Value)
        return IFD_COMMUNICATION_ERROR;
    switch (Tag) {
    case TAG_IFD_ATR:
    case SCARD_ATTR_ATR_STRING:
        return putValue(Length, Value, r->atr.data(), r->atr.size());
    case SCARD_ATTR_ICC_PRESENCE: {
        unsigned char presence = cardPresent(*r) ? 2 : 0; // 2: present (and swallowed), 0: absent
        return putValue(Length, Value, &presence, 1);
    }
    case SCARD_ATTR_ICC_INTERFACE_STATUS: {
        unsigned char active = r->atr.empty() ? 0 : 1;
        return putValue(Length, Value, &active, 1);
    }
    case SCARD_ATTR_VENDOR_NAME:
        return putValue(Length, Value, kVendorName, std::strlen(kVendorName) + 1);
    case SCARD_ATTR_VENDOR_IFD_VERSION: {
        // The value goes out low byte first, independent of the host's byte order: 0x01000000
        // becomes 00 00 00 01.
        unsigned char v[4] = {
            static_cast<unsigned char>(kIfdVersion), static_cast<unsigned char>(kIfdVersion >> 8),
            static_cast<unsigned char>(kIfdVersion >> 16), static_cast<unsigned char>(kIfdVersion >> 24)};
        return putValue(Length, Value, v, 4);
    }
    case SCARD_ATTR_MAXINPUT: {
        unsigned char v[4] = {0x00, 0x01, 0x00, 0x00}; // 65536
        return putValue(Length, Value, v, 4);
    }
    case TAG_IFD_SLOTS_NUMBER:
    case TAG_IFD_SIMULTANEOUS_ACCESS: {
        unsigned char n = Tag == TAG_IFD_SLOTS_NUMBER ? 1 : static_cast<unsigned char>(kMaxReaders);
        return putValue(Length, Value, &n, 1);
    }
    case TAG_IFD_THREAD_SAFE:
    case TAG_IFD_SLOT_THREAD_SAFE: {
        unsigned char yes = 1;
        return putValue(Length, Value, &yes, 1);
    }
    default:
        return IFD_ERROR_TAG;
    }
}

RESPONSECODE IFDHSetCapabilities(DWORD, DWORD, DWORD, PUCHAR) {
    return IFD_NOT_SUPPORTED;
}

RESPONSECODE IFDHSetProtocolParameters(DWORD Lun, DWORD Protocol, UCHAR, UCHAR, UCHAR, UCHAR) {
    std::lock_guard lock(gMutex);
    if (!readerOf(Lun))
        return IFD_COMMUNICATION_ERROR;
    return Protocol == SCARD_PROTOCOL_T0 || Protocol == SCARD_PROTOCOL_T1 ? IFD_SUCCESS
                                                                          : IFD_PROTOCOL_NOT_SUPPORTED;
}

// Power-up and reset both send kPowerUp and store the ATR that comes back, which is what lets
// IFDHTransmitToICC work afterwards.
RESPONSECODE IFDHPowerICC(DWORD Lun, DWORD Action, PUCHAR Atr, PDWORD AtrLength) {
    std::lock_guard lock(gMutex);
    Reader* r = readerOf(Lun);
    if (!r)
        return IFD_COMMUNICATION_ERROR;
    uint8_t status = 0;
    std::vector<unsigned char> answer;
    if (Action == IFD_POWER_DOWN) {
        r->atr.clear();
        if (AtrLength)
            *AtrLength = 0;
        // The result is ignored on purpose: the slot already counts as unpowered, so power-down
        // succeeds even when the simulator is gone.
        request(*r, cardsim::ifd::kPowerDown, nullptr, 0, status, answer);
        return IFD_SUCCESS;
    }
    if (Action != IFD_POWER_UP && Action != IFD_RESET)
        return IFD_NOT_SUPPORTED;
    // An empty ATR would look like an unpowered card, and one above MAX_ATR_SIZE must not reach
    // the copy below. Either is treated like a failed exchange.
    if (!request(*r, cardsim::ifd::kPowerUp, nullptr, 0, status, answer) || status != cardsim::ifd::kOk ||
        answer.empty() || answer.size() > MAX_ATR_SIZE) {
        r->atr.clear();
        if (AtrLength)
            *AtrLength = 0;
        return IFD_ERROR_POWER_ACTION;
    }
    r->atr = answer;
    if (Atr && AtrLength) {
        std::memcpy(Atr, answer.data(), answer.size());
        *AtrLength = static_cast<DWORD>(answer.size());
    }
    return IFD_SUCCESS;
}

RESPONSECODE IFDHTransmitToICC(DWORD Lun, SCARD_IO_HEADER, PUCHAR TxBuffer, DWORD TxLength, PUCHAR RxBuffer,
                               PDWORD RxLength, PSCARD_IO_HEADER RecvPci) {
    std::lock_guard lock(gMutex);
    Reader* r = readerOf(Lun);
    if (!r || !TxBuffer || !RxBuffer || !RxLength)
        return IFD_COMMUNICATION_ERROR;
    // Without a prior power-up the APDU is refused here and the simulator is not contacted.
    if (r->atr.empty()) {
        *RxLength = 0;
        return IFD_ICC_NOT_PRESENT;
    }
    uint8_t status = 0;
    std::vector<unsigned char> answer;
    if (!request(*r, cardsim::ifd::kTransmit, TxBuffer, TxLength, status, answer)) {
        *RxLength = 0;
        return IFD_COMMUNICATION_ERROR;
    }
    if (status == cardsim::ifd::kNoCard) {
        *RxLength = 0;
        return IFD_ICC_NOT_PRESENT;
    }
    // A card answer ends in two status bytes, so anything shorter cannot be a valid response.
    if (status != cardsim::ifd::kOk || answer.size() < 2) {
        *RxLength = 0;
        return IFD_COMMUNICATION_ERROR;
    }
    if (answer.size() > *RxLength) {
        *RxLength = 0;
        return IFD_ERROR_INSUFFICIENT_BUFFER;
    }
    std::memcpy(RxBuffer, answer.data(), answer.size());
    *RxLength = static_cast<DWORD>(answer.size());
    if (RecvPci)
        RecvPci->Protocol = 0;
    return IFD_SUCCESS;
}

RESPONSECODE IFDHControl(DWORD, DWORD dwControlCode, PUCHAR, DWORD, PUCHAR, DWORD, LPDWORD BytesReturned) {
    if (BytesReturned)
        *BytesReturned = 0;
    // The reader offers no PIN pad or other features: an empty feature list.
    if (dwControlCode == CM_IOCTL_GET_FEATURE_REQUEST)
        return IFD_SUCCESS;
    return IFD_ERROR_NOT_SUPPORTED;
}

RESPONSECODE IFDHICCPresence(DWORD Lun) {
    std::lock_guard lock(gMutex);
    Reader* r = readerOf(Lun);
    if (!r)
        return IFD_COMMUNICATION_ERROR;
    if (cardPresent(*r))
        return IFD_ICC_PRESENT;
    // Dropping the ATR makes a card that is put back go through power-up before it can exchange
    // APDUs again.
    r->atr.clear();
    return IFD_ICC_NOT_PRESENT;
}

} // extern "C"
