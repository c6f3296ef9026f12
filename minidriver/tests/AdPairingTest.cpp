// The Active Directory pairing client against local pairing services: address parsing, the
// registry value, the request, the response limits, certificate checks and the http rule.
#include "AdPairing.h"
#include "AdServiceFixture.h"
#include "TestBytes.h"
#include "platform/CryptoApi.h"
#include "platform/WinHttp.h"

#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <memory>
#include <sstream>

#include <string>
#include <vector>

namespace {

// Any DER bytes do: the pairing sends what it is given.
const Bytes kCertificate = Hex("30 82 01 0a 02 82 01 01 00 c3 5a 11 fe 00 7f 80 ff 3f 3e 3d");

// Sizes the buffer one character beyond the encoded text because EVP_EncodeBlock also writes a
// terminating NUL. For the 20 bytes of kCertificate that is 4 * 7 + 1 = 29; the call returns 28,
// and the resize drops the NUL. Encoding here with OpenSSL directly keeps the expected body
// independent of ToBase64, which is itself under test.
std::string Base64(const Bytes& bytes) {
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), bytes.data(),
                                  static_cast<int>(bytes.size()));
    out.resize(static_cast<std::size_t>(n));
    return out;
}

// The body is compared as text, not as parsed JSON, so the spaces around the colons and the order
// of the two members count. The fixed text takes 46 characters; with the 28 of the encoded
// kCertificate the body is 74 long.
std::string ExpectedBody() {
    return R"({"smartcard" : "NOT USED", "certificate" : ")" + Base64(kCertificate) + R"("})";
}

// Collects what ParseServiceUrl prints and drops its result. GoogleTest allows one stdout capture
// at a time, so a caller must have ended its own capture first.
std::string Captured(bool verbose, const std::string& address) {
    UrlScheme scheme{};
    std::u16string host;
    std::uint16_t port = 0;
    testing::internal::CaptureStdout();
    ParseServiceUrl(address, scheme, host, port, verbose);
    return testing::internal::GetCapturedStdout();
}

// One address with its expected outcome. For a refused address the scheme, host and port are not
// compared; for an accepted one the line is not used.
struct UrlCase {
    const char* address;
    bool valid;
    UrlScheme scheme;
    const char16_t* host;
    std::uint16_t port;
    const char* line; // the debug line of a refusal
};

// The rows fix the edges of a lenient parser. Runs of colons pass as one separator and a blank
// before the port is tolerated, but the extra colon in user:pw makes the URL malformed. The scheme
// is case-sensitive. Ports 1 and 65535 are the accepted ends: 0, -1 and 65536 are read as numbers
// and then refused as invalid, while 99999999999 already fails in parsing and so gives a different
// line.
const UrlCase kUrlCases[] = {
    {"https://ad.example:443", true, UrlScheme::Https, u"ad.example", 443, ""},
    {"http://127.0.0.1:8080", true, UrlScheme::Http, u"127.0.0.1", 8080, ""},
    {"https://ad.example:8443/some/path", true, UrlScheme::Https, u"ad.example", 8443, ""},
    {"https::://ad.example:::443", true, UrlScheme::Https, u"ad.example", 443, ""},
    {"https://ad.example: 443", true, UrlScheme::Https, u"ad.example", 443, ""},
    {"https://ad.example:1", true, UrlScheme::Https, u"ad.example", 1, ""},
    {"https://ad.example:65535", true, UrlScheme::Https, u"ad.example", 65535, ""},
    {"https://ad.example", false, {}, u"", 0, "malformed URL: 'https://ad.example'"},
    {"https://[::1]:443", false, {}, u"", 0, "malformed URL: 'https://[::1]:443'"},
    {"https://user:pw@ad.example:443", false, {}, u"", 0, "malformed URL"},
    {"HTTPS://ad.example:443", false, {}, u"", 0, "unsupported/invalid scheme 'HTTPS' in URL"},
    {"ftp://ad.example:21", false, {}, u"", 0, "unsupported/invalid scheme 'ftp'"},
    {"https:/ad.example:443", false, {}, u"", 0, "invalid host address '/ad.example' in URL"},
    {"https://:443", false, {}, u"", 0, "invalid host address '//' in URL: 'https://:443'"},
    {"https:// :443", true, UrlScheme::Https, u" ", 443, ""},
    {"https://ad.example:0", false, {}, u"", 0, "invalid port '0' in URL: 'https://ad.example:0'"},
    {"https://ad.example:65536", false, {}, u"", 0, "invalid port '65536'"},
    {"https://ad.example:-1", false, {}, u"", 0, "invalid port '-1'"},
    {"https://ad.example:port", false, {}, u"", 0, "could not parse port 'port' in URL"},
    {"https://ad.example:99999999999", false, {}, u"", 0, "could not parse port '99999999999'"},
    {"https://ad.example:", false, {}, u"", 0, "could not parse port '' in URL: 'https://ad.example:'"},
};

