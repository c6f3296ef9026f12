// cardsim: the simulated FINEID card service and its command-line tools.
//
//   cardsim profiles                     list the profiles
//   cardsim describe PROFILE             the keys that the test PKI must issue for a profile
//   cardsim atr PROFILE                  the profile's answer to reset in hexadecimal
//   cardsim serve --dir DIR --pki DIR [--http HOST:PORT] --card PROFILE [--card PROFILE ...]
//   cardsim ctl --dir DIR COMMAND [ARG ...]   send one control command to a running service
#include "card.h"
#include "http.h"
#include "ifdproto.h"

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <iostream>
#include <memory>
#include <netinet/in.h>
#include <poll.h>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace cardsim;

namespace {

// Set by the signal handler and read by the service loop; a flag of this type is what a handler
// may portably write. The loop then ends normally, so that serve can remove its sockets.
volatile std::sig_atomic_t gStop = 0;
void onSignal(int) {
    gStop = 1;
}

// Owns one file descriptor and closes it on destruction; -1 means none. Declaring the move
// operations rules out copying, so two objects do not close the same number. The service also uses
// a negative value as the mark of a client that is finished.
class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    Fd(Fd&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
    Fd& operator=(Fd&& o) noexcept {
        // Without this check a self-move would close the descriptor that the object is meant to
        // keep.
        if (this != &o) {
            reset();
            fd_ = o.fd_;
            o.fd_ = -1;
        }
        return *this;
    }
    ~Fd() { reset(); }
    void reset() {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
    }
    int get() const { return fd_; }

private:
    int fd_ = -1;
};

// Adds the flag to those already set instead of replacing them; false means that one of the two
// fcntl calls failed.
bool setNonBlocking(int fd) {
    int flags = fcntl(fd, F_GETFL, 0);
    return flags >= 0 && fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

// Creates a listening Unix socket at the path, replacing a socket file left by an earlier run,
// since bind fails when the name exists. Throws std::runtime_error, which serve reports before it
// cleans up.
Fd listenUnix(const std::string& path) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // A path as long as the field is refused too, because the terminating zero needs a place; this
    // is what allows the strcpy below.
    if (path.size() >= sizeof addr.sun_path)
        throw std::runtime_error("socket path too long: " + path);
    std::strcpy(addr.sun_path, path.c_str());
    ::unlink(path.c_str());
    Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (fd.get() < 0 || ::bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(fd.get(), 16) != 0)
        throw std::runtime_error("cannot listen on " + path + ": " + std::strerror(errno));
    ::chmod(path.c_str(), 0600); // pcscd and the tests run as root
    // The service's accept loop runs until accept4 reports that nothing is waiting, so a blocking
    // listener would stall the whole service there.
    setNonBlocking(fd.get());
    return fd;
}

// Opens the HTTP listener. The host must be a dotted IPv4 address, since inet_pton does not
// resolve names: "localhost" is refused. A port that is not a number makes std::stoi throw, which
// serve catches like the other errors.
Fd listenTcp(const std::string& hostPort) {
    size_t colon = hostPort.rfind(':');
    if (colon == std::string::npos)
        throw std::runtime_error("--http wants HOST:PORT");
    std::string host = hostPort.substr(0, colon);
    int port = std::stoi(hostPort.substr(colon + 1));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    if (inet_pton(AF_INET, host.c_str(), &addr.sin_addr) != 1)
        throw std::runtime_error("bad listen address " + host);
    // The simulator has no authentication of its own: it listens on the loopback network only.
    if ((ntohl(addr.sin_addr.s_addr) >> 24) != 127)
        throw std::runtime_error("the HTTP front end listens on 127.0.0.0/8 only, not " + host);
    Fd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    int one = 1;
    // Must come before bind; it lets a restarted service take the port while connections of the
    // previous run are still in TIME_WAIT.
    setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (fd.get() < 0 || ::bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(fd.get(), 16) != 0)
        throw std::runtime_error("cannot listen on " + hostPort + ": " + std::strerror(errno));
    setNonBlocking(fd.get());
    return fd;
}

// Returns the first line only, without its line break. A file that cannot be opened gives an empty
// string, which serve takes as "no serial number given".
std::string readText(const std::string& path) {
    std::ifstream in(path);
    std::string s;
    std::getline(in, s);
    return s;
}

// One simulated reader with its card. The driver protocol goes by present and powered; the HTTP
// side goes by readerAttached and present and has no power step. Moving a slot hands over its
// listener without closing it.
struct Slot {
    std::unique_ptr<Card> card;
    std::string name; // "card<N>"
    bool present = true;
    bool powered = false;
    bool readerAttached = true;
    unsigned delayMs = 0;
    Fd listener;
};

// One connection and its buffers. It collects input in the first buffer until a handler has a
// complete request and fills the second; from then on the loop only writes, and closes the
// connection when the answer is out.
struct Client {
    enum Kind { Ifd, Control, Http } kind;
    // Index into the service's slots for driver connections; -1 for control and HTTP, whose
    // requests name the card themselves.
    int slot = -1;
    Fd fd;
    std::string in;
    std::string out;
    bool done = false; // close once out is written
    // Time of the last received data, or of the connection's creation; the loop drops a client 30
    // seconds after it.
    std::chrono::steady_clock::time_point since = std::chrono::steady_clock::now();
};

// Serves the driver, control and HTTP connections from one thread with poll. Handlers run one
// after another to completion, so slots and cards need no locks, but a slow handler holds up the
// other clients. The slots must be in place before run starts, because driver clients refer to
// them by index.
class Service {
public:
    std::vector<Slot> slots;
    Fd control;
    Fd http;
    std::vector<std::unique_ptr<Client>> clients;

