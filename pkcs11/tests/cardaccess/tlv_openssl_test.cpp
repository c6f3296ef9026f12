// The TLV parser against OpenSSL: DER structures made and dumped by the openssl tool.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "parsing/tlvhelpers.h"
#include "processhelpers.h"

namespace tlv_openssl_test {

namespace fs = std::filesystem;
using testhelpers::readFile;
using testhelpers::run;

// One element as openssl asn1parse shows it.
struct Element {
    // Counted from the first byte of the outermost element, and points at this element's tag byte.
    std::size_t offset;
    int depth;
    // Tag bytes plus length-field bytes, so the value starts at offset + headerLength.
    std::size_t headerLength;
    // Size of the value alone. An element takes headerLength + length bytes in the file.
    std::size_t length;
    bool constructed;
    std::string text; // the rest of the line
};

// The text field is left out because collect leaves it empty on our side; checkValue compares the
// printed values instead.
bool operator==(const Element& a, const Element& b) {
    return a.offset == b.offset && a.depth == b.depth && a.headerLength == b.headerLength &&
           a.length == b.length && a.constructed == b.constructed;
}

// gtest prints both sides of a failed EXPECT_EQ through this operator, so a mismatch reads much
// like the tool's own line, for example "0:d=0 hl=2 l=6 cons".
std::ostream& operator<<(std::ostream& out, const Element& e) {
    return out << e.offset << ":d=" << e.depth << " hl=" << e.headerLength << " l=" << e.length
               << (e.constructed ? " cons" : " prim");
}

// Elements come back in the order the tool prints them, parent before children. collect walks the
// tree in the same order, which lets compare match the two lists by index.
std::vector<Element> asn1parse(const fs::path& der) {
    int status = 0;
    const std::string out = run({"openssl", "asn1parse", "-inform", "DER", "-in", der.string()}, status);
    EXPECT_EQ(status, 0) << out;
    std::vector<Element> elements;
    // For "    4:d=1  hl=2 l=   1 prim: INTEGER           :05" the groups are 4, 1, 2, 1, "prim"
    // and "INTEGER           :05".
    const std::regex line(R"(^\s*(\d+):d=(\d+)\s+hl=(\d+)\s+l=\s*(\d+)\s+(cons|prim):\s*(.*)$)");
    std::istringstream lines(out);
    std::string text;
    while (std::getline(lines, text)) {
        std::smatch m;
        // Lines of another shape are skipped. An element lost here would still show up in compare
        // as a difference in list sizes.
        if (std::regex_match(text, m, line)) {
            elements.push_back({std::stoul(m[1]), std::stoi(m[2]), std::stoul(m[3]), std::stoul(m[4]),
                                m[5] == "cons", m[6]});
        }
    }
    return elements;
}

// Walks the tree parent first and appends to out and nodes in step, so index i means the same
// element in both. The stored pointers refer into the tree, which must therefore outlive nodes and
// stay where it is.
void collect(const TLVNode& node, const std::uint8_t* base, int depth, std::vector<Element>& out,
             std::vector<const TLVNode*>& nodes) {
    // The subtraction needs both pointers in one buffer, so base has to come from the same tree as
    // node.
    const std::size_t offset = static_cast<std::size_t>(node.getDataBegin() - base);
    const std::size_t total = static_cast<std::size_t>(node.getDataEnd() - node.getDataBegin());
    // The header is decoded again from the element's own bytes to split the total. With 30 06 and
    // six value bytes the total is 8, the header 1 + 1 and the value length 6.
    const TlvHeader header =
        readTlvHeader(std::span<const std::uint8_t>(node.getDataBegin(), node.getDataEnd()), 0);
    out.push_back({offset,
                   depth,
                   header.tagLength + header.lengthFieldLength,
                   total - header.tagLength - header.lengthFieldLength,
                   isConstructedTag(node.tag()),
                   {}});
    nodes.push_back(&node);
    // Asking a primitive node for its children throws, so the tag decides whether to descend.
    if (isConstructedTag(node.tag())) {
        for (const auto& child : node.children()) {
            collect(child, base, depth + 1, out, nodes);
        }
    }
}

class OpensslDer : public testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the chosen name over the X characters, so this must be a writable array
        // and not a pointer to a literal.
        char pattern[] = "/tmp/pkcs11-tlv-XXXXXX";
        // A fatal failure in SetUp makes gtest skip the test body, so no test runs without its
        // directory.
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
    }
    void TearDown() override { fs::remove_all(dir); }

    // The name is used just to build the returned path. The caller must also put dir / name into
    // args as the tool's output file. A failing tool is recorded as a test failure, but the path
    // is still returned.
    fs::path make(const std::string& name, const std::vector<std::string>& args) {
        int status = 0;
        const std::string out = run(args, status);
        EXPECT_EQ(status, 0) << out;
        return dir / name;
    }

    // Parses der with the module and compares every element with openssl's view of it.
    void compare(const fs::path& der) {
        const Bytes bytes = readFile(der);
        ASSERT_FALSE(bytes.empty());
        // parse moves pos past the element it read. Ending exactly at the end of the buffer shows
        // that the file holds one element and that its length was read correctly.
        const std::uint8_t* pos = bytes.data();
        const TLVNode root = TLVNode::parse(pos, bytes.data() + bytes.size());
        EXPECT_EQ(pos, bytes.data() + bytes.size());
        std::vector<Element> ours;
        std::vector<const TLVNode*> nodes;
        // Offsets are measured from the root's own first byte, not from bytes.data(), because the
        // tree keeps its own copy of the input.
        collect(root, root.getDataBegin(), 0, ours, nodes);
        const std::vector<Element> theirs = asn1parse(der);
        // Must be fatal: the loop below indexes theirs and nodes by the size of ours.
        ASSERT_EQ(ours.size(), theirs.size());
        for (std::size_t i = 0; i < ours.size(); ++i) {
            EXPECT_EQ(ours[i], theirs[i]) << "element " << i << ": " << theirs[i].text;
            checkValue(*nodes[i], theirs[i].text);
        }
    }

    // Primitive values that asn1parse prints in a form we can compare.
    static void checkValue(const TLVNode& node, const std::string& text) {
        // Splits "INTEGER           :05" into type and value. Lines with no colon after the first
        // word, such as a bare SEQUENCE, don't match and are covered by the structure comparison
        // alone.
        const std::regex shown(R"(^(\S+)\s*:(.*)$)");
        std::smatch m;
        if (!std::regex_match(text, m, shown)) {
            return;
        }
        const std::string type = m[1];
        const std::string value = m[2];
        // openssl prints a name instead of numbers for the identifiers it knows, so just the
        // dotted form can be compared with toString().
        if (type == "OBJECT" && std::regex_match(value, std::regex(R"(\d+(\.\d+)+)"))) {
            EXPECT_EQ(node.oid().toString(), value);
        } else if (type == "INTEGER" && !value.starts_with("-")) {
            // asn1parse shows the magnitude: without the 00 that keeps a positive number's top bit clear
            Bytes magnitude = node.bytes();
            // The padded value of GeneratedStructure is stored as 00 FB F8 ... and loses its 00
            // here. A lone 00 stays, since the number zero needs one byte.
            if (magnitude.size() > 1 && magnitude[0] == 0 && (magnitude[1] & 0x80) != 0) {
                magnitude.erase(magnitude.begin());
            }
            std::string ours = bytesToHex(magnitude);
            // bytesToHex gives lower-case digits while openssl prints upper case.
            for (auto& c : ours) {
                c = static_cast<char>(std::toupper(c));
            }
            EXPECT_EQ(ours, value);
        } else if (type == "UTF8STRING" || type == "PRINTABLESTRING") {
            EXPECT_EQ(node.text(), value);
        } else if (type == "BOOLEAN") {
            EXPECT_EQ(node.boolean(), value != "0");
        } else if (type == "UTCTIME" || type == "GENERALIZEDTIME") {
            // This tm holds the full year and a month counted from 1, unlike the C library's
            // convention, so the fields are printed with no 1900 or +1 correction.
            const std::tm& t = node.time();
            // Fourteen digits and the terminating zero take 15 bytes.
            char expected[16];
            std::snprintf(expected, sizeof expected, "%04d%02d%02d%02d%02d%02d", t.tm_year, t.tm_mon,
                          t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
            // UTCTIME has a two-digit year: "310307120000Z" becomes "20" + "310307120000".
            // GENERALIZEDTIME already has four, so its first 14 characters are enough. Both cuts
            // drop the final Z.
            const std::string digits = type == "UTCTIME" ? "20" + value.substr(0, 12) : value.substr(0, 14);
            EXPECT_EQ(expected, digits);
        }
    }

    fs::path dir;
};