// GoogleTest finds this overload through the namespace of UrlCase and uses it to name the
// parameter in reports; otherwise it would dump the bytes of the struct.
void PrintTo(const UrlCase& c, std::ostream* os) {
    *os << c.address;
}

// Carries the parameter type and ties TEST_P to its instantiation by name; there is no shared
// set-up.
class ParseServiceUrlTest : public testing::TestWithParam<UrlCase> {};

// Verbose is on for the main call because a refusal prints its reason only then; the second call,
// through Captured, checks that the same address is silent without it.
TEST_P(ParseServiceUrlTest, AcceptsOrRefusesWithItsLine) {
    const UrlCase& c = GetParam();
    UrlScheme scheme{};
    std::u16string host;
    std::uint16_t port = 0;
    testing::internal::CaptureStdout();
    const bool ok = ParseServiceUrl(c.address, scheme, host, port, true);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(ok, c.valid);
    if (c.valid) {
        EXPECT_EQ(scheme, c.scheme);
        EXPECT_EQ(host, std::u16string(c.host));
        EXPECT_EQ(port, c.port);
        // An accepted address prints nothing even in verbose mode.
        EXPECT_EQ(out, "");
    } else {
        // A substring search, so a row may give just the start of the message, as "malformed URL"
        // does. The ending is checked separately below.
        EXPECT_NE(out.find(std::string("AdAttributeService: ") + c.line), std::string::npos) << out;
        EXPECT_NE(out.find(". Return.\n"), std::string::npos) << out;
        // Quiet without verbose.
        EXPECT_EQ(Captured(false, c.address), "");
    }
}

// No name generator is given, so the cases are numbered by their position in the table, and a row
// inserted in the middle renumbers those after it.
INSTANTIATE_TEST_SUITE_P(Addresses, ParseServiceUrlTest, testing::ValuesIn(kUrlCases));

TEST(AdPairing, PlainHttpOnlyOnLoopback) {
    const std::pair<const char16_t*, bool> cases[] = {
        {u"localhost", true},   {u"127.0.0.1", true},          {u"127.255.1.2", true}, {u"LOCALHOST", false},
        {u"127.1", false},      {u"128.0.0.1", false},         {u"10.0.0.1", false},   {u"ad.example", false},
        {u"localhost.", false}, {u"127.0.0.1.example", false},
    };
    for (const auto& [host, loopback] : cases) {
        // The host is narrowed character by character for the failure message, which is enough for
        // these ASCII names.
        EXPECT_EQ(IsLoopbackHost(host), loopback)
            << std::string(host, host + std::char_traits<char16_t>::length(host));
    }
}

// The limit counts the kept characters and the dots come on top: "abcdef" with limit 3 becomes six
// characters, while a text of exactly 3 stays whole. With the flag false the result is empty.
TEST(AdPairing, AbbreviatesForTheLog) {
    EXPECT_EQ(AbbreviateForLog("abcdef", true, 3), "abc...");
    EXPECT_EQ(AbbreviateForLog("abc", true, 3), "abc");
    EXPECT_EQ(AbbreviateForLog("abcdef", false, 3), "");
}