    // The first slot that matches by name, index or profile wins. When two slots hold the same
    // profile, the profile name reaches the earlier one, and the later needs its name or index.
    int slotIndex(const std::string& key) const {
        for (size_t i = 0; i < slots.size(); ++i)
            if (slots[i].name == key || std::to_string(i) == key || slots[i].card->profile().name == key)
                return static_cast<int>(i);
        return -1;
    }

    // The common way to the card for driver and HTTP commands, so a delay set over the control
    // socket affects both. The sleep blocks the service's only thread, and other clients wait as
    // well.
    Bytes transmit(Slot& s, const Bytes& apdu) {
        if (s.delayMs)
            std::this_thread::sleep_for(std::chrono::milliseconds(s.delayMs));
        return s.card->transmit(apdu);
    }

    // --- reader driver protocol
    void handleIfd(Client& c) {
        // Called after each receive with the input so far; returning without a reply means "wait
        // for more". The five bytes are the command and the length.
        if (c.in.size() < 5)
            return;
        // Each char goes through uint8_t first, or bytes from 0x80 up would be sign-extended and
        // spoil the other bits. The bytes 00 00 01 05 give 261.
        uint32_t len =
            static_cast<uint32_t>(static_cast<uint8_t>(c.in[1]) << 24 | static_cast<uint8_t>(c.in[2]) << 16 |
                                  static_cast<uint8_t>(c.in[3]) << 8 | static_cast<uint8_t>(c.in[4]));
        // Refused on the header alone, so an oversized payload is not collected first. The limit
        // also keeps 5 + len from overflowing.
        if (len > ifd::kMaxPayload) {
            reply(c, ifd::kBadRequest, {});
            return;
        }
        if (c.in.size() < 5 + len)
            return;
        uint8_t cmd = static_cast<uint8_t>(c.in[0]);
        Bytes payload(c.in.begin() + 5, c.in.begin() + 5 + len);
        Slot& s = slots[static_cast<size_t>(c.slot)];
        switch (cmd) {
        case ifd::kPresence:
            reply(c, ifd::kOk, {static_cast<uint8_t>(s.present ? 1 : 0)});
            break;
        case ifd::kPowerUp:
            if (!s.present) {
                reply(c, ifd::kNoCard, {});
            } else {
                // Power-up resets the card even if it was powered already, and the result of that
                // reset is the answer's payload.
                s.powered = true;
                reply(c, ifd::kOk, s.card->reset());
            }
            break;
        case ifd::kPowerDown:
            // Only the flag changes; the card itself is reset at the next power-up.
            s.powered = false;
            reply(c, ifd::kOk, {});
            break;
        case ifd::kTransmit:
            // An absent and an unpowered card give the same status. After a removal and a new
            // insertion the driver must therefore power up again before it can send commands.
            if (!s.present || !s.powered)
                reply(c, ifd::kNoCard, {});
            else
                reply(c, ifd::kOk, transmit(s, payload));
            break;
        default:
            reply(c, ifd::kBadRequest, {});
        }
    }

