/*
 * Gives WinHTTP's synchronous calls over POSIX sockets and OpenSSL. Session, connection and
 * request handles are made in that order, each copying the settings of the one before, and are
 * entered in a locked set of live handles. A request moves from Opened to Sent to Received:
 * sending connects and writes the head and body, receiving parses the response head and settles
 * how the body ends, and the read calls then take the body from a buffer. Network steps throw
 * HttpError, which RunStep turns into the last error and the final stage Failed.
 */
#include "WinHttp.h"

#include "CryptoApi.h"
#include "Paths.h"
#include "WinError.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <boost/locale/encoding_utf.hpp>

namespace {

using Clock = std::chrono::steady_clock;

// Limits one response head, and separately the trailer behind the last chunk.
constexpr std::size_t kMaxHeadBytes = 64 * 1024;
constexpr std::size_t kMaxChunkLineBytes = 1024;
// The most that Available reports for a body with a known length or one that ends with the
// connection.
constexpr DWORD kMaxReportedBytes = 64 * 1024;
constexpr int kMaxInterimResponses = 8;

// Milliseconds. Zero or less means no limit; the resolve time-out starts out that way.
struct Timeouts {
    int resolve = 0;
    int connect = 60000;
    int send = 30000;
    int receive = 30000;
};

// A failure of a network step, carried as the WinHTTP error code.
struct HttpError {
    DWORD code;
};

// Waits end at this point; none for an unlimited time-out.
class Deadline {
public:
    // Zero and -1 leave end_ empty, which Remaining reports as no limit.
    explicit Deadline(int milliseconds) {
        if (milliseconds > 0) {
            end_ = Clock::now() + std::chrono::milliseconds(milliseconds);
        }
    }
    // The poll time-out for the rest: -1 without limit; throws when the time is up.
    int Remaining() const {
        if (!end_) {
            return -1;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*end_ - Clock::now()).count();
        // Throwing here, and not returning 0, ends a loop that keeps making small progress once
        // its time has run out.
        if (left <= 0) {
            throw HttpError{ERROR_WINHTTP_TIMEOUT};
        }
        return static_cast<int>(std::min<long long>(left, 1 << 30));
    }

private:
    std::optional<Clock::time_point> end_;
};

void WaitFor(int fd, short events, const Deadline& deadline) {
    for (;;) {
        // An error or hang-up on the socket also makes poll return a positive count. The caller's
        // next socket call then reports what happened, so the events are not looked at here.
        pollfd p{fd, events, 0};
        const int n = ::poll(&p, 1, deadline.Remaining());
        if (n > 0) {
            return;
        }
        if (n == 0) {
            throw HttpError{ERROR_WINHTTP_TIMEOUT};
        }
        // A signal only restarts the wait. The deadline is a fixed point in time, so restarts do
        // not lengthen it.
        if (errno != EINTR) {
            throw HttpError{ERROR_WINHTTP_CONNECTION_ERROR};
        }
    }
}

// OpenSSL's own socket BIO writes with write(2), which raises SIGPIPE in the host process when
// the peer has gone; this one sends with MSG_NOSIGNAL.
int BioWrite(BIO* bio, const char* data, int size) {
    // The BIO's data pointer holds the descriptor's number itself, stored there by StartTls; it is
    // not an address.
    const int fd = static_cast<int>(reinterpret_cast<std::intptr_t>(BIO_get_data(bio)));
    BIO_clear_retry_flags(bio);
    const ssize_t n = ::send(fd, data, static_cast<std::size_t>(size), MSG_NOSIGNAL);
    // The retry flag makes SSL_get_error answer "want write", so the caller polls and tries again.
    // Without it a full socket buffer would look like a broken connection.
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
        BIO_set_retry_write(bio);
    }
    return static_cast<int>(n);
}

int BioRead(BIO* bio, char* data, int size) {
    const int fd = static_cast<int>(reinterpret_cast<std::intptr_t>(BIO_get_data(bio)));
    BIO_clear_retry_flags(bio);
    const ssize_t n = ::recv(fd, data, static_cast<std::size_t>(size), 0);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
        BIO_set_retry_read(bio);
    }
    return static_cast<int>(n);
}

long BioControl(BIO*, int command, long, void*) {
    // OpenSSL flushes the BIO during the handshake and takes anything but success for a failure.
    // Nothing is buffered here, so there is nothing to do.
    return command == BIO_CTRL_FLUSH ? 1 : 0;
}

int BioCreate(BIO* bio) {
    // OpenSSL refuses to read or write through a BIO that is not marked as initialised.
    BIO_set_init(bio, 1);
    return 1;
}

struct BioMethodFree {
    void operator()(BIO_METHOD* method) const { BIO_meth_free(method); }
};

const BIO_METHOD* SocketBioMethod() {
    // Built once, at the first TLS connection, and shared by the later ones; C++ makes this
    // initialisation thread-safe.
    static const std::unique_ptr<BIO_METHOD, BioMethodFree> method = [] {
        BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "velmora-socket");
        if (m != nullptr) {
            BIO_meth_set_write(m, BioWrite);
            BIO_meth_set_read(m, BioRead);
            BIO_meth_set_ctrl(m, BioControl);
            BIO_meth_set_create(m, BioCreate);
        }
        return std::unique_ptr<BIO_METHOD, BioMethodFree>(m);
    }();
    return method.get();
}

struct SslCtxFree {
    void operator()(SSL_CTX* c) const { SSL_CTX_free(c); }
};
struct SslFree {
    void operator()(SSL* s) const { SSL_free(s); }
};
struct AddrInfoFree {
    void operator()(addrinfo* a) const { freeaddrinfo(a); }
};