// One or two leftover bytes are padded with "==" or "=". The text ends up inside a JSON string,
// where a raw line break is not allowed.
TEST(AdPairing, EncodesBase64WithoutLineBreaks) {
    EXPECT_EQ(ToBase64(Bytes{}), "");
    EXPECT_EQ(ToBase64(Bytes{'f'}), "Zg==");
    EXPECT_EQ(ToBase64(Bytes{'f', 'o'}), "Zm8=");
    EXPECT_EQ(ToBase64(Bytes{'f', 'o', 'o'}), "Zm9v");
    // 200 bytes make 67 groups of up to three, so 67 * 4 = 268 characters, well past the 64 or 76
    // at which common encoders wrap.
    const Bytes long_(200, 0xFB);
    const std::string text = ToBase64(long_);
    EXPECT_EQ(text.size(), 268u);
    EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos);
}

// Splitting neither trims nor drops anything, so n semicolons give n + 1 entries: "a;;b;" has
// three and yields four. Skipping blank entries is left to the later pairing step. The long values
// must come back uncut.
TEST(AdPairing, SplitsTheRegistryValueKeepingEmptyEntries) {
    MinidriverRoot root;
    const std::pair<std::string, std::vector<std::string>> cases[] = {
        {";", {"", ""}},
        {"   ", {"   "}},
        {"a;;b;", {"a", "", "b", ""}},
        {std::string(300, 'x') + ";y", {std::string(300, 'x'), "y"}},
        {std::string(510, 'z'), {std::string(510, 'z')}},
    };
    // Each round overwrites the hive, so the value must be read afresh on every call rather than
    // kept from the first.
    for (const auto& [value, expected] : cases) {
        root.SetAddresses(value);
        EXPECT_EQ(ReadAdServiceAddresses(), expected) << value;
    }
}

// Covers both ways of being absent: first no hive file at all, then a hive that has the key but
// not the value. Neither counts as a read error, so the console stays empty; RegisterCard then
// notes in the file log that it has nothing to contact.
TEST(AdPairing, MissingValueGivesNoAddressAndNoLine) {
    MinidriverRoot root;
    testing::internal::CaptureStdout();
    EXPECT_TRUE(ReadAdServiceAddresses().empty());
    root.WriteHive("[HKEY_LOCAL_MACHINE\\SOFTWARE\\Velmora\\VelmoraID]\n\"Other\"=\"x\"\n");
    EXPECT_TRUE(ReadAdServiceAddresses().empty());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    RegisterCard(kCertificate, false);
    EXPECT_NE(root.FileLog().find(
                  "[AdAttributeService] No AD service address found. Skip smart card to AD pairing."),
              std::string::npos);
}

// The value name lacks its quotes, so the hive cannot be parsed. Unlike a missing value, this is
// reported on the console and in the file log, yet the caller still gets an empty list. 1009 is
// the Windows code ERROR_BADDB.
TEST(AdPairing, UnreadableRegistryIsLogged) {
    MinidriverRoot root;
    root.WriteHive("[HKEY_LOCAL_MACHINE\\SOFTWARE\\Velmora\\VelmoraID]\nADRSURL=broken\n");
    testing::internal::CaptureStdout();
    EXPECT_TRUE(ReadAdServiceAddresses().empty());
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("[ERROR] Could not read registry. Windows system error code: '1009'."),
              std::string::npos)
        << out;
    EXPECT_NE(root.FileLog().find("Could not read registry."), std::string::npos);
}

// The broken hive is a probe: any attempt to read it would leave a registry error in the log. Its
// absence shows that the certificate is checked first.
TEST(AdPairing, EmptyCertificateSkipsBeforeTheRegistry) {
    MinidriverRoot root;
    root.WriteHive("not a hive");
    testing::internal::CaptureStdout();
    RegisterCard(Bytes{}, false);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_NE(root.FileLog().find("Certificate handling failure. Skip smart card to AD pairing."),
              std::string::npos);
    EXPECT_EQ(root.FileLog().find("registry"), std::string::npos);
}