    // Appends a complete answer frame and marks the connection for closing. The payload 90 00 with
    // status 0 becomes 00 00 00 00 02 90 00. Even an empty payload leaves five bytes in the
    // output, which is what turns the loop from reading to writing.
    static void reply(Client& c, uint8_t status, const Bytes& payload) {
        c.out.push_back(static_cast<char>(status));
        uint32_t n = static_cast<uint32_t>(payload.size());
        c.out += {static_cast<char>(n >> 24), static_cast<char>(n >> 16), static_cast<char>(n >> 8),
                  static_cast<char>(n)};
        c.out.append(payload.begin(), payload.end());
        c.done = true;
    }

    // --- control protocol: one line in, text out
    void handleControl(Client& c) {
        size_t nl = c.in.find('\n');
        if (nl == std::string::npos) {
            // Limits a line whose end has not arrived, so that a client cannot keep the service
            // collecting input.
            if (c.in.size() > 4096) {
                c.out = "error: line too long\n";
                c.done = true;
            }
            return;
        }
        // Splits at white space, so an argument cannot contain blanks, and a carriage return
        // before the line feed disappears.
        std::istringstream words(c.in.substr(0, nl));
        std::vector<std::string> args;
        for (std::string w; words >> w;)
            args.push_back(w);
        c.out = command(args);
        c.done = true;
    }