// inet_pton takes bare addresses only, so "::1" counts as one and "[::1]" does not.
bool IsIpAddress(const std::string& host) {
    in_addr v4{};
    in6_addr v6{};
    return inet_pton(AF_INET, host.c_str(), &v4) == 1 || inet_pton(AF_INET6, host.c_str(), &v6) == 1;
}

std::unique_ptr<addrinfo, AddrInfoFree> Resolve(const std::string& host, INTERNET_PORT port, int timeout) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = IsIpAddress(host) ? AI_NUMERICHOST : 0;
    const std::string service = std::to_string(port);
    // A numeric address needs no look-up and cannot stall. Without a time limit the plain blocking
    // call does as well.
    if (hints.ai_flags == AI_NUMERICHOST || timeout <= 0) {
        addrinfo* result = nullptr;
        if (getaddrinfo(host.c_str(), service.c_str(), &hints, &result) != 0 || result == nullptr) {
            throw HttpError{ERROR_WINHTTP_NAME_NOT_RESOLVED};
        }
        return std::unique_ptr<addrinfo, AddrInfoFree>(result);
    }
    // The look-up runs in the C library's own thread so that it can be left when time is up.
    struct Lookup {
        std::string host;
        std::string service;
        addrinfo hints;
        gaicb request;
    };
    // Lives on the heap because the look-up may have to outlive this function when time runs out.
    auto lookup = std::make_unique<Lookup>(Lookup{host, service, hints, {}});
    // The pointers are taken only after the object has reached its final place: a short string
    // keeps its characters inside itself, so moving it would leave them dangling.
    lookup->request.ar_name = lookup->host.c_str();
    lookup->request.ar_service = lookup->service.c_str();
    lookup->request.ar_request = &lookup->hints;
    gaicb* list[] = {&lookup->request};
    if (getaddrinfo_a(GAI_NOWAIT, list, 1, nullptr) != 0) {
        throw HttpError{ERROR_WINHTTP_NAME_NOT_RESOLVED};
    }
    const auto end = Clock::now() + std::chrono::milliseconds(timeout);
    int status = EAI_INPROGRESS;
    // gai_suspend may return early, for instance on a signal. Only gai_error tells whether the
    // look-up has finished, so the loop asks it again and waits for the time left.
    while ((status = gai_error(&lookup->request)) == EAI_INPROGRESS) {
        const auto left = end - Clock::now();
        if (left <= Clock::duration::zero()) {
            break;
        }
        timespec wait{};
        const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
        // 2500000000 ns become 2 s and 500000000 ns, as tv_nsec must stay below one second.
        wait.tv_sec = static_cast<time_t>(ns / 1000000000);
        wait.tv_nsec = static_cast<long>(ns % 1000000000);
        const gaicb* waitList[] = {&lookup->request};
        gai_suspend(waitList, 1, &wait);
    }
    if (status == EAI_INPROGRESS) {
        if (gai_cancel(&lookup->request) != EAI_CANCELED) {
            // The C library still writes into the request: it must outlive this call.
            (void)lookup.release();
        }
        throw HttpError{ERROR_WINHTTP_TIMEOUT};
    }
    if (status != 0 || lookup->request.ar_result == nullptr) {
        throw HttpError{ERROR_WINHTTP_NAME_NOT_RESOLVED};
    }
    // The result list is a separate allocation, so it survives the end of the Lookup object and is
    // freed by the returned pointer.
    return std::unique_ptr<addrinfo, AddrInfoFree>(lookup->request.ar_result);
}

// One connection, plain or TLS, on a non-blocking socket.
class Transport {
public:
    Transport() = default;
    // Copying would leave two owners that close the same descriptor.
    Transport(const Transport&) = delete;
    Transport& operator=(const Transport&) = delete;
    ~Transport() {
        // The TLS object goes first because its BIO still refers to the descriptor. The BIO does
        // not close the socket, which is why it is closed here.
        ssl_.reset();
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }

