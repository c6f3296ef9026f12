/*
 * Sends a card's certificate to directory services over WinHTTP. RegisterCard encodes the
 * certificate, reads the address list from the registry and passes a JSON body to
 * AdAttributeService for one address after another, stopping at the first true. AdAttributeService
 * checks the address with ParseServiceUrl and IsLoopbackHost before it opens a handle, then sends
 * the request and lets ReadResponseBody drain the answer. Failures come back as false or empty
 * values. The only state that changes between calls is the atomic receive time-out.
 */
#include "AdPairing.h"

#include "common/Logger.h"
#include "common/TextUtils.h"
#include "platform/Base64.h"
#include "platform/CryptoApi.h"
#include "platform/Registry.h"
#include "platform/WinError.h"
#include "platform/WinHttp.h"

#include <arpa/inet.h>

#include <atomic>
#include <memory>
#include <stdexcept>
#include <string_view>

#include <boost/algorithm/string/classification.hpp>
#include <boost/algorithm/string/split.hpp>
#include <boost/algorithm/string/trim.hpp>
#include <boost/locale/encoding_utf.hpp>
#include <fmt/format.h>

const std::string AdServiceRegistryKey = "SOFTWARE\\Velmora\\VelmoraID\\";

namespace {

constexpr const char* kLogFunction = "AdAttributeService";
// The body is joined as plain text without escaping. That holds because base64 has only letters,
// digits, '+', '/' and '=', none of which needs escaping in a JSON string.
constexpr std::string_view kBodyPrefix = R"({"smartcard" : "NOT USED", "certificate" : ")";
constexpr std::string_view kBodySuffix = R"("})";
constexpr const char16_t* kUserAgent = u"user agent AdAttributeService";
constexpr const char16_t* kRequestPath = u"/registercard";
// "charset: utf-8" with a colon is the intended header text; keep it as it is.
constexpr const char16_t* kAddedHeaders =
    u"Content-Type: application/json; charset: utf-8\r\nAccept: application/json\r\n";
constexpr int kResolveTimeout = 3000;
constexpr int kConnectTimeout = 3000;
constexpr int kSendTimeout = 4000;
// The answer's time-out, 6 s; tests shorten it (SetAdReceiveTimeout).
std::atomic<int> g_receiveTimeout{6000};
constexpr std::size_t kRegistryGrowth = 255;

struct InternetHandleClose {
    void operator()(void* handle) const { WinHttpCloseHandle(handle); }
};
using InternetHandle = std::unique_ptr<void, InternetHandleClose>;

// The answer's body, read to its end within the limits.
bool ReadResponseBody(HINTERNET request, bool verbose) {
    std::uint32_t total = 0;
    for (;;) {
        DWORD available = 0;
        if (!WinHttpQueryDataAvailable(request, &available)) {
            const DWORD error = GetLastError();
            LogDebugIfVerbose(
                fmt::format("AdAttributeService: WinHttpQueryDataAvailable error: '{}'. Abort.", error),
                verbose);
            return false;
        }
        // Tested before the limits, so a body that ends just after the total passed 4000 still
        // counts as complete.
        if (available == 0) {
            return true;
        }
        // Runs before the buffer is allocated, so a chunk is at most 4000 bytes. The total is
        // compared as it stood before this chunk: at 3900 a chunk of 4000 is still read and makes
        // 7900, and any data after that ends the call with false.
        if (available > kAdServiceMaxResponseBytes || total > kAdServiceMaxResponseBytes) {
            LogToFile(kLogFunction, "Receiving anomalous data. Abort.");
            ConsoleLogError("Receiving anomalous data. Abort.");
            return false;
        }
        // The extra byte stays zero and ends the text, because the debug output below takes the
        // chunk by pointer without its length.
        std::vector<char> chunk(available + 1, '\0');
        DWORD read = 0;
        if (!WinHttpReadData(request, chunk.data(), available, &read)) {
            const DWORD error = GetLastError();
            LogToFile(kLogFunction, "Could not read data from the server's response. Abort.");
            LogDebugIfVerbose(fmt::format("AdAttributeService: WinHttpReadData error: '{}'. Abort.", error),
                              verbose);
            return false;
        }
        // Data was announced, so an empty read is a failure; going on could repeat the same query
        // without end.
        if (read == 0) {
            const DWORD error = GetLastError();
            LogToFile(kLogFunction, "Unexpected error. No data was read? Abort.");
            ConsoleLogError(fmt::format("Unexpected error ('{}'). No data was read? Abort.", error));
            return false;
        }
        total += read;
        // "Dada" is the intended spelling of these two lines; keep it as it is.
        LogDebugIfVerbose(fmt::format("AdAttributeService: Dada size: '{}'; total: '{}'.", read, total),
                          verbose);
        if (verbose) {
            // The server's bytes stay on one console line.
            LogDebugIfVerbose(
                fmt::format("AdAttributeService: Dada: '{}'", EscapeControlCharacters(chunk.data())),
                verbose);
        }
    }
}

} // namespace