    // Runs one control command and returns its whole answer. A success starts with the line "ok"
    // and a failure with "error:"; the ctl tool tells them apart by that first line, so new
    // commands must keep to it.
    std::string command(const std::vector<std::string>& a) {
        if (a.empty())
            return "error: empty command\n";
        const std::string& cmd = a[0];
        if (cmd == "ping")
            return "ok\n";
        if (cmd == "cards") {
            std::string out = "ok\n";
            for (size_t i = 0; i < slots.size(); ++i) {
                const Slot& s = slots[i];
                out += std::to_string(i) + " " + s.name + " " + s.card->profile().name + " " +
                       (s.present ? "present" : "absent") + " " +
                       (s.readerAttached ? "attached" : "detached") + "\n";
            }
            return out;
        }
        // From here on each command needs a card as its second word; commands that work without
        // one must be handled above.
        if (a.size() < 2)
            return "error: " + cmd + " needs a card (index, name or profile)\n";
        int i = slotIndex(a[1]);
        if (i < 0)
            return "error: no card " + a[1] + "\n";
        Slot& s = slots[static_cast<size_t>(i)];
        Card& card = *s.card;
        // Reads an optional switch: a missing word means on, and a word other than on or off gives
        // no value, which the caller reports as an error.
        auto onOff = [&a](size_t k) -> std::optional<bool> {
            if (a.size() <= k || a[k] == "on")
                return true;
            if (a[k] == "off")
                return false;
            return std::nullopt;
        };
        if (cmd == "insert") {
            // Inserting a card that is already there changes nothing, so a powered card keeps its
            // power.
            if (!s.present) {
                s.present = true;
                s.powered = false;
            }
            return "ok\n";
        }
        if (cmd == "remove") {
            s.present = false;
            s.powered = false;
            // Resets the card at once and not just at the next power-up, because HTTP clients have
            // no power-up step that would do it.
            card.reset();
            return "ok\n";
        }
        if (cmd == "reader") {
            if (a.size() < 3 || (a[2] != "attach" && a[2] != "detach"))
                return "error: reader N attach|detach\n";
            s.readerAttached = a[2] == "attach";
            return "ok\n";
        }
        if (cmd == "quirk") {
            // Evaluated before the word count is checked, which works because onOff tests the
            // count itself.
            auto v = onOff(3);
            if (a.size() < 3 || !v)
                return "error: quirk N select-6a86|data-61xx|short-reads|unreadable-certificates [on|off]\n";
            if (a[2] == "select-6a86")
                card.quirks.select6a86 = *v;
            else if (a[2] == "data-61xx")
                card.quirks.dataVia61xx = *v;
            else if (a[2] == "short-reads")
                card.quirks.shortReads = *v;
            else if (a[2] == "unreadable-certificates")
                card.quirks.unreadableCertificates = *v;
            else
                return "error: unknown quirk " + a[2] + "\n";
            return "ok\n";
        }
        if (cmd == "fault") {
            if (a.size() < 3)
                return "error: fault N fail-signature|short-answer|clear\n";
            if (a[2] == "fail-signature")
                card.faults.failNextSignature = true;
            else if (a[2] == "short-answer")
                card.faults.shortNextAnswer = true;
            else if (a[2] == "clear")
                card.faults = {};
            else
                return "error: unknown fault " + a[2] + "\n";
            return "ok\n";
        }
        if (cmd == "delay") {
            // Digits only and at most five of them: signs are refused, std::stoul cannot throw,
            // and the delay stays at or below 99999 milliseconds.
            if (a.size() < 3 || a[2].empty() || a[2].size() > 5 ||
                a[2].find_first_not_of("0123456789") != std::string::npos)
                return "error: delay N MILLISECONDS (0 to 99999)\n";
            s.delayMs = static_cast<unsigned>(std::stoul(a[2]));
            return "ok\n";
        }
        if (cmd == "log") {
            std::string out = "ok\n";
            // One line for each logged command, with fields separated by tabs. The status word has
            // at least four digits, so leading zeros stay visible, and "SM" is added only to
            // entries marked secure.
            for (const auto& e : card.log()) {
                char sw[8];
                std::snprintf(sw, sizeof sw, "%04X", e.sw);
                out += e.name + "\t" + e.command + "\t" + sw + "\t" + std::to_string(e.responseLength) +
                       (e.secure ? "\tSM" : "") + "\n";
            }
            return out;
        }
        if (cmd == "counts") {
            std::string out = "ok\n";
            for (const auto& [name, count] : card.counts())
                out += name + "\t" + std::to_string(count) + "\n";
            return out;
        }
        if (cmd == "reset-log") {
            card.resetLog();
            return "ok\n";
        }
        if (cmd == "uid") {
            // Contactless cards: show or replace the identifier (another card on the same reader).
            if (!card.contactless())
                return "error: card is not contactless\n";
            // Without a value the command only shows the identifier. With one it is checked and
            // set first, so the answer shows the new identifier.
            if (a.size() >= 3) {
                std::optional<Bytes> uid = fromHex(a[2]);
                if (!uid || uid->empty() || uid->size() > 10)
                    return "error: uid N HEX (1 to 10 bytes)\n";
                card.setUid(*uid);
            }
            return "ok\n" + toHex(card.uid()) + "\n";
        }
        if (cmd == "pins") {
            std::string out = "ok\n";
            // One line for each PIN: the reference as one byte in hexadecimal, then the tries left
            // out of the maximum, as in 3/5.
            for (const auto& p : card.pins())
                out += p.label + "\treference=" + toHex(&p.reference, 1) +
                       "\ttries=" + std::to_string(p.tries) + "/" + std::to_string(p.maxTries) +
                       "\tverified=" + (p.verified ? "yes" : "no") + "\tset=" + (p.set ? "yes" : "no") + "\n";
            return out;
        }
        return "error: unknown command " + cmd + "\n";
    }