    void Connect(const std::string& host, INTERNET_PORT port, const Timeouts& timeouts) {
        const auto addresses = Resolve(host, port, timeouts.resolve);
        DWORD failure = ERROR_WINHTTP_CANNOT_CONNECT;
        // Tries the addresses in the resolver's order until one connects. When none does, the
        // error of the last attempt is thrown.
        for (const addrinfo* a = addresses.get(); a != nullptr; a = a->ai_next) {
            const int fd =
                ::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
            if (fd < 0) {
                continue;
            }
            try {
                if (::connect(fd, a->ai_addr, a->ai_addrlen) != 0) {
                    // A non-blocking connect normally answers EINPROGRESS; any other error means
                    // that this address has failed at once.
                    if (errno != EINPROGRESS) {
                        throw HttpError{ERROR_WINHTTP_CANNOT_CONNECT};
                    }
                    // The deadline is made anew for each address, so a host with three dead
                    // addresses can take three times the connect time-out.
                    WaitFor(fd, POLLOUT, Deadline(timeouts.connect));
                    int error = 0;
                    socklen_t length = sizeof(error);
                    // Writable only means that the attempt is over. SO_ERROR tells whether it
                    // succeeded.
                    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0) {
                        throw HttpError{ERROR_WINHTTP_CANNOT_CONNECT};
                    }
                }
                // Only a connected socket is stored; a failed one is closed in the handler below.
                fd_ = fd;
                return;
            } catch (const HttpError& e) {
                ::close(fd);
                failure = e.code;
            }
        }
        throw HttpError{failure};
    }

    void StartTls(const std::string& host, const Timeouts& timeouts) {
        std::unique_ptr<SSL_CTX, SslCtxFree> context(SSL_CTX_new(TLS_client_method()));
        if (!context) {
            throw HttpError{ERROR_WINHTTP_INTERNAL_ERROR};
        }
        SSL_CTX_set_min_proto_version(context.get(), TLS1_2_VERSION);
        // With peer verification on, a certificate chain that does not verify makes SSL_connect
        // fail.
        SSL_CTX_set_verify(context.get(), SSL_VERIFY_PEER, nullptr);
        SSL_CTX_set_default_verify_paths(context.get());
        const std::string trustFile = WinHttpTrustFile();
        // The minidriver's own trust file is optional and adds to the system's default
        // certificates.
        if (::access(trustFile.c_str(), R_OK) == 0) {
            SSL_CTX_load_verify_locations(context.get(), trustFile.c_str(), nullptr);
        }
        // SSL_get_error and the peek below look at this thread's error queue, where an entry left
        // by earlier OpenSSL use would distort the verdict.
        ERR_clear_error();
        // The SSL object holds its own reference to the context, so the local one may go at the
        // end of this function.
        ssl_.reset(SSL_new(context.get()));
        BIO* bio = ssl_ ? BIO_new(SocketBioMethod()) : nullptr;
        if (bio == nullptr) {
            throw HttpError{ERROR_WINHTTP_INTERNAL_ERROR};
        }
        BIO_set_data(bio, reinterpret_cast<void*>(static_cast<std::intptr_t>(fd_)));
        // Hands the BIO over to the SSL object, which uses it for both directions and frees it.
        SSL_set_bio(ssl_.get(), bio, bio);
        X509_VERIFY_PARAM* param = SSL_get0_param(ssl_.get());
        // "*.example.com" may still match a host, but a pattern such as "w*.example.com" may not.
        X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
        // An address is compared with the certificate's IP entries. A name is also sent as server
        // name indication, which does not allow addresses.
        const bool ok = IsIpAddress(host) ? X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str()) == 1
                                          : (SSL_set_tlsext_host_name(ssl_.get(), host.c_str()) == 1 &&
                                             X509_VERIFY_PARAM_set1_host(param, host.c_str(), 0) == 1);
        if (!ok) {
            throw HttpError{ERROR_WINHTTP_SECURE_FAILURE};
        }
        // Both time limits start here and span the whole handshake; they are not renewed at each
        // wait.
        const Deadline sendDeadline(timeouts.send);
        const Deadline receiveDeadline(timeouts.receive);
        for (;;) {
            const int r = SSL_connect(ssl_.get());
            if (r == 1) {
                return;
            }
            const int error = SSL_get_error(ssl_.get(), r);
            if (error == SSL_ERROR_WANT_READ) {
                WaitFor(fd_, POLLIN, receiveDeadline);
            } else if (error == SSL_ERROR_WANT_WRITE) {
                WaitFor(fd_, POLLOUT, sendDeadline);
            } else if (error == SSL_ERROR_SYSCALL && ERR_peek_error() == 0 &&
                       SSL_get_verify_result(ssl_.get()) == X509_V_OK) {
                throw HttpError{ERROR_WINHTTP_CONNECTION_ERROR};
            } else {
                throw HttpError{ERROR_WINHTTP_SECURE_FAILURE};
            }
        }
    }

    void Send(const char* data, std::size_t size, const Deadline& deadline) {
        while (size > 0) {
            // OpenSSL takes an int length, so at most 1 MiB is handed over at a time.
            const int chunk = static_cast<int>(std::min<std::size_t>(size, 1 << 20));
            int n = 0;
            if (ssl_) {
                n = SSL_write(ssl_.get(), data, chunk);
                if (n <= 0) {
                    const int error = SSL_get_error(ssl_.get(), n);
                    // TLS may need to read before it can write on, so the wait follows the
                    // direction OpenSSL names. The loop then repeats the call with the same data
                    // and length, as SSL_write requires.
                    if (error == SSL_ERROR_WANT_WRITE || error == SSL_ERROR_WANT_READ) {
                        WaitFor(fd_, error == SSL_ERROR_WANT_WRITE ? POLLOUT : POLLIN, deadline);
                        continue;
                    }
                    throw HttpError{ERROR_WINHTTP_CONNECTION_ERROR};
                }
            } else {
                const ssize_t sent = ::send(fd_, data, static_cast<std::size_t>(chunk), MSG_NOSIGNAL);
                if (sent < 0) {
                    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) {
                        WaitFor(fd_, POLLOUT, deadline);
                        continue;
                    }
                    throw HttpError{ERROR_WINHTTP_CONNECTION_ERROR};
                }
                n = static_cast<int>(sent);
            }
            // A plain send may take only part of the chunk, so the loop goes on from what was
            // accepted.
            data += n;
            size -= static_cast<std::size_t>(n);
        }
    }

    // Bytes read (at least one), or 0 at the end of the stream.
    std::size_t Receive(char* buffer, std::size_t size, const Deadline& deadline) {
        const int want = static_cast<int>(std::min<std::size_t>(size, 1 << 20));
        for (;;) {
            if (ssl_) {
                const int n = SSL_read(ssl_.get(), buffer, want);
                if (n > 0) {
                    return static_cast<std::size_t>(n);
                }
                const int error = SSL_get_error(ssl_.get(), n);
                // Only the peer's TLS close message counts as the end of the stream. A connection
                // that just breaks off is an error, so a cut body is not taken for a complete one.
                if (error == SSL_ERROR_ZERO_RETURN) {
                    return 0;
                }
                if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) {
                    WaitFor(fd_, error == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT, deadline);
                    continue;
                }
                throw HttpError{ERROR_WINHTTP_CONNECTION_ERROR};
            }
            const ssize_t n = ::recv(fd_, buffer, static_cast<std::size_t>(want), 0);
            // On a plain socket 0 means that the peer has closed its side.
            if (n >= 0) {
                return static_cast<std::size_t>(n);
            }
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) {
                WaitFor(fd_, POLLIN, deadline);
                continue;
            }
            throw HttpError{ERROR_WINHTTP_CONNECTION_ERROR};
        }
    }