TEST_F(OpensslDer, GeneratedStructure) {
    const fs::path conf = dir / "structure.cnf";
    // The stream is a temporary, destroyed at the end of this statement, so the file is flushed
    // and closed before openssl reads it.
    std::ofstream(conf) << "asn1 = SEQUENCE:top\n"
                           "[top]\n"
                           "version = INTEGER:5\n"
                           "big = INTEGER:0x0123456789ABCDEF0123\n"
                           "padded = INTEGER:0xFBF824443CA18FC3\n"
                           "flag = BOOLEAN:TRUE\n"
                           "oid = OID:1.2.246.517.4.1.4\n"
                           "long = OID:2.999.1.123456789\n"
                           "name = UTF8String:Velmora {ID}\n"
                           "country = PRINTABLESTRING:FI\n"
                           "bits = FORMAT:BITLIST,BITSTRING:0,3,9\n"
                           "octets = FORMAT:HEX,OCTETSTRING:00FF10\n"
                           "empty = NULL\n"
                           "kind = ENUMERATED:3\n"
                           "utc = UTCTIME:310307120000Z\n"
                           "gen = GENERALIZEDTIME:20310307120000Z\n"
                           "implicit = IMPLICIT:0,INTEGER:7\n"
                           "explicit = EXPLICIT:1,SEQUENCE:inner\n"
                           "set = SET:inner\n"
                           "[inner]\n"
                           "a = INTEGER:1\n"
                           "b = OCTETSTRING:abc\n";
    // -genconf builds the structure described by the asn1 entry, -out writes it as DER and -noout
    // suppresses the listing.
    const fs::path der = make("structure.der", {"openssl", "asn1parse", "-genconf", conf.string(), "-noout",
                                                "-out", (dir / "structure.der").string()});
    compare(der);

    // Encode: every primitive node whose value is bytes encodes back to its own bytes.
    const Bytes bytes = readFile(der);
    const std::uint8_t* pos = bytes.data();
    const TLVNode root = TLVNode::parse(pos, bytes.data() + bytes.size());
    int encoded = 0;
    for (const auto& child : root.children()) {
        // Index 3 is the alternative that holds raw bytes. buildEncoding refuses a parsed value
        // such as a boolean, so other children are passed over.
        if (child.valueIndex() == 3) {
            EXPECT_EQ(child.buildEncoding(), Bytes(child.getDataBegin(), child.getDataEnd()));
            ++encoded;
        }
    }
    // Without a minimum, the loop would also pass if no child held raw bytes.
    EXPECT_GE(encoded, 3);

    // Dump: one line per element, indented by depth, named as the module names tags.
    std::ostringstream dump;
    root.dump(dump, 0);
    const std::string text = dump.str();
    // The leading newline and two spaces pin the element to depth one, and the trailing newline
    // pins the whole line, so a longer value would not match.
    EXPECT_NE(text.find("\n  Int: 05\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\n  Bool: 1\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\n  Oid: 1.2.246.517.4.1.4\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\n  Oid: 2.999.1.123456789\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\n  UTF8: Velmora {ID}\n"), std::string::npos) << text;
    // BITLIST names the positions of the set bits: 0, 3 and 9 give ten bits, with the unused rest
    // of the second byte left out.
    EXPECT_NE(text.find("\n  BitString: 1001000001\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\n  OctetString: 00ff10\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\n  Null\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\n  UTCTime: 2031-3-7\n"), std::string::npos) << text;
    // An implicit tag replaces the INTEGER tag, so the type is no longer visible and the dump
    // falls back to the element's complete encoding, 80 01 07.
    EXPECT_NE(text.find("\n  UNKNOWN TAG 80: 800107\n"), std::string::npos) << text;
    // The explicit tag wraps the whole inner SEQUENCE, so its children appear two levels further
    // in.
    EXPECT_NE(text.find("\n  UNKNOWN TAG a1: {\n    Sequence: {\n      Int: 01\n"), std::string::npos)
        << text;
    EXPECT_NE(text.find("\n  UNKNOWN TAG 31: {\n"), std::string::npos) << text;
}