    // --- HTTP simulator protocol of the desktop's virtual-card mode
    void handleHttp(Client& c) {
        HttpRequest req;
        size_t used = 0;
        // Parses the whole input again after each receive. Incomplete returns without output, so
        // the loop goes on reading; the other results produce an answer and end the connection.
        // Bytes after the first request are ignored.
        switch (parseHttpRequest(c.in, req, used)) {
        case HttpParse::Incomplete:
            return;
        case HttpParse::TooLarge:
            c.out = httpResponse(413, R"({"error":"request too large"})");
            c.done = true;
            return;
        case HttpParse::Bad:
            c.out = httpResponse(400, R"({"error":"malformed request"})");
            c.done = true;
            return;
        case HttpParse::Complete:
            break;
        }
        c.out = route(req);
        c.done = true;
    }

    // A simulator id names a card by its name (card0, card1, ...), index or profile; any other id
    // reaches the first card.
    Slot& slotFor(const std::string& id) {
        int i = slotIndex(id);
        // Falling back to slot 0 relies on there being at least one, which serve ensures by
        // demanding a --card option.
        return slots[static_cast<size_t>(i < 0 ? 0 : i)];
    }

    // Chooses the answer by path first and method second, so a known path with the wrong method
    // gives 405 and an unknown path 404.
    std::string route(const HttpRequest& req) {
        if (req.path == "/card/state") {
            if (req.method != "GET")
                return httpResponse(405, R"({"error":"use GET"})");
            auto id = req.query.find("simulatorId");
            if (id == req.query.end())
                return httpResponse(400, R"({"error":"simulatorId missing"})");
            Slot& s = slotFor(id->second);
            // A detached reader hides the card: the state is ReaderDisconnected even when a card
            // is present.
            const char* state = !s.readerAttached ? "ReaderDisconnected"
                                : s.present       ? "CardConnected"
                                                  : "CardRemoved";
            return httpResponse(200, std::string(R"({"state":")") + state + "\"}");
        }
        if (req.path == "/card/apdu") {
            if (req.method != "POST")
                return httpResponse(405, R"({"error":"use POST"})");
            auto json = parseJsonStringObject(req.body);
            // The map holds string members only, so a simulatorId sent as a number counts as
            // missing.
            if (!json || !json->count("apduCommand") || !json->count("simulatorId"))
                return httpResponse(400, R"({"error":"expected apduCommand and simulatorId"})");
            auto apdu = base64Decode(json->at("apduCommand"));
            // Empty text decodes successfully to no bytes, hence the separate check for an empty
            // command.
            if (!apdu || apdu->empty() || apdu->size() > 65544)
                return httpResponse(400, R"({"error":"apduCommand is not Base64"})");
            Slot& s = slotFor(json->at("simulatorId"));
            // Here the power flag is not consulted, since this protocol has no power command.
            if (!s.readerAttached || !s.present)
                return httpResponse(503, R"({"error":"no card"})");
            Bytes response = transmit(s, *apdu);
            // Base64 text contains no quotes, backslashes or control characters, so it can be
            // placed between JSON quotes without escaping.
            return httpResponse(200, R"({"response":")" + base64Encode(response) + "\"}");
        }
        return httpResponse(404, R"({"error":"not found"})");
    }