private:
    int fd_ = -1;
    std::unique_ptr<SSL, SslFree> ssl_;
};

enum class Kind { Session, Connection, Request };

// The common base lets one set hold the three kinds; its virtual destructor lets
// WinHttpCloseHandle delete them without knowing which it has.
struct Handle {
    explicit Handle(Kind k) : kind(k) {}
    virtual ~Handle() = default;
    Kind kind;
    Timeouts timeouts;
};

struct SessionHandle : Handle {
    SessionHandle() : Handle(Kind::Session) {}
    std::string agent;
};

struct ConnectionHandle : Handle {
    ConnectionHandle() : Handle(Kind::Connection) {}
    std::string agent;
    std::string host;
    INTERNET_PORT port = 0;
};

// How the end of the body is recognised: there is none, a byte count, chunk headers, or the
// closing of the connection.
enum class Framing { None, Length, Chunked, UntilClose };
// A request passes through the first three in order. Failed is final, as none of the calls accepts
// it.
enum class Stage { Opened, Sent, Received, Failed };

struct RequestHandle : Handle {
    RequestHandle() : Handle(Kind::Request) {}
    std::string agent;
    std::string host;
    INTERNET_PORT port = 0;
    bool secure = false;
    std::string verb;
    std::string path;
    std::string accept;
    Stage stage = Stage::Opened;
    Transport transport;
    std::string buffer; // received, not yet consumed
    Framing framing = Framing::None;
    // For a chunked body, 0 means that the next chunk's size line must be read first.
    unsigned long long remaining = 0; // of the body or of the current chunk
    bool chunkDataEnded = false;      // the CR LF behind a chunk's data is due
    // Once set, Available and Read answer 0 without touching the connection.
    bool done = false;
};

// Guards the set of live handles and the time-outs written by WinHttpSetTimeouts.
std::mutex handlesMutex;
std::set<Handle*>& LiveHandles() {
    static std::set<Handle*> handles;
    return handles;
}

HINTERNET Register(std::unique_ptr<Handle> handle) {
    std::lock_guard lock(handlesMutex);
    // Inserted before the release, so if the insertion runs out of memory the unique_ptr still
    // frees the handle.
    LiveHandles().insert(handle.get());
    return handle.release();
}

template <typename T>
T* Find(HINTERNET h, Kind kind) {
    // The lock covers the look-up only. The caller must not close a handle while another call is
    // still working with it.
    std::lock_guard lock(handlesMutex);
    auto* handle = static_cast<Handle*>(h);
    // The pointer is looked up in the set before it is followed, so a closed or foreign handle
    // gives an error and is not dereferenced.
    if (h == nullptr || LiveHandles().count(handle) == 0) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    if (handle->kind != kind) {
        SetLastError(ERROR_WINHTTP_INCORRECT_HANDLE_TYPE);
        return nullptr;
    }
    return static_cast<T*>(handle);
}

std::string Narrow(LPCWSTR text, std::size_t length) {
    // Invalid UTF-16 throws; the calling functions turn that into an error code.
    return boost::locale::conv::utf_to_utf<char>(text, text + length, boost::locale::conv::stop);
}

std::string Narrow(LPCWSTR text) {
    return text == nullptr ? std::string() : Narrow(text, std::char_traits<char16_t>::length(text));
}

// Printable ASCII without blanks: what may stand in a request line or a Host header.
bool IsPlainToken(const std::string& text) {
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](char c) { return c > 0x20 && c < 0x7F; });
}

bool IsHostName(const std::string& host) {
    // These characters need no escaping in a Host header. Colons are absent, so an IPv6 address
    // has to pass IsIpAddress instead.
    return !host.empty() && std::all_of(host.begin(), host.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
               c == '.' || c == '_';
    });
}

bool HasControlCharacter(const std::string& text) {
    // Where char is signed, bytes of UTF-8 sequences are negative; the test for c >= 0 lets them
    // through.
    return std::any_of(text.begin(), text.end(), [](char c) { return (c >= 0 && c < 0x20) || c == 0x7F; });
}

std::string Lower(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return text;
}

std::string Trim(const std::string& text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string::npos) {
        return {};
    }
    // " a b\t" gives "a b": only the ends are trimmed.
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// Reads until the buffer holds a line end; the line (without CR LF) is taken from the buffer.
std::string ReadLine(RequestHandle& r, std::size_t limit, const Deadline& deadline) {
    for (;;) {
        // Looks in the buffer first, as one receive often brings several lines or the start of the
        // body. What follows the line stays there for the next reader.
        const auto end = r.buffer.find("\r\n");
        if (end != std::string::npos) {
            if (end > limit) {
                throw HttpError{ERROR_WINHTTP_INVALID_SERVER_RESPONSE};
            }
            std::string line = r.buffer.substr(0, end);
            r.buffer.erase(0, end + 2);
            return line;
        }
        // Stops a line without an end from growing the buffer past the limit by more than one
        // receive.
        if (r.buffer.size() > limit) {
            throw HttpError{ERROR_WINHTTP_INVALID_SERVER_RESPONSE};
        }
        char chunk[4096];
        const std::size_t n = r.transport.Receive(chunk, sizeof(chunk), deadline);
        if (n == 0) {
            throw HttpError{ERROR_WINHTTP_CONNECTION_ERROR};
        }
        r.buffer.append(chunk, n);
    }
}

