// libFuzzer harness: HTTP requests, JSON bodies and Base64 of the simulator's front end.
#include "http.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    cardsim::HttpRequest request;
    size_t used = 0;
    if (cardsim::parseHttpRequest(text, request, used) == cardsim::HttpParse::Complete && used > text.size())
        __builtin_trap();
    if (auto json = cardsim::parseJsonStringObject(text))
        for (const auto& [key, value] : *json)
            (void)cardsim::base64Decode(value);
    (void)cardsim::base64Decode(text);
    return 0;
}