    // Takes all waiting connections until accept4 fails, normally because none is left.
    void accept(int listenFd, Client::Kind kind, int slot) {
        while (true) {
            int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
            if (fd < 0)
                return;
            // While more than 256 clients are held, a new connection is accepted and closed at
            // once. Leaving it in the queue would keep the listener readable, and poll would
            // return without pause.
            if (clients.size() > 256) {
                ::close(fd);
                continue;
            }
            auto c = std::make_unique<Client>();
            c->kind = kind;
            c->slot = slot;
            c->fd = Fd(fd);
            // Appending at the end keeps the positions of existing clients, on which the current
            // round of the loop depends.
            clients.push_back(std::move(c));
        }
    }

    // Each round builds the poll list anew in a fixed order: one listener for each slot, the
    // control listener, the HTTP listener if there is one, then the clients. The checks after poll
    // find their entries by that order, so both parts must change together.
    void run() {
        while (!gStop) {
            std::vector<pollfd> fds;
            for (const auto& s : slots)
                fds.push_back({s.listener.get(), POLLIN, 0});
            fds.push_back({control.get(), POLLIN, 0});
            if (http.get() >= 0)
                fds.push_back({http.get(), POLLIN, 0});
            size_t firstClient = fds.size();
            // A client with output waiting is polled for writing only. Its further input stays
            // unread until the answer has gone out.
            for (const auto& c : clients)
                fds.push_back({c->fd.get(), static_cast<short>(c->out.empty() ? POLLIN : POLLOUT), 0});
            // The half-second limit makes the loop look at gStop and at stalled clients even when
            // nothing arrives.
            int n = ::poll(fds.data(), fds.size(), 500);
            // A signal interrupts poll with EINTR. The revents fields are then still zero, so the
            // round handles no sockets and the loop condition sees the flag.
            if (n < 0 && errno != EINTR)
                break;
            for (size_t i = 0; i < slots.size(); ++i)
                if (fds[i].revents & POLLIN)
                    accept(slots[i].listener.get(), Client::Ifd, static_cast<int>(i));
            if (fds[slots.size()].revents & POLLIN)
                accept(control.get(), Client::Control, -1);
            if (http.get() >= 0 && (fds[slots.size() + 1].revents & POLLIN))
                accept(http.get(), Client::Http, -1);
            auto now = std::chrono::steady_clock::now();
            // Goes by the size of the poll list, not of the client list: clients accepted just
            // above have no entry yet and wait for the next round.
            for (size_t k = firstClient; k < fds.size(); ++k) {
                Client& c = *clients[k - firstClient];
                short ev = fds[k].revents;
                if (ev & (POLLERR | POLLNVAL)) {
                    c.fd.reset();
                    continue;
                }
                if (!c.out.empty() && (ev & POLLOUT)) {
                    ssize_t w = ::send(c.fd.get(), c.out.data(), c.out.size(), MSG_NOSIGNAL);
                    // A send may take only part of the answer; the rest stays in the buffer for
                    // the next round. EAGAIN is no failure and is simply tried again.
                    if (w > 0)
                        c.out.erase(0, static_cast<size_t>(w));
                    else if (w < 0 && errno != EAGAIN)
                        c.fd.reset();
                    if (c.out.empty() && c.done)
                        c.fd.reset();
                    continue;
                }
                // A hang-up is read as well, because data sent before the peer closed may still be
                // waiting; recv then returns 0 once it is used up.
                if (ev & (POLLIN | POLLHUP)) {
                    char buf[16384];
                    ssize_t r = ::recv(c.fd.get(), buf, sizeof buf, 0);
                    if (r <= 0) {
                        if (r == 0 || errno != EAGAIN)
                            c.fd.reset();
                        continue;
                    }
                    if (c.done)
                        continue; // nothing more is read after a complete request
                    c.in.append(buf, static_cast<size_t>(r));
                    c.since = now;
                    if (c.kind == Client::Ifd)
                        handleIfd(c);
                    else if (c.kind == Client::Control)
                        handleControl(c);
                    else
                        handleHttp(c);
                    // A general bound on unfinished input: 65552 + 8192 = 73744 bytes. The largest
                    // request that the HTTP parser accepts, 8192 + 4 + 65536 = 73732 bytes, still
                    // fits.
                    if (c.in.size() > ifd::kMaxPayload + kMaxHttpHeader && !c.done)
                        c.fd.reset();
                }
                if (c.fd.get() >= 0 && now - c.since > std::chrono::seconds(30))
                    c.fd.reset(); // idle or stalled client
            }
            // Closed clients are removed only after the loop, since removing one earlier would
            // shift the others against their poll entries.
            std::erase_if(clients, [](const std::unique_ptr<Client>& c) { return c->fd.get() < 0; });
        }
    }
};