void ReadHead(RequestHandle& r) {
    // One deadline covers the whole head, interim responses included.
    const Deadline deadline(r.timeouts.receive);
    for (int interim = 0;; ++interim) {
        std::size_t headBytes = 0;
        std::vector<std::string> lines;
        for (;;) {
            // Must come before the subtraction below, which is unsigned and would wrap round to a
            // huge limit.
            if (headBytes > kMaxHeadBytes) {
                throw HttpError{ERROR_WINHTTP_HEADER_SIZE_OVERFLOW};
            }
            std::string line = ReadLine(r, kMaxHeadBytes - headBytes, deadline);
            // The two extra bytes are the CR LF that ReadLine removed.
            headBytes += line.size() + 2;
            if (line.empty()) {
                break;
            }
            lines.push_back(std::move(line));
        }
        // In "HTTP/1.1 200 OK" the version fills positions 0 to 7, the blank is at 8 and the code
        // at 9 to 11. The reason phrase may be missing, so 12 characters are enough.
        if (lines.empty() || lines[0].rfind("HTTP/1.", 0) != 0 || lines[0].size() < 12 ||
            lines[0][8] != ' ') {
            throw HttpError{ERROR_WINHTTP_INVALID_SERVER_RESPONSE};
        }
        const std::string code = lines[0].substr(9, 3);
        if (code.find_first_not_of("0123456789") != std::string::npos ||
            (lines[0].size() > 12 && lines[0][12] != ' ')) {
            throw HttpError{ERROR_WINHTTP_INVALID_SERVER_RESPONSE};
        }
        const int status = std::stoi(code);
        // 1xx responses precede the real one and are skipped. Eight are accepted and the ninth is
        // an error, so a server cannot keep the loop going.
        if (status >= 100 && status < 200) {
            if (interim >= kMaxInterimResponses) {
                throw HttpError{ERROR_WINHTTP_INVALID_SERVER_RESPONSE};
            }
            continue;
        }
        std::optional<unsigned long long> length;
        bool chunked = false;
        for (std::size_t i = 1; i < lines.size(); ++i) {
            const auto colon = lines[i].find(':');
            if (colon == std::string::npos || colon == 0) {
                throw HttpError{ERROR_WINHTTP_INVALID_SERVER_RESPONSE};
            }
            const std::string name = Lower(lines[i].substr(0, colon));
            const std::string value = Trim(lines[i].substr(colon + 1));
            if (name == "transfer-encoding") {
                const std::string codings = Lower(value);
                chunked = codings.size() >= 7 && codings.compare(codings.size() - 7, 7, "chunked") == 0;
            } else if (name == "content-length") {
                // At most 18 digits keep the number well within 64 bits, so stoull cannot
                // overflow.
                if (value.empty() || value.size() > 18 ||
                    value.find_first_not_of("0123456789") != std::string::npos) {
                    throw HttpError{ERROR_WINHTTP_INVALID_SERVER_RESPONSE};
                }
                const unsigned long long n = std::stoull(value);
                // A repeated length is tolerated when it agrees; two different ones leave the end
                // of the body unclear.
                if (length && *length != n) {
                    throw HttpError{ERROR_WINHTTP_INVALID_SERVER_RESPONSE};
                }
                length = n;
            }
        }
        // These responses have no body even when they state a length, so the headers are not
        // consulted.
        if (r.verb == "HEAD" || status == 204 || status == 304) {
            r.framing = Framing::None;
            // Without this a later read would wait for data that does not come.
            r.done = true;
        } else if (chunked) {
            // Chunked framing wins over a length that was sent as well.
            r.framing = Framing::Chunked;
        } else if (length) {
            r.framing = Framing::Length;
            r.remaining = *length;
            // An empty body is complete at once; Read would otherwise find nothing to copy.
            r.done = *length == 0;
        } else {
            r.framing = Framing::UntilClose;
        }
        return;
    }
}

// Moves a chunked body to its next chunk; the body is done after the last chunk's trailer.
void NextChunk(RequestHandle& r, const Deadline& deadline) {
    // A chunk's data is followed by its own CR LF, which is consumed only now, so the read that
    // took the last data byte need not wait for it.
    if (r.chunkDataEnded) {
        if (!ReadLine(r, 2, deadline).empty()) {
            throw HttpError{ERROR_WINHTTP_INVALID_SERVER_RESPONSE};
        }
        r.chunkDataEnded = false;
    }
    std::string line = ReadLine(r, kMaxChunkLineBytes, deadline);
    // Drops a chunk extension: "1A;x=y" leaves "1A", which is 26 bytes.
    line = Trim(line.substr(0, line.find(';')));
    // Eight hex digits at most keep a chunk size within 32 bits.
    if (line.empty() || line.size() > 8 ||
        line.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) {
        throw HttpError{ERROR_WINHTTP_INVALID_SERVER_RESPONSE};
    }
    r.remaining = std::stoull(line, nullptr, 16);
    if (r.remaining == 0) {
        std::size_t trailerBytes = 0;
        for (;;) {
            // The trailer lines are read and dropped up to the empty line that ends the message.
            const std::string trailer = ReadLine(r, kMaxHeadBytes, deadline);
            trailerBytes += trailer.size() + 2;
            if (trailerBytes > kMaxHeadBytes) {
                throw HttpError{ERROR_WINHTTP_HEADER_SIZE_OVERFLOW};
            }
            if (trailer.empty()) {
                break;
            }
        }
        r.done = true;
    }
}