// The value is loaded when a request is set up, so a change takes effect from the next request on.
int SetAdReceiveTimeout(int milliseconds) {
    return g_receiveTimeout.exchange(milliseconds);
}

// The limit counts bytes without the dots: "abcdef" with a limit of 4 gives "abcd...".
std::string AbbreviateForLog(const std::string& text, bool enabled, std::size_t maximumLength) {
    if (!enabled) {
        return {};
    }
    if (text.size() <= maximumLength) {
        return text;
    }
    return text.substr(0, maximumLength) + "...";
}

void LogDebugIfVerbose(const std::string& message, bool verbose) {
    if (verbose) {
        ConsoleLogDebug(message);
    }
}

void LogVectorParts(const std::vector<std::string>& parts, bool verbose) {
    if (!verbose) {
        return;
    }
    for (std::size_t i = 0; i < parts.size(); ++i) {
        ConsoleLogDebug(fmt::format("Vector part '{}'; value: '{}'.", i, parts[i]));
    }
}

// The first call, without a buffer, yields the needed size including the closing NUL; the second
// fills the string. An empty result means failure. CRYPT_STRING_NOCRLF matters because a raw line
// break is not allowed inside a JSON string.
std::string ToBase64(const Bytes& bytes) {
    DWORD count = 0;
    if (!CryptBinaryToStringA(bytes.data(), static_cast<DWORD>(bytes.size()),
                              CRYPT_STRING_BASE64 | CRYPT_STRING_NOCRLF, nullptr, &count) ||
        count == 0) {
        ConsoleLogError("AdAttributeService: Failed to calculate base64 string length.");
        return {};
    }
    std::string text(count, '\0');
    if (!CryptBinaryToStringA(bytes.data(), static_cast<DWORD>(bytes.size()),
                              CRYPT_STRING_BASE64 | CRYPT_STRING_NOCRLF, text.data(), &count)) {
        ConsoleLogError("AdAttributeService: Failed to convert data to base64 string.");
        return {};
    }
    // text still has the size from the first call, so its last character is the NUL. Three input
    // bytes give a count of 5, and dropping one leaves the 4 base64 characters.
    text.pop_back();
    return text;
}

// An empty result stands for a missing key or value, an empty value and a failure alike; only the
// failure is logged.
std::u16string ReadRegistryString(const std::u16string& subKey, const std::u16string& valueName) {
    std::u16string text(kRegistryGrowth, u'\0');
    DWORD bytes = static_cast<DWORD>(text.size() * sizeof(char16_t));
    LSTATUS status = RegGetValueW(HKEY_LOCAL_MACHINE, subKey.c_str(), valueName.c_str(), RRF_RT_REG_SZ,
                                  nullptr, text.data(), &bytes);
    if (status == static_cast<LSTATUS>(ERROR_FILE_NOT_FOUND)) {
        return {};
    }
    while (status == static_cast<LSTATUS>(ERROR_MORE_DATA)) {
        // bytes now holds the size the registry asked for. 800 bytes are 400 units, more than 255,
        // so the buffer becomes 400; if the report is no larger than the buffer, it grows by 255
        // instead. Either way each retry has more room.
        const std::size_t reported = bytes / sizeof(char16_t);
        text.resize(reported > text.size() ? reported : text.size() + kRegistryGrowth, u'\0');
        bytes = static_cast<DWORD>(text.size() * sizeof(char16_t));
        status = RegGetValueW(HKEY_LOCAL_MACHINE, subKey.c_str(), valueName.c_str(), RRF_RT_REG_SZ, nullptr,
                              text.data(), &bytes);
    }
    if (status != static_cast<LSTATUS>(ERROR_SUCCESS)) {
        ConsoleLogError(fmt::format("Could not read registry. Windows system error code: '{}'.", status));
        LogToFile(kLogFunction, "Could not read registry.");
        return {};
    }
    // On success bytes counts the closing NUL: "abc" reports 8 bytes, 4 units, and is cut to 3.
    // The test for zero keeps the unsigned subtraction from wrapping.
    const std::size_t characters = bytes / sizeof(char16_t);
    text.resize(characters > 0 ? characters - 1 : 0);
    return text;
}