// Prints the summary and returns 2, which callers pass on as the exit status to set wrong usage
// apart from a failure (1).
int usage() {
    std::cerr << "usage: cardsim profiles | describe PROFILE | serve --dir DIR --pki DIR [--http HOST:PORT] "
                 "--card PROFILE... | ctl --dir DIR COMMAND [ARG...]\n";
    return 2;
}

// The suffix begins with a blank because describe appends it directly to the key type; for other
// keys it is empty and the line ends after the type.
std::string keyExtras(const Profile& p, const KeyDefinition& k) {
    if (p.defect == Defect::CriticalExtension && k.role == "auth")
        return " critical-ext";
    return "";
}

int serve(const std::vector<std::string>& args) {
    std::string dir, pki, httpAddr;
    std::vector<std::string> cards;
    // Options come in pairs of name and value. A repeated --card adds a card, and the order of
    // these options fixes the card numbers; for the other options the last one counts.
    for (size_t i = 0; i + 1 < args.size(); i += 2) {
        if (args[i] == "--dir")
            dir = args[i + 1];
        else if (args[i] == "--pki")
            pki = args[i + 1];
        else if (args[i] == "--http")
            httpAddr = args[i + 1];
        else if (args[i] == "--card")
            cards.push_back(args[i + 1]);
        else
            return usage();
    }
    // An odd count means that the last option has no value; the loop above stops before it, so it
    // is caught here.
    if (args.size() % 2 || dir.empty() || pki.empty() || cards.empty())
        return usage();
    std::signal(SIGTERM, onSignal);
    std::signal(SIGINT, onSignal);
    // Writing to a connection whose peer has gone then reports an error instead of ending the
    // process.
    std::signal(SIGPIPE, SIG_IGN);
    Service svc;
    // Paths of the sockets created so far, so that a failed start and a normal end can both remove
    // them.
    std::vector<std::string> sockets;
    try {
        std::vector<Profile> resolved;
        for (size_t i = 0; i < cards.size(); ++i) {
            std::optional<Profile> p = resolveProfile(cards[i]);
            if (!p)
                throw std::runtime_error("unknown profile " + cards[i]);
            // A clone is the earlier card once more: the same profile, keys and serial number
            // (its volatile state, PINs and logs are its own).
            size_t source = i;
            if (p->cloneOf >= 0) {
                source = static_cast<size_t>(p->cloneOf);
                // The source must come earlier in the list, have the same profile and not be a
                // clone itself, so one step always leads to the card that owns the material.
                if (source >= i || resolved[source].name != p->name || resolved[source].cloneOf >= 0)
                    throw std::runtime_error(cards[i] + ": clone of an earlier card of the same profile");
            }
            resolved.push_back(*p);
            // The directory goes by the source and the slot's name by its own position: if card 1
            // is a clone of card 0, it reads from card0 but is served as card1.
            std::string cardDir = pki + "/card" + std::to_string(source);
            std::string serial = readText(cardDir + "/serial");
            // The fallback is built from the source's number, so a clone shares it: source 0 gives
            // 9990000010 and source 1 gives 9990000011.
            if (serial.empty())
                serial = "99900000" + std::to_string(10 + source);
            Slot s;
            s.name = "card" + std::to_string(i);
            s.card = std::make_unique<Card>(*p, loadMaterial(*p, cardDir, pki + "/ca", serial));
            std::string sock = dir + "/" + s.name + ".sock";
            s.listener = listenUnix(sock);
            sockets.push_back(sock);
            svc.slots.push_back(std::move(s));
        }
        std::string ctl = dir + "/control.sock";
        svc.control = listenUnix(ctl);
        sockets.push_back(ctl);
        // Without --http the descriptor stays at -1, which the service loop takes as "no HTTP
        // listener".
        if (!httpAddr.empty())
            svc.http = listenTcp(httpAddr);
    } catch (const std::exception& e) {
        std::cerr << "cardsim: " << e.what() << "\n";
        for (const auto& s : sockets)
            ::unlink(s.c_str());
        return 1;
    }
    // Printed after the listeners have been set up, so connections can be queued from this point.
    std::cerr << "cardsim: serving " << cards.size() << " card(s)"
              << (httpAddr.empty() ? "" : " and http://" + httpAddr) << "\n";
    svc.run();
    for (const auto& s : sockets)
        ::unlink(s.c_str());
    return 0;
}