// Fills the buffer with whatever arrives next; false at the end of the stream.
bool ReceiveMore(RequestHandle& r, const Deadline& deadline) {
    char chunk[16 * 1024];
    const std::size_t n = r.transport.Receive(chunk, sizeof(chunk), deadline);
    // At the end of the stream n is 0 and nothing is appended.
    r.buffer.append(chunk, n);
    return n > 0;
}

DWORD Available(RequestHandle& r, const Deadline& deadline) {
    // For a counted or chunked body the answer comes from the framing and not from what has
    // arrived; Read then waits for the bytes.
    if (r.done) {
        return 0;
    }
    switch (r.framing) {
    case Framing::Chunked:
        if (r.remaining == 0) {
            NextChunk(r, deadline);
        }
        return static_cast<DWORD>(std::min<unsigned long long>(r.remaining, 0xFFFFFFFFu));
    case Framing::Length:
        return static_cast<DWORD>(std::min<unsigned long long>(r.remaining, kMaxReportedBytes));
    case Framing::UntilClose:
        // Here only received bytes can be reported, so this may wait for the first of them. A
        // closed connection is the regular end of the body.
        if (r.buffer.empty() && !ReceiveMore(r, deadline)) {
            r.done = true;
            return 0;
        }
        return static_cast<DWORD>(std::min<std::size_t>(r.buffer.size(), kMaxReportedBytes));
    case Framing::None:
        break;
    }
    return 0;
}

DWORD Read(RequestHandle& r, BYTE* out, DWORD wanted, const Deadline& deadline) {
    if (r.done || wanted == 0) {
        return 0;
    }
    if (r.framing == Framing::UntilClose) {
        if (r.buffer.empty() && !ReceiveMore(r, deadline)) {
            r.done = true;
            return 0;
        }
        // Hands out what is there without waiting to fill the caller's buffer.
        const std::size_t n = std::min<std::size_t>(wanted, r.buffer.size());
        std::memcpy(out, r.buffer.data(), n);
        r.buffer.erase(0, n);
        return static_cast<DWORD>(n);
    }
    if (r.framing == Framing::Chunked && r.remaining == 0) {
        NextChunk(r, deadline);
        if (r.done) {
            return 0;
        }
    }
    // A read does not cross the end of a chunk: with 5 bytes left in it, a request for 100 returns
    // 5.
    const auto target = static_cast<std::size_t>(std::min<unsigned long long>(wanted, r.remaining));
    std::size_t copied = 0;
    while (copied < target) {
        if (r.buffer.empty()) {
            bool more = false;
            try {
                more = ReceiveMore(r, deadline);
            } catch (const HttpError&) {
                // Bytes already copied are returned as a short read. The failure is not lost,
                // since the next read meets the connection again with nothing copied and reports
                // it.
                if (copied == 0) {
                    throw;
                }
            }
            if (!more) {
                // The stream ended before the promised count, so the body is incomplete and this
                // is not a normal end.
                if (copied == 0) {
                    throw HttpError{ERROR_WINHTTP_CONNECTION_ERROR};
                }
                break;
            }
        }
        const std::size_t n = std::min(target - copied, r.buffer.size());
        std::memcpy(out + copied, r.buffer.data(), n);
        r.buffer.erase(0, n);
        copied += n;
    }
    r.remaining -= copied;
    if (r.remaining == 0) {
        // The count is used up: a body with a length is finished, while a chunk still has its CR
        // LF and a successor to come.
        if (r.framing == Framing::Length) {
            r.done = true;
        } else {
            r.chunkDataEnded = true;
        }
    }
    return static_cast<DWORD>(copied);
}

// Runs a network step of a request; a failure is recorded in GetLastError and ends the request.
template <typename Step>
BOOL RunStep(RequestHandle& r, Step&& step) {
    // No exception may leave the C-style calls, so each kind becomes an error code here. bad_alloc
    // comes before its base class, or it would be reported as an internal error.
    try {
        step();
        return TRUE;
    } catch (const HttpError& e) {
        r.stage = Stage::Failed;
        SetLastError(e.code);
    } catch (const std::bad_alloc&) {
        r.stage = Stage::Failed;
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    } catch (const std::exception&) {
        r.stage = Stage::Failed;
        SetLastError(ERROR_WINHTTP_INTERNAL_ERROR);
    }
    return FALSE;
}

bool ValidTimeout(int value) {
    // -1 is accepted and, like 0, means no limit.
    return value >= -1;
}

} // namespace

std::string WinHttpTrustFile() {
    return MinidriverRootFolder() + "/trust/ca-certificates.pem";
}

HINTERNET WinHttpOpen(LPCWSTR pszAgentW, DWORD dwAccessType, LPCWSTR, LPCWSTR, DWORD dwFlags) {
    // With either accepted access type Connect goes straight to the server; the two proxy strings
    // are ignored.
    if ((dwAccessType != WINHTTP_ACCESS_TYPE_DEFAULT_PROXY && dwAccessType != WINHTTP_ACCESS_TYPE_NO_PROXY) ||
        dwFlags != 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    try {
        auto session = std::make_unique<SessionHandle>();
        session->agent = Narrow(pszAgentW);
        // The agent is copied into the request head, where a line break would begin a new header.
        if (HasControlCharacter(session->agent)) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return nullptr;
        }
        return Register(std::move(session));
    } catch (const std::bad_alloc&) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    } catch (const std::exception&) {
        SetLastError(ERROR_INVALID_PARAMETER);
    }
    return nullptr;
}

