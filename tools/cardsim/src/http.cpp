/*
 * Turns a growing receive buffer into one HTTP/1.x request, builds the reply text, and reads and
 * writes the JSON and Base64 that carry card commands in the bodies. The parser keeps no state
 * between calls: the caller appends received bytes and calls again with the whole buffer until the
 * result is no longer Incomplete. Path and query are percent-decoded during that parse, while the
 * body stays raw. A route then passes the body to the JSON object reader and a member of the
 * result to the Base64 decoder, and the card's answer returns through the encoder and the response
 * builder.
 */
#include "http.h"

#include <algorithm>
#include <cctype>

namespace cardsim {

namespace {

std::string lower(std::string s) {
    // The lambda takes unsigned char because std::tolower is undefined for negative values, which
    // a plain char can hold for bytes from 0x80 up.
    std::transform(s.begin(), s.end(), s.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

std::string trim(const std::string& s) {
    size_t b = s.find_first_not_of(" \t");
    // Text made of blanks alone, or empty text, ends here; past this check the search from the end
    // must find a character too.
    if (b == std::string::npos)
        return {};
    size_t e = s.find_last_not_of(" \t");
    return s.substr(b, e - b + 1);
}

// The value of one hexadecimal digit in either case ('b' and 'B' give 11), or -1 for another
// character, so callers test the sign before they use it.
int hexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

} // namespace

// Decodes form-style text: '+' becomes a blank and %XX one byte. The function sets ok itself, so
// the caller need not initialise it; a bad escape gives ok = false and an empty result, not the
// part decoded so far.
std::string urlDecode(const std::string& text, bool& ok) {
    std::string out;
    ok = true;
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '+') {
            out.push_back(' ');
        } else if (c == '%') {
            // Both digits must lie inside the text, so "%4" at the end is refused. For "%41" the
            // value is 4 * 16 + 1 = 65, the letter A, and the index then skips the two digits.
            if (i + 2 >= text.size() || hexValue(text[i + 1]) < 0 || hexValue(text[i + 2]) < 0) {
                ok = false;
                return {};
            }
            out.push_back(static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2])));
            i += 2;
        } else {
            out.push_back(c);
        }
    }
    return out;
}