TEST_F(OpensslDer, RealKeysAndCertificate) {
    const fs::path ec = make("ec.der", {"openssl", "ecparam", "-name", "prime256v1", "-genkey", "-outform",
                                        "DER", "-out", (dir / "ec.der").string()});
    compare(ec);
    // The subject's country and names add string values for checkValue, on top of the structure.
    // Keys are new on each run, so the input bytes differ between runs.
    const fs::path cert =
        make("cert.der", {"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout",
                          (dir / "key.pem").string(), "-subj", "/C=FI/O=Velmora/CN=Test card", "-days", "30",
                          "-outform", "DER", "-out", (dir / "cert.der").string()});
    compare(cert);
}

// Truncating a real structure anywhere gives the module's exception, never a read past the end.
TEST_F(OpensslDer, TruncatedInputs) {
    const fs::path cert =
        make("cert.der", {"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256",
                          "-nodes", "-keyout", (dir / "key.pem").string(), "-subj", "/CN=Truncated",
                          "-outform", "DER", "-out", (dir / "cert.der").string()});
    const Bytes bytes = readFile(cert);
    // Starts with empty input and stops one byte short of the full certificate, which would parse.
    for (std::size_t size = 0; size < bytes.size(); ++size) {
        // Each prefix gets its own vector, so a read beyond the cut would leave the buffer instead
        // of quietly finding the certificate's remaining bytes.
        const Bytes cut(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(size));
        const std::uint8_t* pos = cut.data();
        EXPECT_THROW(TLVNode::parse(pos, cut.data() + cut.size()), std::exception) << size;
    }
}

} // namespace tlv_openssl_test