HINTERNET WinHttpConnect(HINTERNET hSession, LPCWSTR pswzServerName, INTERNET_PORT nServerPort,
                         DWORD dwReserved) {
    auto* session = Find<SessionHandle>(hSession, Kind::Session);
    if (session == nullptr) {
        return nullptr;
    }
    if (pswzServerName == nullptr || dwReserved != 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    try {
        auto connection = std::make_unique<ConnectionHandle>();
        connection->host = Narrow(pswzServerName);
        // Nothing is resolved or contacted yet; only the form of the name is checked.
        if (!IsHostName(connection->host) && !IsIpAddress(connection->host)) {
            SetLastError(ERROR_WINHTTP_INVALID_URL);
            return nullptr;
        }
        // Settings are copied, not shared: the session may be closed afterwards, and later changes
        // to its time-outs do not reach this connection.
        connection->agent = session->agent;
        connection->port = nServerPort;
        connection->timeouts = session->timeouts;
        return Register(std::move(connection));
    } catch (const std::bad_alloc&) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    } catch (const std::exception&) {
        SetLastError(ERROR_WINHTTP_INVALID_URL);
    }
    return nullptr;
}

HINTERNET WinHttpOpenRequest(HINTERNET hConnect, LPCWSTR pwszVerb, LPCWSTR pwszObjectName,
                             LPCWSTR pwszVersion, LPCWSTR, LPCWSTR* ppwszAcceptTypes, DWORD dwFlags) {
    auto* connection = Find<ConnectionHandle>(hConnect, Kind::Connection);
    if (connection == nullptr) {
        return nullptr;
    }
    if ((dwFlags & ~WINHTTP_FLAG_SECURE) != 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    try {
        auto request = std::make_unique<RequestHandle>();
        request->verb = pwszVerb == nullptr ? std::string("GET") : Narrow(pwszVerb);
        request->path = pwszObjectName == nullptr ? std::string("/") : Narrow(pwszObjectName);
        const std::string version = Narrow(pwszVersion);
        // A blank or line break in the verb or path would break up the request line. An empty path
        // is refused, while a null one has become "/".
        if (!IsPlainToken(request->verb) || !IsPlainToken(request->path) || request->path[0] != '/' ||
            (!version.empty() && version != "HTTP/1.1" && version != "HTTP/1.0")) {
            SetLastError(ERROR_WINHTTP_INVALID_URL);
            return nullptr;
        }
        // The array ends with a null pointer. "text/html" and "text/plain" are joined as
        // "text/html, text/plain".
        for (LPCWSTR* type = ppwszAcceptTypes; type != nullptr && *type != nullptr; ++type) {
            const std::string text = Narrow(*type);
            if (HasControlCharacter(text)) {
                SetLastError(ERROR_INVALID_PARAMETER);
                return nullptr;
            }
            request->accept += (request->accept.empty() ? "" : ", ") + text;
        }
        request->agent = connection->agent;
        request->host = connection->host;
        request->port = connection->port;
        request->secure = (dwFlags & WINHTTP_FLAG_SECURE) != 0;
        // Port 0 asks for the scheme's default, which is known only now that the secure flag is.
        if (request->port == 0) {
            request->port = request->secure ? INTERNET_DEFAULT_HTTPS_PORT : INTERNET_DEFAULT_HTTP_PORT;
        }
        request->timeouts = connection->timeouts;
        return Register(std::move(request));
    } catch (const std::bad_alloc&) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    } catch (const std::exception&) {
        SetLastError(ERROR_WINHTTP_INVALID_URL);
    }
    return nullptr;
}