// Both addresses lead to the same service, so a pairing that went on after its first success would
// show up as a second request and a second connection.
TEST(AdPairing, PostsTheCertificateOnceToRegistercard) {
    MinidriverRoot root;
    AdServer server;
    root.SetAddresses(server.Url() + ";" + server.Url("localhost"));
    RegisterCard(kCertificate, false);
    const auto requests = server.Requests();
    // Fatal on purpose, since the checks below index the first request.
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(server.Connections(), 1);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].path, "/registercard");
    EXPECT_EQ(requests[0].body, ExpectedBody());
    const std::string& head = requests[0].head;
    // The line breaks on both sides pin the complete header line, so a longer value or a different
    // prefix would not match. Two separate Accept headers are expected.
    EXPECT_NE(head.find("\r\nContent-Type: application/json; charset: utf-8\r\n"), std::string::npos) << head;
    EXPECT_NE(head.find("\r\nAccept: application/json\r\n"), std::string::npos);
    EXPECT_NE(head.find("\r\nAccept: application/json; charset=utf-8\r\n"), std::string::npos);
    EXPECT_NE(head.find("\r\nUser-Agent: user agent AdAttributeService\r\n"), std::string::npos);
    // The length must equal the bytes of the body, here 74.
    EXPECT_NE(head.find("\r\nContent-Length: " + std::to_string(ExpectedBody().size()) + "\r\n"),
              std::string::npos);
    EXPECT_NE(head.find("\r\nHost: 127.0.0.1:" + std::to_string(server.Port()) + "\r\n"), std::string::npos);
}

// 600 bytes encode to 800 characters, and with the 46 of fixed JSON the query is 846 long. The log
// may state that length but must not contain the encoded certificate in full.
TEST(AdPairing, VerboseLinesNeverCarryTheWholeCertificate) {
    MinidriverRoot root;
    AdServer server;
    const Bytes longCertificate(600, 0x5A);
    root.SetAddresses(server.Url());
    testing::internal::CaptureStdout();
    RegisterCard(longCertificate, true);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("AdAttributeService: Query (length 846):"), std::string::npos) << out;
    EXPECT_EQ(out.find(ToBase64(longCertificate)), std::string::npos);
    EXPECT_NE(out.find("Vector part '0'; value: '" + server.Url() + "'."), std::string::npos);
    EXPECT_NE(out.find("AdAttributeService: Dada: '{\"result\":\"ok\"}'"), std::string::npos);
}

// One address list, each service's answer, and which services see a request.
struct ExchangeCase {
    // Becomes the suffix of the test name, so it must be unique and made of letters, digits and
    // underscores.
    const char* name;
    std::vector<std::pair<const char*, AdServer::Tls>> services; // answer, TLS
    std::string addresses;                                       // {0}, {1}: the services' URLs; {closed}
    // Needs one entry per service, as the test indexes it by service number; the same holds for
    // connections. The two differ when contact fails before a request is read: an untrusted
    // certificate gives one connection and no request.
    std::vector<int> requests;                                   // per service
    std::vector<int> connections;                                // per service
    const char* fileLine;                                        // expected in the file log, or ""
};

void PrintTo(const ExchangeCase& c, std::ostream* os) {
    *os << c.name;
}

// Replaces {0}, {1} and {closed} by port numbers alone, so each row still chooses its own scheme,
// host and path. The searches end because the inserted digits cannot form another placeholder.
std::string Expand(std::string text, const std::vector<std::unique_ptr<AdServer>>& servers, int closed) {
    for (std::size_t i = 0; i < servers.size(); ++i) {
        const std::string key = "{" + std::to_string(i) + "}";
        for (auto at = text.find(key); at != std::string::npos; at = text.find(key)) {
            text.replace(at, key.size(), std::to_string(servers[i]->Port()));
        }
    }
    for (auto at = text.find("{closed}"); at != std::string::npos; at = text.find("{closed}")) {
        // 8 is the length of "{closed}".
        text.replace(at, 8, std::to_string(closed));
    }
    return text;
}

using T = AdServer::Tls;

