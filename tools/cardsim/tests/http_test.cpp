// The HTTP front end's parsers.
#include "http.h"

#include <gtest/gtest.h>

using namespace cardsim;

// Incomplete means that more bytes could still finish the request, as with a body of two bytes
// where five were announced. Bad and TooLarge are final: the huge Content-Length is refused from
// the header alone, before any body arrives.
TEST(HttpParse, RequestsAreTakenWholeOrRefused) {
    struct Case {
        std::string text;
        HttpParse result;
    } cases[] = {
        {"GET /card/state?simulatorId=t HTTP/1.1\r\nHost: x\r\n\r\n", HttpParse::Complete},
        {"GET /card/state HTTP/1.1\r\nHost: x\r\n", HttpParse::Incomplete},
        {"POST /card/apdu HTTP/1.1\r\nContent-Length: 5\r\n\r\nab", HttpParse::Incomplete},
        {"GARBAGE\r\n\r\n", HttpParse::Bad},
        {"get / HTTP/1.1\r\n\r\n", HttpParse::Bad},
        {"GET nopath HTTP/1.1\r\n\r\n", HttpParse::Bad},
        {"GET / FTP/1.0\r\n\r\n", HttpParse::Bad},
        {"GET / HTTP/1.1\r\nNoColon\r\n\r\n", HttpParse::Bad},
        {"POST / HTTP/1.1\r\nContent-Length: -1\r\n\r\n", HttpParse::Bad},
        {"POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n", HttpParse::Bad},
        {"POST / HTTP/1.1\r\nContent-Length: 999999999\r\n\r\n", HttpParse::TooLarge},
        {"GET /%zz HTTP/1.1\r\n\r\n", HttpParse::Bad},
        {"GET /" + std::string(9000, 'a') + " HTTP/1.1\r\n\r\n", HttpParse::TooLarge},
    };
    for (const auto& c : cases) {
        HttpRequest r;
        size_t used = 0;
        // The cut to 60 characters keeps the 9000-character path out of a failure message.
        EXPECT_EQ(parseHttpRequest(c.text, r, used), c.result) << c.text.substr(0, 60);
    }
}

TEST(HttpParse, QueryAndBodyAreDecoded) {
    // The lower-case header name must match too, and "x=" is a parameter with an empty value.
    std::string text = "POST /card/apdu?simulatorId=a%20b&x= HTTP/1.1\r\ncontent-length: 4\r\n\r\nbodyEXTRA";
    HttpRequest r;
    size_t used = 0;
    ASSERT_EQ(parseHttpRequest(text, r, used), HttpParse::Complete);
    EXPECT_EQ(r.path, "/card/apdu");
    EXPECT_EQ(r.query.at("simulatorId"), "a b");
    EXPECT_EQ(r.body, "body");
    // The five bytes of "EXTRA" lie beyond Content-Length and stay unconsumed, so a caller can
    // tell where the request ended.
    EXPECT_EQ(used, text.size() - 5);
}

TEST(HttpJson, IndentedObjectsWithStringMembers) {
    // The desktop sends Qt's indented form.
    auto m = parseJsonStringObject(
        "{\n    \"apduCommand\": \"AKQEDA==\",\n    \"simulatorId\": \"t\\u00e4\\n\"\n}\n");
    ASSERT_TRUE(m);
    EXPECT_EQ(m->at("apduCommand"), "AKQEDA==");
    EXPECT_EQ(m->at("simulatorId"), "t\xC3\xA4\n");
    // Values that are not strings must be parsed past, nested ones included, for "c" to be found.
    auto other = parseJsonStringObject(R"({"a": [1, {"b": null}], "c": "d", "e": true})");
    ASSERT_TRUE(other);
    EXPECT_EQ(other->at("c"), "d");
    for (const char* bad : {"", "{", "[]", "{\"a\":}", "{\"a\":\"b\",}", "{\"a\":\"b\"} x", "{\"a\":\"\\q\"}",
                            "{\"a\" \"b\"}", "{\"a\":tru}"})
        EXPECT_FALSE(parseJsonStringObject(bad)) << bad;
    // A hundred arrays opened and never closed must end in an ordinary failure result.
    std::string deep(100, '[');
    EXPECT_FALSE(parseJsonStringObject("{\"a\":" + deep + "}"));
}

TEST(HttpBase64, RoundTripAndRejects) {
    // Lengths 0 to 19 cover every remainder modulo three, and so endings with no, one and two
    // padding characters.
    for (size_t n = 0; n < 20; ++n) {
        Bytes b(n);
        for (size_t i = 0; i < n; ++i)
            b[i] = static_cast<uint8_t>(i * 37 + 1);
        EXPECT_EQ(base64Decode(base64Encode(b)), b);
    }
    // A fixed pair catches an encoder and decoder that are wrong in the same way, which the round
    // trip cannot show.
    EXPECT_EQ(base64Encode(hex("00A4040C")), "AKQEDA==");
    // These cover lengths that are not a multiple of four, padding before the end and a character
    // outside the alphabet.
    for (const char* bad : {"A", "AKQ", "AK=Q", "A*QE", "=AAA"})
        EXPECT_FALSE(base64Decode(bad)) << bad;
}
