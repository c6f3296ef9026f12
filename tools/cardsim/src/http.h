// The HTTP front end of the simulator: request parsing, a small JSON reader and Base64.
#pragma once

#include "bytes.h"

#include <map>
#include <optional>
#include <string>

namespace cardsim {

struct HttpRequest {
    std::string method;
    std::string target; // path and query as sent
    std::string path;
    std::map<std::string, std::string> query;
    std::map<std::string, std::string> headers; // names in lower case
    std::string body;
};

enum class HttpParse { Incomplete, Complete, Bad, TooLarge };

inline constexpr size_t kMaxHttpHeader = 8192;
inline constexpr size_t kMaxHttpBody = 65536;

// Parses one request from the start of the buffer; on Complete, consumed is the request's length.
HttpParse parseHttpRequest(const std::string& buffer, HttpRequest& out, size_t& consumed);

std::string httpResponse(int status, const std::string& body,
                         const std::string& contentType = "application/json");

// Reads a JSON object whose members are strings (other member types are skipped when well-formed).
std::optional<std::map<std::string, std::string>> parseJsonStringObject(const std::string& text);
std::string jsonEscape(const std::string& text);

std::string base64Encode(const Bytes& data);
std::optional<Bytes> base64Decode(const std::string& text);

std::string urlDecode(const std::string& text, bool& ok);

} // namespace cardsim