// Sends the words after the directory as one control line and prints the answer. Returns 0 for an
// "ok" answer, 1 for a failure and 2 for wrong usage.
int ctl(const std::vector<std::string>& args) {
    if (args.size() < 3 || args[0] != "--dir")
        return usage();
    std::string line;
    // Words are joined with single blanks and split again by the service, so an argument with a
    // blank inside arrives as two.
    for (size_t i = 2; i < args.size(); ++i)
        line += (i > 2 ? " " : "") + args[i];
    line += "\n";
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::string path = args[1] + "/control.sock";
    if (path.size() >= sizeof addr.sun_path)
        return usage();
    std::strcpy(addr.sun_path, path.c_str());
    Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        std::cerr << "cardsim: no simulator at " << path << "\n";
        return 1;
    }
    if (::send(fd.get(), line.data(), line.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(line.size()))
        return 1;
    std::string reply;
    char buf[4096];
    // The answer has no length field; the service closes the connection after it, and that close
    // ends the loop.
    for (ssize_t r; (r = ::recv(fd.get(), buf, sizeof buf, 0)) > 0;)
        reply.append(buf, static_cast<size_t>(r));
    // The "ok" line is removed, so scripts get just the data; ping, for example, prints nothing
    // and returns 0. An empty answer counts as a failure.
    if (reply.rfind("ok\n", 0) == 0) {
        std::cout << reply.substr(3);
        return 0;
    }
    std::cerr << "cardsim: " << reply;
    return 1;
}

} // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty())
        return usage();
    std::string cmd = args[0];
    args.erase(args.begin());
    if (cmd == "profiles") {
        for (const auto& p : allProfiles())
            std::cout << p.name << "\t" << p.description << "\n";
        return 0;
    }
    if (cmd == "describe") {
        // With no argument or more than one, the profile stays empty and is reported like an
        // unknown name.
        std::optional<Profile> p = args.size() == 1 ? resolveProfile(args[0]) : std::nullopt;
        if (!p) {
            std::cerr << "cardsim: unknown profile\n";
            return 1;
        }
        // One line for each key in the form "role type", with the extras of a defective profile at
        // the end.
        for (const auto& k : p->keys)
            std::cout << k.role << " " << k.type << keyExtras(*p, k) << "\n";
        return 0;
    }
    if (cmd == "atr") {
        std::optional<Profile> p = args.size() == 1 ? resolveProfile(args[0]) : std::nullopt;
        if (!p) {
            std::cerr << "cardsim: unknown profile\n";
            return 1;
        }
        std::cout << toHex(p->atr) << "\n";
        return 0;
    }
    if (cmd == "serve")
        return serve(args);
    if (cmd == "ctl")
        return ctl(args);
    return usage();
}