// A request count of 1, 0 means that the first service settled the pairing; 1, 1 means that its
// answer was rejected and the next was tried. The size rows show how the 4000 limit works: a
// single piece of 4001 aborts, but the running total is tested when a further chunk follows. Hence
// 4000 + 4000 passes, as nothing comes after 8000, while 4000 + 1 + 1 aborts at the third chunk
// with 4001 already received. Status 500 or an empty body still counts as delivered.
const ExchangeCase kExchanges[] = {
    {"RefusedThenServedThirdNeverContacted",
     {{"ok", T::Trusted}, {"ok", T::Trusted}},
     "https://127.0.0.1:{closed};https://127.0.0.1:{0};https://127.0.0.1:{1}",
     {1, 0},
     {1, 0},
     ""},
    {"UntrustedCertificateIsSkipped",
     {{"ok", T::Untrusted}, {"ok", T::Trusted}},
     "https://127.0.0.1:{0};https://localhost:{1}",
     {0, 1},
     {1, 1},
     ""},
    {"HostNameMustMatchTheCertificate",
     {{"ok", T::Trusted}, {"ok", T::Trusted}},
     "https://127.0.0.2:{0};https://localhost:{1}",
     {0, 1},
     {0, 1},
     ""},
    {"AnswerOf4001BytesAborts",
     {{"length:4001", T::Trusted}, {"ok", T::Trusted}},
     "https://127.0.0.1:{0};https://127.0.0.1:{1}",
     {1, 1},
     {1, 1},
     "[AdAttributeService] Receiving anomalous data. Abort."},
    {"AnswerOf4000BytesSucceeds",
     {{"length:4000", T::Trusted}, {"ok", T::Trusted}},
     "https://127.0.0.1:{0};https://127.0.0.1:{1}",
     {1, 0},
     {1, 0},
     ""},
    {"TwoChunksOf4000Succeed",
     {{"chunks:4000,4000", T::Trusted}, {"ok", T::Trusted}},
     "https://127.0.0.1:{0};https://127.0.0.1:{1}",
     {1, 0},
     {1, 0},
     ""},
    {"ChunkAfterTotalAbove4000Aborts",
     {{"chunks:4000,1,1", T::Trusted}, {"ok", T::Trusted}},
     "https://127.0.0.1:{0};https://127.0.0.1:{1}",
     {1, 1},
     {1, 1},
     "Receiving anomalous data. Abort."},
    {"ChunkOf4001Aborts",
     {{"chunks:4001", T::Trusted}, {"ok", T::Trusted}},
     "https://127.0.0.1:{0};https://127.0.0.1:{1}",
     {1, 1},
     {1, 1},
     "Receiving anomalous data. Abort."},
    {"ErrorStatusCountsAsSuccess",
     {{"status:500", T::Trusted}, {"ok", T::Trusted}},
     "https://127.0.0.1:{0};https://127.0.0.1:{1}",
     {1, 0},
     {1, 0},
     ""},
    {"EmptyBodyCountsAsSuccess",
     {{"length:0", T::Trusted}, {"ok", T::Trusted}},
     "https://127.0.0.1:{0};https://127.0.0.1:{1}",
     {1, 0},
     {1, 0},
     ""},
    {"EmptyAndBlankEntriesAreSkipped",
     {{"ok", T::Trusted}},
     ";  ;\\t;;  https://127.0.0.1:{0}  ;",
     {1},
     {1},
     ""},
    {"PathAfterThePortIsDropped", {{"ok", T::Trusted}}, "https://127.0.0.1:{0}/elsewhere/here", {1}, {1}, ""},
    {"UnparsableAddressMovesOn",
     {{"ok", T::Trusted}},
     "HTTPS://127.0.0.1:{0};https://127.0.0.1;https://127.0.0.1:{0}",
     {1},
     {1},
     "[AdAttributeService] Could not parse URL."},
    {"PlainHttpOnLoopback", {{"ok", T::None}}, "http://127.0.0.1:{0}", {1}, {1}, ""},
    {"PlainHttpElsewhereIsRefused",
     {{"ok", T::Trusted}},
     "http://192.0.2.7:{0};http://ad.example:{0};https://127.0.0.1:{0}",
     {1},
     {1},
     "Plain http is used on the loopback interface only. Skip address."},
    {"PlainHttpToTheTlsServiceFails",
     {{"ok", T::Trusted}, {"ok", T::Trusted}},
     "http://127.0.0.1:{0};https://127.0.0.1:{1}",
     {0, 1},
     {1, 1},
     ""},
};

class PairingExchange : public testing::TestWithParam<ExchangeCase> {};