std::vector<std::string> ReadAdServiceAddresses() {
    std::u16string text;
    try {
        const std::u16string valueName = Utf8ToWide(kAdServiceValueName);
        const std::u16string key = Utf8ToWide(AdServiceRegistryKey);
        text = ReadRegistryString(key, valueName);
    } catch (const std::exception& e) {
        ConsoleLogError(fmt::format("Could not read AD service address ('{}') from registry. Exception: {}",
                                    kAdServiceValueName, e.what()));
        text.clear();
    }
    std::vector<std::string> addresses;
    // split turns an empty text into one empty entry, so without this return RegisterCard would
    // not see an empty list when the value is missing.
    if (text.empty()) {
        return addresses;
    }
    const std::string narrow = WideToUtf8(text);
    // Adjacent separators are not merged: "a;;b" gives an empty middle entry, which RegisterCard
    // skips.
    boost::algorithm::split(addresses, narrow, boost::algorithm::is_any_of(";"),
                            boost::algorithm::token_compress_off);
    return addresses;
}

bool IsLoopbackHost(const std::u16string& host) {
    if (host == u"localhost") {
        return true;
    }
    in_addr address{};
    const std::string narrow = WideToUtf8(host);
    return inet_pton(AF_INET, narrow.c_str(), &address) == 1 && (ntohl(address.s_addr) >> 24) == 127;
}

// Splits at colons and accepts exactly three parts, such as "https", "//host" and "8443". The port
// is therefore required, and an IPv6 literal fails for its extra colons. On false, scheme and host
// may already have been written; port is set on success only.
bool ParseServiceUrl(const std::string& address, UrlScheme& scheme, std::u16string& host, std::uint16_t& port,
                     bool verbose) {
    std::vector<std::string> parts;
    try {
        boost::algorithm::split(parts, address, boost::algorithm::is_any_of(":"),
                                boost::algorithm::token_compress_on);
    } catch (const std::exception&) {
        LogDebugIfVerbose(fmt::format("AdAttributeService: could not parse URL: '{}'. Return.", address),
                          verbose);
        return false;
    }
    if (parts.size() != 3) {
        LogDebugIfVerbose(fmt::format("AdAttributeService: malformed URL: '{}'. Return.", address), verbose);
        return false;
    }
    if (parts[0] == "http") {
        scheme = UrlScheme::Http;
    } else if (parts[0] == "https") {
        scheme = UrlScheme::Https;
    } else {
        LogDebugIfVerbose(
            fmt::format("AdAttributeService: unsupported/invalid scheme '{}' in URL: '{}'. Return.", parts[0],
                        address),
            verbose);
        return false;
    }
    const std::string& hostPart = parts[1];
    if (hostPart.size() < 3 || hostPart.compare(0, 2, "//") != 0) {
        LogDebugIfVerbose(fmt::format("AdAttributeService: invalid host address '{}' in URL: '{}'. Return.",
                                      hostPart, address),
                          verbose);
        return false;
    }
    const std::string hostText = hostPart.substr(2);
    try {
        const std::u16string wide = Utf8ToWide(hostText);
        // The skip policy drops invalid UTF-16, such as a lone surrogate, instead of raising an
        // error. That can leave nothing, hence the test for an empty host below.
        host = boost::locale::conv::utf_to_utf<char16_t>(wide, boost::locale::conv::skip);
    } catch (const std::exception&) {
        LogDebugIfVerbose(
            fmt::format("AdAttributeService: could not convert host address: '{}'. Return.", hostText),
            verbose);
        return false;
    }
    if (host.empty()) {
        LogDebugIfVerbose(
            fmt::format("AdAttributeService: host address was invalid: '{}'. Return.", WideToUtf8(host)),
            verbose);
        return false;
    }
    int number = 0;
    try {
        // std::stoi throws when no number leads the text or it exceeds int. It stops at the first
        // character after the digits, so "8443/" gives 8443; 70000 converts and is caught by the
        // range test.
        number = std::stoi(parts[2]);
    } catch (const std::exception&) {
        LogDebugIfVerbose(fmt::format("AdAttributeService: could not parse port '{}' in URL: '{}'. Return.",
                                      parts[2], address),
                          verbose);
        return false;
    }
    if (number < 1 || number > 65535) {
        LogDebugIfVerbose(
            fmt::format("AdAttributeService: invalid port '{}' in URL: '{}'. Return.", parts[2], address),
            verbose);
        return false;
    }
    port = static_cast<std::uint16_t>(number);
    return true;
}