BOOL WinHttpSetTimeouts(HINTERNET hInternet, int nResolveTimeout, int nConnectTimeout, int nSendTimeout,
                        int nReceiveTimeout) {
    if (!ValidTimeout(nResolveTimeout) || !ValidTimeout(nConnectTimeout) || !ValidTimeout(nSendTimeout) ||
        !ValidTimeout(nReceiveTimeout)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // Does not use Find, because handles of all kinds are welcome and the lock must also cover the
    // write below.
    std::lock_guard lock(handlesMutex);
    auto* handle = static_cast<Handle*>(hInternet);
    if (hInternet == nullptr || LiveHandles().count(handle) == 0) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    handle->timeouts = Timeouts{nResolveTimeout, nConnectTimeout, nSendTimeout, nReceiveTimeout};
    return TRUE;
}

BOOL WinHttpSendRequest(HINTERNET hRequest, LPCWSTR lpszHeaders, DWORD dwHeadersLength, LPVOID lpOptional,
                        DWORD dwOptionalLength, DWORD dwTotalLength, DWORD_PTR) {
    auto* request = Find<RequestHandle>(hRequest, Kind::Request);
    if (request == nullptr) {
        return FALSE;
    }
    // A request handle is good for one send; another request needs a new handle.
    if (request->stage != Stage::Opened) {
        SetLastError(ERROR_WINHTTP_INCORRECT_HANDLE_STATE);
        return FALSE;
    }
    // The body is sent whole here: there is no WinHttpWriteData for the rest.
    if (dwTotalLength != dwOptionalLength || (lpOptional == nullptr && dwOptionalLength != 0)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    return RunStep(*request, [&] {
        std::string added;
        if (lpszHeaders != nullptr) {
            // The length 0xFFFFFFFF marks text that ends with a zero; otherwise the length is
            // counted in UTF-16 units.
            added =
                dwHeadersLength == 0xFFFFFFFF ? Narrow(lpszHeaders) : Narrow(lpszHeaders, dwHeadersLength);
        }
        std::string head = request->verb + " " + request->path + " HTTP/1.1\r\n";
        // An IPv6 address needs brackets in the Host header, so that its colons differ from the
        // one before the port: "[::1]:8443".
        std::string hostHeader =
            request->host.find(':') != std::string::npos ? "[" + request->host + "]" : request->host;
        const INTERNET_PORT defaultPort =
            request->secure ? INTERNET_DEFAULT_HTTPS_PORT : INTERNET_DEFAULT_HTTP_PORT;
        if (request->port != defaultPort) {
            hostHeader += ":" + std::to_string(request->port);
        }
        head += "Host: " + hostHeader + "\r\n";
        if (!request->agent.empty()) {
            head += "User-Agent: " + request->agent + "\r\n";
        }
        if (!request->accept.empty()) {
            head += "Accept: " + request->accept + "\r\n";
        }
        // Each added header must be one "name: value" line.
        std::size_t start = 0;
        // For "A: 1\r\nB: 2" the lines start at 0 and 6; start then becomes 12, past the size of
        // 10, and the loop ends.
        while (start < added.size()) {
            auto end = added.find("\r\n", start);
            if (end == std::string::npos) {
                end = added.size();
            }
            const std::string line = added.substr(start, end - start);
            start = end + 2;
            if (line.empty()) {
                continue;
            }
            const auto colon = line.find(':');
            // The control character test also refuses a tab or a lone CR or LF, which could
            // otherwise split the line.
            if (colon == std::string::npos || colon == 0 || !IsPlainToken(line.substr(0, colon)) ||
                HasControlCharacter(line)) {
                throw HttpError{ERROR_WINHTTP_INVALID_HEADER};
            }
            head += line + "\r\n";
        }
        // A POST or PUT without a body states a length of 0, so the server does not wait for one.
        if (dwTotalLength > 0 || request->verb == "POST" || request->verb == "PUT") {
            head += "Content-Length: " + std::to_string(dwTotalLength) + "\r\n";
        }
        // One connection serves one request, so the server may mark the end of the body by closing
        // it.
        head += "Connection: close\r\n\r\n";

        // The head is complete before the network is touched, so a bad header fails without a
        // connection.
        request->transport.Connect(request->host, request->port, request->timeouts);
        if (request->secure) {
            request->transport.StartTls(request->host, request->timeouts);
        }
        // The send time starts after the connection and handshake, and covers head and body
        // together.
        const Deadline deadline(request->timeouts.send);
        request->transport.Send(head.data(), head.size(), deadline);
        if (dwOptionalLength > 0) {
            request->transport.Send(static_cast<const char*>(lpOptional), dwOptionalLength, deadline);
        }
        request->stage = Stage::Sent;
    });
}

BOOL WinHttpReceiveResponse(HINTERNET hRequest, LPVOID lpReserved) {
    auto* request = Find<RequestHandle>(hRequest, Kind::Request);
    if (request == nullptr) {
        return FALSE;
    }
    if (lpReserved != nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (request->stage != Stage::Sent) {
        SetLastError(ERROR_WINHTTP_INCORRECT_HANDLE_STATE);
        return FALSE;
    }
    return RunStep(*request, [&] {
        // Reads up to the end of the head. Body bytes that came along stay in the buffer.
        ReadHead(*request);
        request->stage = Stage::Received;
    });
}

BOOL WinHttpQueryDataAvailable(HINTERNET hRequest, DWORD* lpdwNumberOfBytesAvailable) {
    auto* request = Find<RequestHandle>(hRequest, Kind::Request);
    if (request == nullptr) {
        return FALSE;
    }
    if (request->stage != Stage::Received) {
        SetLastError(ERROR_WINHTTP_INCORRECT_HANDLE_STATE);
        return FALSE;
    }
    DWORD available = 0;
    const BOOL ok =
        RunStep(*request, [&] { available = Available(*request, Deadline(request->timeouts.receive)); });
    if (ok && lpdwNumberOfBytesAvailable != nullptr) {
        *lpdwNumberOfBytesAvailable = available;
    }
    return ok;
}

BOOL WinHttpReadData(HINTERNET hRequest, LPVOID lpBuffer, DWORD dwNumberOfBytesToRead,
                     DWORD* lpdwNumberOfBytesRead) {
    auto* request = Find<RequestHandle>(hRequest, Kind::Request);
    if (request == nullptr) {
        return FALSE;
    }
    if (request->stage != Stage::Received) {
        SetLastError(ERROR_WINHTTP_INCORRECT_HANDLE_STATE);
        return FALSE;
    }
    if (lpBuffer == nullptr && dwNumberOfBytesToRead != 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    DWORD read = 0;
    // Success with 0 bytes read, when some were asked for, means the end of the body.
    const BOOL ok = RunStep(*request, [&] {
        read = Read(*request, static_cast<BYTE*>(lpBuffer), dwNumberOfBytesToRead,
                    Deadline(request->timeouts.receive));
    });
    if (lpdwNumberOfBytesRead != nullptr) {
        *lpdwNumberOfBytesRead = ok ? read : 0;
    }
    return ok;
}

BOOL WinHttpCloseHandle(HINTERNET hInternet) {
    // Declared outside the locked block, so the handle is destroyed, and its socket closed, after
    // the lock has been released.
    std::unique_ptr<Handle> handle;
    {
        std::lock_guard lock(handlesMutex);
        auto* h = static_cast<Handle*>(hInternet);
        // Only a pointer found in the set is deleted, so a second close fails with an error and
        // does not free twice. Closing a session or connection leaves the handles made from it
        // open.
        if (hInternet == nullptr || LiveHandles().erase(h) == 0) {
            SetLastError(ERROR_INVALID_HANDLE);
            return FALSE;
        }
        handle.reset(h);
    }
    return TRUE;
}