// Starts the services of a row, lets RegisterCard work through the address list, and then judges
// the outcome from what each service recorded.
TEST_P(PairingExchange, TriesAddressesInOrderUntilOneCompletes) {
    const ExchangeCase& c = GetParam();
    MinidriverRoot root;
    // Held by pointer so that growth of the vector leaves the objects in place; the destructor of
    // AdServer ends the process it started.
    std::vector<std::unique_ptr<AdServer>> servers;
    for (const auto& [answer, tls] : c.services) {
        servers.push_back(std::make_unique<AdServer>(answer, tls));
    }
    // ClosedPort is called after the services have their ports. Called earlier, the port it
    // releases could be given to one of them.
    root.SetAddresses(Expand(c.addresses, servers, ClosedPort()));
    testing::internal::CaptureStdout();
    RegisterCard(kCertificate, false);
    const std::string out = testing::internal::GetCapturedStdout();
    for (std::size_t i = 0; i < servers.size(); ++i) {
        const auto requests = servers[i]->Requests();
        EXPECT_EQ(static_cast<int>(requests.size()), c.requests[i]) << "service " << i;
        EXPECT_EQ(servers[i]->Connections(), c.connections[i]) << "service " << i;
        // This also covers services whose answer was rejected: they too must have received the
        // full body.
        for (const auto& r : requests) {
            EXPECT_EQ(r.path, "/registercard");
            EXPECT_EQ(r.body, ExpectedBody());
        }
    }
    // An empty string means that the row makes no claim about the file log.
    if (*c.fileLine != '\0') {
        EXPECT_NE(root.FileLog().find(c.fileLine), std::string::npos) << root.FileLog();
    }
    // Without verbose only error lines reach the console.
    std::istringstream lines(out);
    std::string line;
    // No output at all also passes; the loop just rejects lines that are not errors.
    while (std::getline(lines, line)) {
        EXPECT_NE(line.find("[ERROR] "), std::string::npos) << line;
    }
}

// The generator uses the row's name, so a failing case can be recognised and filtered by it.
INSTANTIATE_TEST_SUITE_P(Services, PairingExchange, testing::ValuesIn(kExchanges),
                         [](const testing::TestParamInfo<ExchangeCase>& info) { return info.param.name; });

// An unreachable service is an ordinary event: without verbose it leaves no trace on the console
// or in the file log, in contrast to an unparsable address.
TEST(AdPairing, RefusedConnectionWritesNoLineWithoutVerbose) {
    MinidriverRoot root;
    root.SetAddresses("https://127.0.0.1:" + std::to_string(ClosedPort()));
    testing::internal::CaptureStdout();
    RegisterCard(kCertificate, false);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(root.FileLog().find("AdAttributeService"), std::string::npos) << root.FileLog();
}

// The silent service takes the request but sends no answer, so both services end up with one
// request. 12002 is ERROR_WINHTTP_TIMEOUT; verbose is on because the line with it is checked.
TEST(AdPairing, ServiceThatNeverAnswersIsLeftAfterTheReceiveTimeout) {
    const int previousTimeout = SetAdReceiveTimeout(500);
    // Puts the previous timeout back on leaving the test, so the short value does not carry over
    // to later ones.
    struct Restore {
        int timeout;
        ~Restore() { SetAdReceiveTimeout(timeout); }
    } restore{previousTimeout};
    MinidriverRoot root;
    AdServer silent("silent");
    AdServer second;
    root.SetAddresses(silent.Url() + ";" + second.Url());
    testing::internal::CaptureStdout();
    RegisterCard(kCertificate, true);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(silent.Requests().size(), 1u);
    EXPECT_EQ(second.Requests().size(), 1u);
    EXPECT_NE(out.find("AdAttributeService: WinHttpReceiveResponse error: '12002'."), std::string::npos)
        << out;
}

// Type names are case-sensitive, so "post" is refused. "Get" is refused with a body but works with
// an empty one. The connection count of 0 shows that the refusal comes before any network contact.
TEST(AdPairing, UnknownRequestTypeSendsNothing) {
    MinidriverRoot root;
    AdServer server;
    testing::internal::CaptureStdout();
    EXPECT_FALSE(AdAttributeService("Put", server.Url(), "{}", true));
    EXPECT_FALSE(AdAttributeService("Get", server.Url(), "{}", true));
    EXPECT_FALSE(AdAttributeService("post", server.Url(), "{}", true));
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("AdAttributeService: Unknown HTTP request type: 'Put'. Return."), std::string::npos);
    EXPECT_EQ(server.Connections(), 0);
    EXPECT_TRUE(AdAttributeService("Get", server.Url(), "", false));
    ASSERT_EQ(server.Requests().size(), 1u);
    EXPECT_EQ(server.Requests()[0].method, "GET");
}