// Works from the start of the buffer each time and fills a local request, so out is written only
// on Complete. On Incomplete both out and consumed are left as they were, and the caller should
// try again with more data.
HttpParse parseHttpRequest(const std::string& buffer, HttpRequest& out, size_t& consumed) {
    size_t headerEnd = buffer.find("\r\n\r\n");
    // The size limit also holds while the blank line is still awaited; without it a client that
    // never ends its headers could make the buffer grow on.
    if (headerEnd == std::string::npos)
        return buffer.size() > kMaxHttpHeader ? HttpParse::TooLarge : HttpParse::Incomplete;
    if (headerEnd > kMaxHttpHeader)
        return HttpParse::TooLarge;
    HttpRequest r;
    size_t lineEnd = buffer.find("\r\n");
    std::string requestLine = buffer.substr(0, lineEnd);
    // The first and the last space bound the target. A line with a single space, such as "GET /",
    // has sp1 equal to sp2 and is refused because the version is missing.
    size_t sp1 = requestLine.find(' ');
    size_t sp2 = requestLine.rfind(' ');
    if (sp1 == std::string::npos || sp2 == sp1)
        return HttpParse::Bad;
    r.method = requestLine.substr(0, sp1);
    r.target = requestLine.substr(sp1 + 1, sp2 - sp1 - 1);
    std::string version = requestLine.substr(sp2 + 1);
    // The rfind from position 0 is a prefix test: HTTP/1.0 and HTTP/1.1 pass and HTTP/2 does not.
    // The target must be in path form, starting with a slash.
    if (r.method.empty() || r.target.empty() || r.target[0] != '/' || version.rfind("HTTP/1.", 0) != 0)
        return HttpParse::Bad;
    for (char c : r.method)
        if (!std::isupper(static_cast<unsigned char>(c)))
            return HttpParse::Bad;
    size_t pos = lineEnd + 2;
    // headerEnd is also where the last header line ends, so the search for a line end succeeds in
    // each round. With no headers, pos starts at headerEnd + 2 and the loop is skipped.
    while (pos < headerEnd) {
        size_t e = buffer.find("\r\n", pos);
        std::string line = buffer.substr(pos, e - pos);
        pos = e + 2;
        size_t colon = line.find(':');
        if (colon == std::string::npos || colon == 0)
            return HttpParse::Bad;
        std::string name = lower(line.substr(0, colon));
        // Refuses a blank before the colon, as in "Host : x", and also folded continuation lines
        // whose name part would begin with a blank.
        if (name.find_first_of(" \t") != std::string::npos)
            return HttpParse::Bad;
        // Names are stored in lower case so that the lookups below match any spelling; a repeated
        // header keeps its last value.
        r.headers[name] = trim(line.substr(colon + 1));
    }
    if (r.headers.count("transfer-encoding"))
        return HttpParse::Bad; // only Content-Length bodies are accepted
    size_t length = 0;
    if (auto it = r.headers.find("content-length"); it != r.headers.end()) {
        const std::string& v = it->second;
        // Nine digits give at most 999999999, which fits a 32-bit unsigned long, so std::stoul
        // cannot throw here. Signs and blanks inside the value are refused too.
        if (v.empty() || v.size() > 9 || !std::all_of(v.begin(), v.end(), ::isdigit))
            return HttpParse::Bad;
        length = std::stoul(v);
        // Checked before the body is awaited, so an oversized request is answered at once instead
        // of being collected first.
        if (length > kMaxHttpBody)
            return HttpParse::TooLarge;
    }
    size_t bodyStart = headerEnd + 4;
    if (buffer.size() < bodyStart + length)
        return HttpParse::Incomplete;
    r.body = buffer.substr(bodyStart, length);
    consumed = bodyStart + length;

    // The target is split while still encoded, so an escaped question mark stays in the path:
    // "/a%3Fb?x=1" gives the path "/a?b" and the query "x=1".
    size_t q = r.target.find('?');
    bool ok = true;
    r.path = urlDecode(r.target.substr(0, q), ok);
    if (!ok)
        return HttpParse::Bad;
    if (q != std::string::npos) {
        std::string qs = r.target.substr(q + 1);
        size_t p = 0;
        // The last item sets amp to the size of qs, so p becomes size + 1 and ends the loop. Empty
        // items are skipped: "a=1&&b=2" gives two entries.
        while (p <= qs.size()) {
            size_t amp = qs.find('&', p);
            if (amp == std::string::npos)
                amp = qs.size();
            std::string item = qs.substr(p, amp - p);
            if (!item.empty()) {
                // Without '=' the whole item is the key and its value is empty.
                size_t eq = item.find('=');
                std::string key = urlDecode(item.substr(0, eq), ok);
                std::string value =
                    eq == std::string::npos ? std::string() : urlDecode(item.substr(eq + 1), ok);
                if (!ok)
                    return HttpParse::Bad;
                r.query[key] = value;
            }
            p = amp + 1;
        }
    }
    out = std::move(r);
    return HttpParse::Complete;
}