// Runs one whole exchange in a session of its own. The result depends on reading the answer to its
// end; the HTTP status code has no part in it.
bool AdAttributeService(const std::string& requestType, const std::string& address, const std::string& query,
                        bool verbose) {
    const char16_t* verb = nullptr;
    // "Get" is accepted with an empty query only; with a query it ends in the unknown type branch.
    // "Post" is accepted either way.
    if (query.empty() && requestType == "Get") {
        LogDebugIfVerbose("AdAttributeService: Query is empty.", verbose);
        verb = u"GET";
    } else if (requestType == "Post") {
        LogDebugIfVerbose(fmt::format("AdAttributeService: Query (length {}): '{}'.", query.size(),
                                      AbbreviateForLog(query, verbose, 100)),
                          verbose);
        verb = u"POST";
    } else {
        LogDebugIfVerbose(
            fmt::format("AdAttributeService: Unknown HTTP request type: '{}'. Return.", requestType),
            verbose);
        return false;
    }

    UrlScheme scheme = UrlScheme::Https;
    std::u16string host;
    std::uint16_t port = 0;
    if (!ParseServiceUrl(address, scheme, host, port, verbose)) {
        LogToFile(kLogFunction, "Could not parse URL.");
        return false;
    }
    // The certificate identifies its holder: in the clear it goes only to this machine.
    if (scheme == UrlScheme::Http && !IsLoopbackHost(host)) {
        LogToFile(kLogFunction, "Plain http is used on the loopback interface only. Skip address.");
        return false;
    }

    // The handles are declared parent first, so an early return also closes them child first.
    InternetHandle session(WinHttpOpen(kUserAgent, WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                                       WINHTTP_NO_PROXY_BYPASS, 0));
    if (!session) {
        const DWORD error = GetLastError();
        LogDebugIfVerbose(fmt::format("AdAttributeService: WinHttpOpen error: '{}'.", error), verbose);
        return false;
    }
    // This does not contact the server yet; an unreachable host shows up in WinHttpSendRequest.
    InternetHandle connection(WinHttpConnect(session.get(), host.c_str(), port, 0));
    if (!connection) {
        const DWORD error = GetLastError();
        LogDebugIfVerbose(fmt::format("AdAttributeService: WinHttpConnect error: '{}'.", error), verbose);
        return false;
    }
    LPCWSTR acceptTypes[] = {u"application/json; charset=utf-8", nullptr};
    InternetHandle request(WinHttpOpenRequest(connection.get(), verb, kRequestPath, nullptr,
                                              WINHTTP_NO_REFERER, acceptTypes,
                                              scheme == UrlScheme::Https ? WINHTTP_FLAG_SECURE : 0));
    if (!request) {
        const DWORD error = GetLastError();
        LogDebugIfVerbose(fmt::format("AdAttributeService: WinHttpOpenRequest error: '{}'.", error), verbose);
        return false;
    }
    WinHttpSetTimeouts(request.get(), kResolveTimeout, kConnectTimeout, kSendTimeout,
                       g_receiveTimeout.load());

    bool result = false;
    const auto length = static_cast<DWORD>(query.size());
    // 0xFFFFFFFF lets WinHTTP measure the zero-terminated header text. The body goes out whole
    // with this call, so its length is given twice: as the data passed here and as the total.
    if (!WinHttpSendRequest(request.get(), kAddedHeaders, 0xFFFFFFFF,
                            query.empty() ? WINHTTP_NO_REQUEST_DATA : const_cast<char*>(query.data()), length,
                            length, 0)) {
        const DWORD error = GetLastError();
        LogDebugIfVerbose(fmt::format("AdAttributeService: WinHttpSendRequest error: '{}'.", error), verbose);
    } else if (!WinHttpReceiveResponse(request.get(), nullptr)) {
        const DWORD error = GetLastError();
        LogDebugIfVerbose(fmt::format("AdAttributeService: WinHttpReceiveResponse error: '{}'.", error),
                          verbose);
    } else {
        result = ReadResponseBody(request.get(), verbose);
    }
    // Request, connection, session: in that order.
    request.reset();
    connection.reset();
    session.reset();
    return result;
}

// Works through the addresses on the calling thread. An exception leaving a noexcept function
// would end the process, hence the catch around everything and the inner one around the logging.
void RegisterCard(const Bytes& certificate, bool verbose) noexcept {
    try {
        const std::string base64 = ToBase64(certificate);
        if (base64.empty()) {
            LogToFile(kLogFunction, "Certificate handling failure. Skip smart card to AD pairing.");
            return;
        }
        const std::vector<std::string> addresses = ReadAdServiceAddresses();
        if (addresses.empty()) {
            LogToFile(kLogFunction, "No AD service address found. Skip smart card to AD pairing.");
            return;
        }
        LogVectorParts(addresses, verbose);
        for (std::string address : addresses) {
            boost::algorithm::trim(address);
            if (address.empty()) {
                continue;
            }
            std::string body;
            body.reserve(kBodyPrefix.size() + base64.size() + kBodySuffix.size());
            body.append(kBodyPrefix).append(base64).append(kBodySuffix);
            // A false result, for a malformed address as much as for a dead one, moves on to the
            // next entry.
            if (AdAttributeService("Post", address, body, verbose)) {
                return;
            }
        }
    } catch (...) {
        // Out of memory while building texts: the pairing ends here, the acquisition goes on.
        try {
            LogToFile(kLogFunction, "Pairing aborted by an internal failure.");
        } catch (...) {
        }
    }
}