// The WinHTTP stand-in's own time-outs, with small values.
TEST(WinHttp, ReceiveTimeoutEndsAWaitForAnAnswer) {
    MinidriverRoot root;
    AdServer silent("silent");
    HINTERNET session = WinHttpOpen(u"test", WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, nullptr, nullptr, 0);
    HINTERNET connection =
        WinHttpConnect(session, u"127.0.0.1", static_cast<INTERNET_PORT>(silent.Port()), 0);
    HINTERNET request = WinHttpOpenRequest(connection, u"POST", u"/registercard", nullptr, nullptr, nullptr,
                                           WINHTTP_FLAG_SECURE);
    ASSERT_NE(request, nullptr);
    // The values are milliseconds for resolving, connecting, sending and receiving, in that order.
    ASSERT_TRUE(WinHttpSetTimeouts(request, 200, 200, 200, 200));
    char body[] = "{}";
    // Sending must succeed, so that the timeout can be pinned on the wait for the answer.
    ASSERT_TRUE(WinHttpSendRequest(request, nullptr, 0, body, 2, 2, 0));
    EXPECT_FALSE(WinHttpReceiveResponse(request, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_WINHTTP_TIMEOUT);
    EXPECT_TRUE(WinHttpCloseHandle(request));
    EXPECT_TRUE(WinHttpCloseHandle(connection));
    EXPECT_TRUE(WinHttpCloseHandle(session));
    // Closing a handle twice must fail with an error code.
    EXPECT_FALSE(WinHttpCloseHandle(session));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

// A line break in a host would start a new header, a space would cut the request line, and "@" or
// "/" would change which part is the host. WinHttpConnect refuses them itself, without contacting
// anything.
TEST(WinHttp, RefusesHostsAndHeadersThatWouldSplitTheRequest) {
    HINTERNET session = WinHttpOpen(u"test", WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, nullptr, nullptr, 0);
    for (const char16_t* host : {u"a\r\nX: y", u"a b", u"user@host", u"a/b", u""}) {
        EXPECT_EQ(WinHttpConnect(session, host, 443, 0), nullptr);
        EXPECT_EQ(GetLastError(), ERROR_WINHTTP_INVALID_URL);
    }
    HINTERNET connection = WinHttpConnect(session, u"127.0.0.1", static_cast<INTERNET_PORT>(ClosedPort()), 0);
    EXPECT_EQ(WinHttpOpenRequest(connection, u"POST", u"/a b", nullptr, nullptr, nullptr, 0), nullptr);
    HINTERNET request = WinHttpOpenRequest(connection, u"POST", u"/x", nullptr, nullptr, nullptr, 0);
    // 0xFFFFFFFF asks for the length to be taken from the terminating NUL. The port is closed, so
    // getting the header error instead of a connection error shows that headers are checked before
    // connecting.
    EXPECT_FALSE(WinHttpSendRequest(request, u"X-A: 1\nX-B: 2\r\n", 0xFFFFFFFF, nullptr, 0, 0, 0));
    EXPECT_EQ(GetLastError(), ERROR_WINHTTP_INVALID_HEADER);
    WinHttpCloseHandle(request);
    request = WinHttpOpenRequest(connection, u"POST", u"/x", nullptr, nullptr, nullptr, 0);
    // With valid input the closed port finally shows; opening the connection and request handles
    // did not touch the network.
    EXPECT_FALSE(WinHttpSendRequest(request, nullptr, 0, nullptr, 0, 0, 0));
    EXPECT_EQ(GetLastError(), ERROR_WINHTTP_CANNOT_CONNECT);
    WinHttpCloseHandle(request);
    WinHttpCloseHandle(connection);
    WinHttpCloseHandle(session);
}

} // namespace