std::string httpResponse(int status, const std::string& body, const std::string& contentType) {
    const char* reason = "OK";
    switch (status) {
    case 200:
        break;
    case 400:
        reason = "Bad Request";
        break;
    case 404:
        reason = "Not Found";
        break;
    case 405:
        reason = "Method Not Allowed";
        break;
    case 413:
        reason = "Payload Too Large";
        break;
    case 503:
        reason = "Service Unavailable";
        break;
    default:
        reason = "Error";
    }
    // Content-Length counts bytes of the body as given. The connection is announced as closing
    // because the service serves one request per connection.
    return "HTTP/1.1 " + std::to_string(status) + " " + reason + "\r\nContent-Type: " + contentType +
           "\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

namespace {

// A cursor over JSON text that it does not own, so the text must outlive the reader. After a
// success i stands just past what was read; after a failed str or skipValue it may stand anywhere,
// and the parse must be given up.
struct JsonReader {
    const std::string& s;
    size_t i = 0;
    int depth = 0;

    void ws() {
        while (i < s.size() && (s[i] == ' ' || s[i] == '\n' || s[i] == '\r' || s[i] == '\t'))
            ++i;
    }
    // Leaves i unchanged on a mismatch, which lets skipValue try several words in turn. Needs i to
    // be at most the text's size, since compare throws beyond it.
    bool lit(const char* word) {
        size_t n = std::char_traits<char>::length(word);
        if (s.compare(i, n, word) != 0)
            return false;
        i += n;
        return true;
    }
    // Three bytes are enough because the caller builds cp from four hexadecimal digits, at most
    // 0xFFFF. For example 0xE4 becomes C3 A4 and 0x20AC becomes E2 82 AC.
    static void utf8(std::string& out, unsigned cp) {
        if (cp < 0x80) {
            out.push_back(static_cast<char>(cp));
        } else if (cp < 0x800) {
            out.push_back(static_cast<char>(0xC0 | cp >> 6));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xE0 | cp >> 12));
            out.push_back(static_cast<char>(0x80 | (cp >> 6 & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        }
    }
    // Reads a quoted string with its escapes resolved. Fails on a raw control character, an
    // unknown escape or a missing closing quote.
    std::optional<std::string> str() {
        if (i >= s.size() || s[i] != '"')
            return std::nullopt;
        ++i;
        std::string out;
        while (i < s.size()) {
            char c = s[i++];
            if (c == '"')
                return out;
            if (static_cast<unsigned char>(c) < 0x20)
                return std::nullopt;
            if (c != '\\') {
                out.push_back(c);
                continue;
            }
            if (i >= s.size())
                return std::nullopt;
            char e = s[i++];
            switch (e) {
            case '"':
            case '\\':
            case '/':
                out.push_back(e);
                break;
            case 'b':
                out.push_back('\b');
                break;
            case 'f':
                out.push_back('\f');
                break;
            case 'n':
                out.push_back('\n');
                break;
            case 'r':
                out.push_back('\r');
                break;
            case 't':
                out.push_back('\t');
                break;
            case 'u': {
                if (i + 4 > s.size())
                    return std::nullopt;
                unsigned cp = 0;
                for (int k = 0; k < 4; ++k) {
                    int h = hexValue(s[i++]);
                    if (h < 0)
                        return std::nullopt;
                    cp = cp * 16 + static_cast<unsigned>(h);
                }
                utf8(out, cp);
                break;
            }
            default:
                return std::nullopt;
            }
        }
        return std::nullopt;
    }
    // Moves past one value of whatever type without keeping it, calling itself for the members of
    // objects and arrays.
    bool skipValue() {
        ws();
        if (i >= s.size())
            return false;
        char c = s[i];
        if (c == '"')
            return str().has_value();
        if (c == '{' || c == '[') {
            // Caps the recursion, and so the stack use, at 32 nested containers within a member;
            // each closing bracket gives its level back.
            if (++depth > 32)
                return false;
            char close = c == '{' ? '}' : ']';
            ++i;
            ws();
            if (i < s.size() && s[i] == close) {
                ++i;
                --depth;
                return true;
            }
            while (true) {
                if (c == '{') {
                    ws();
                    if (!str())
                        return false;
                    ws();
                    if (i >= s.size() || s[i++] != ':')
                        return false;
                }
                if (!skipValue())
                    return false;
                ws();
                if (i >= s.size())
                    return false;
                // After a comma another member must follow: in "[1,]" the next skipValue meets ']'
                // , consumes nothing and fails.
                if (s[i] == ',') {
                    ++i;
                    continue;
                }
                if (s[i] == close) {
                    ++i;
                    --depth;
                    return true;
                }
                return false;
            }
        }
        if (lit("true") || lit("false") || lit("null"))
            return true;
        size_t start = i;
        while (i < s.size() && (std::isdigit(static_cast<unsigned char>(s[i])) || s[i] == '-' ||
                                s[i] == '+' || s[i] == '.' || s[i] == 'e' || s[i] == 'E'))
            ++i;
        // Reaching here without a single number character means that no value was present.
        return i > start;
    }
};

} // namespace

// Collects the string members of one top-level object. Members of other types are passed over and
// do not appear in the map, so a caller sees them as missing; a repeated string member keeps its
// last value.
std::optional<std::map<std::string, std::string>> parseJsonStringObject(const std::string& text) {
    JsonReader r{text};
    std::map<std::string, std::string> out;
    r.ws();
    if (r.i >= text.size() || text[r.i] != '{')
        return std::nullopt;
    ++r.i;
    r.ws();
    if (r.i < text.size() && text[r.i] == '}') {
        ++r.i;
    } else {
        while (true) {
            r.ws();
            auto key = r.str();
            if (!key)
                return std::nullopt;
            r.ws();
            if (r.i >= text.size() || text[r.i++] != ':')
                return std::nullopt;
            r.ws();
            if (r.i < text.size() && text[r.i] == '"') {
                auto value = r.str();
                if (!value)
                    return std::nullopt;
                out[*key] = *value;
            } else if (!r.skipValue()) {
                return std::nullopt;
            }
            r.ws();
            if (r.i >= text.size())
                return std::nullopt;
            if (text[r.i] == ',') {
                ++r.i;
                continue;
            }
            if (text[r.i] == '}') {
                ++r.i;
                break;
            }
            return std::nullopt;
        }
    }
    r.ws();
    // Only white space may follow the closing brace, so "{} x" is refused.
    if (r.i != text.size())
        return std::nullopt;
    return out;
}

// Escapes text for use between JSON quotes. Bytes from 0x80 up are copied unchanged, so UTF-8 text
// stays as it is.
std::string jsonEscape(const std::string& text) {
    std::string out;
    for (char c : text) {
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        default:
            if (static_cast<unsigned char>(c) < 0x20) {
                static const char* digits = "0123456789abcdef";
                out += "\\u00";
                out.push_back(digits[c >> 4]);
                out.push_back(digits[c & 0x0F]);
            } else {
                out.push_back(c);
            }
        }
    }
    return out;
}

static const char* kB64 = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Packs three bytes into 24 bits and writes them as four 6-bit digits: 4D 61 6E becomes "TWFu".
std::string base64Encode(const Bytes& d) {
    std::string out;
    size_t i = 0;
    for (; i + 2 < d.size(); i += 3) {
        unsigned v = d[i] << 16 | d[i + 1] << 8 | d[i + 2];
        out += {kB64[v >> 18], kB64[v >> 12 & 63], kB64[v >> 6 & 63], kB64[v & 63]};
    }
    // One or two bytes may be left over and are padded with zero bits. The two bytes 90 00 become
    // "kAA=".
    if (i + 1 == d.size()) {
        unsigned v = d[i] << 16;
        out += {kB64[v >> 18], kB64[v >> 12 & 63], '=', '='};
    } else if (i + 2 == d.size()) {
        unsigned v = d[i] << 16 | d[i + 1] << 8;
        out += {kB64[v >> 18], kB64[v >> 12 & 63], kB64[v >> 6 & 63], '='};
    }
    return out;
}

// Strict decoding: the length must be a multiple of four, and line breaks or other foreign
// characters fail. Empty text succeeds with no bytes, so callers that need data must check for
// that.
std::optional<Bytes> base64Decode(const std::string& text) {
    if (text.size() % 4)
        return std::nullopt;
    Bytes out;
    for (size_t i = 0; i < text.size(); i += 4) {
        unsigned v = 0;
        int pad = 0;
        for (int k = 0; k < 4; ++k) {
            char c = text[i + k];
            const char* p = c ? std::char_traits<char>::find(kB64, 64, c) : nullptr;
            // Padding counts only as the third or fourth character of the last group. Once pad is
            // set, a further digit fails below, so "kA=A" is refused.
            if (c == '=' && i + 4 == text.size() && k >= 2) {
                ++pad;
                v <<= 6;
                continue;
            }
            if (!p || pad)
                return std::nullopt;
            v = v << 6 | static_cast<unsigned>(p - kB64);
        }
        out.push_back(static_cast<uint8_t>(v >> 16));
        // Each padding character takes away one output byte: "kAA=" has pad 1 and yields the two
        // bytes 90 00.
        if (pad < 2)
            out.push_back(static_cast<uint8_t>(v >> 8));
        if (pad < 1)
            out.push_back(static_cast<uint8_t>(v));
    }
    return out;
}

} // namespace cardsim
