// Reading a card's object records: the order in which the directory files are read, the source
// each certificate list gives, and the duplicates and records that end the reading.

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include <botan/auto_rng.h>
#include <botan/ec_group.h>
#include <botan/ecdsa.h>
#include <botan/x509self.h>

#include "../pkcs15/hexbuild.h"
#include "core/internalexception.h"
#include "objectstore.h"
#include "pcsc/scardconnection.h"

namespace objectrecords_test {

using namespace testdata;

// A PKCS #15 card in memory: files by their file identifier (the last two bytes of a path).
// SELECT of an EF answers its FCP with the file's size, READ BINARY reads from the file last
// selected; other SELECTs are accepted.
class FileCard : public SCardConnection {
public:
    // The connection mode and card model go to the base class; no reader is involved, because
    // transmitOnce below answers each command itself.
    FileCard() : SCardConnection(ConnectionMode::Card, CardModelUnknown) {}
    // Public so that a test can replace or add files before the reading starts. Two files with the
    // same identifier cannot exist side by side, whatever directory their paths name.
    std::map<Bytes, Bytes> files;
    void beginTransaction() override {}
    void endTransaction() override {}

protected:
    // Answers by instruction byte: A4 is SELECT, B0 is READ BINARY, and anything else gets 6D00,
    // instruction not supported.
    ResponseApdu transmitOnce(const CommandApdu& command) override {
        if (command.ins == 0xA4) {
            // P1 of 02 selects an elementary file by its identifier. Other forms of SELECT succeed
            // without a look at their data and leave the current file as it was.
            if (command.p1 != 0x02) {
                return ResponseApdu{0x90, 0x00, {}};
            }
            const auto file = files.find(Bytes(command.data.begin(), command.data.end()));
            // A missing file gives 6A82, file not found, and the file selected before stays
            // current.
            if (file == files.end()) {
                return ResponseApdu{0x6A, 0x82, {}};
            }
            current = file->first;
            // The size goes into two bytes, high byte first, so a file of 300 bytes is announced
            // as 01 2C. Files must stay below 65536 bytes for this to hold.
            const auto size = file->second.size();
            return ResponseApdu{0x90, 0x00,
                                tlv("62", {tlv("80", {Bytes{std::uint8_t(size >> 8), std::uint8_t(size)}})})};
        }
        if (command.ins == 0xB0) {
            // Before the first successful SELECT the current identifier is empty, and at() then
            // throws instead of returning data from some other file.
            const Bytes& file = files.at(current);
            // P1 is the high byte of the offset and P2 the low one: 01 and 00 read from byte 256
            // on.
            const std::size_t offset = std::size_t(command.p1) << 8 | command.p2;
            // An expected length of 0 stands for 256. The count is then cut at the end of the
            // file, so the last block may be shorter than asked for. The offset must not lie past
            // the end, since the subtraction is unsigned.
            const std::size_t count =
                std::min<std::size_t>(command.le ? command.le : 256, file.size() - offset);
            return ResponseApdu{0x90, 0x00, Bytes(file.begin() + offset, file.begin() + offset + count)};
        }
        return ResponseApdu{0x6D, 0x00, {}};
    }

private:
    // Identifier of the file that READ BINARY reads from; set by a successful SELECT of an
    // elementary file and kept between commands.
    Bytes current;
};

// A real self-signed certificate, made once on first use. The three certificate files of the card
// share its bytes, so the records can be told apart by directory id, path and source, not by
// content.
const Bytes& certificateDer() {
    static const Bytes der = [] {
        Botan::AutoSeeded_RNG rng;
        const Botan::ECDSA_PrivateKey key(rng, Botan::EC_Group("secp256r1"));
        Botan::X509_Cert_Options options("Object Record Test");
        const auto certificate = Botan::X509::create_self_signed_cert(options, key, "SHA-256", rng);
        const auto encoded = certificate.BER_encode();
        return Bytes(encoded.begin(), encoded.end());
    }();
    return der;
}

// The application directory 3F00 5015 followed by the file identifier. "44 04" gives 3F 00 50 15
// 44 04, which the log shows as 3f0050154404, and FileCard finds the file by the last two bytes.
Bytes path(const std::string& fileId) {
    return cat({hex("3F 00 50 15"), hex(fileId)});
}

// One list of the object directory: the tag and a path element per directory file.
Bytes odList(const std::string& tag, const std::vector<std::string>& fileIds) {
    Bytes all;
    for (const auto& fileId : fileIds) {
        all = cat({all, tlv(tag, {tlv("30", {tlv("04", {path(fileId)})})})});
    }
    return all;
}

// Three parts in a row: empty common attributes, the certificate's id, and under A1 the path of
// the file that holds the certificate itself. The id is what the records are keyed by, so
// duplicates are made by repeating it.
Bytes certificateEntry(const std::string& id, const std::string& fileId) {
    return tlv("30", {tlv("30", {}), tlv("30", {tlv("04", {hex(id)})}),
                      tlv("A1", {tlv("30", {tlv("30", {tlv("04", {path(fileId)})})})})});
}

// Only the id varies. The last four bytes are the INTEGER 2048, the length of the modulus in bits.
Bytes rsaKeyEntry(const std::string& id) {
    return tlv("30", {hex("30 03 04 01 01"), tlv("30", {tlv("04", {hex(id)}), hex("03 01 00 02 01 01")}),
                      hex("A1 0B 30 09 30 03 04 01 01 02 02 08 00")});
}

// The attributes that carry the auth id come in from outside, so that the entry can be built with
// an id or, from an empty SEQUENCE, without one.
Bytes pinEntry(const Bytes& authenticationAttributes) {
    return tlv("30", {hex("30 00"), authenticationAttributes,
                      tlv("A1", {hex("30 0D 03 02 06 40 0A 01 01 02 01 04 02 01 0C")})});
}
const Bytes pinWithAuthId1 = pinEntry(hex("30 03 04 01 01"));
const Bytes pinWithAuthId2 = pinEntry(hex("30 03 04 01 02"));
const Bytes pinWithoutAuthId = pinEntry(hex("30 00"));

// A card with one certificate in each of the three lists (trusted 4404, useful 4405, the card's
// own 4403), a private key directory 4402 and an authentication object directory 4401.
std::shared_ptr<FileCard> card() {
    auto c = std::make_shared<FileCard>();
    c->files[hex("50 32")] = hex("30 0C 02 01 00 0C 01 41 80 01 42 03 01 00");
    // The card's own certificate list, A4, stands before the trusted one, A5, and the useful one,
    // A6. The expected reading order is different, which shows that it does not come from the
    // order in this file.
    c->files[hex("50 31")] = cat({odList("A0", {"44 02"}), odList("A4", {"44 03"}), odList("A5", {"44 04"}),
                                  odList("A6", {"44 05"}), odList("A8", {"44 01"})});
    // The ids run against the file numbers, 45, 47 and 46 for 4403, 4404 and 4405, so that an
    // exchange of lists shows up in the records.
    c->files[hex("44 03")] = certificateEntry("45", "43 01");
    c->files[hex("44 04")] = certificateEntry("47", "43 02");
    c->files[hex("44 05")] = certificateEntry("46", "43 03");
    c->files[hex("43 01")] = certificateDer();
    c->files[hex("43 02")] = certificateDer();
    c->files[hex("43 03")] = certificateDer();
    c->files[hex("44 02")] = rsaKeyEntry("45");
    c->files[hex("44 01")] = pinWithAuthId1;
    return c;
}

// Keeps the log lines that start with "Reading" and drops everything else. The 7 is the length of
// "[INFO] ", which is cut off. The search goes on from the end of the line, and a last line
// without a newline ends the loop, because find from npos finds nothing.
std::string infoLines(const std::string& log) {
    std::string lines;
    std::size_t pos = 0;
    while ((pos = log.find("[INFO] Reading ", pos)) != std::string::npos) {
        const auto end = log.find('\n', pos);
        lines += log.substr(pos + 7, end - pos - 7) + "\n";
        pos = end;
    }
    return lines;
}

TEST(ObjectRecords, ReadingOrderAndSources) {
    auto c = card();
    SelectState state;
    CardObjectRecords records;
    // The records are assigned inside the lambda because captureStderr hands back the log and not
    // the lambda's result.
    const std::string log = captureStderr([&] { records = readCardObjectRecords(c, state); });
    // Trusted certificates come first, then useful ones, then the card's own, and each certificate
    // file is read right after the directory that names it.
    EXPECT_EQ(infoLines(log), "Reading CIAInfo\n"
                              "Reading OD\n"
                              "Reading certificates\n"
                              "Reading CD 3f0050154404\n"
                              "Reading cert 3f0050154302\n"
                              "Reading CD 3f0050154405\n"
                              "Reading cert 3f0050154303\n"
                              "Reading CD 3f0050154403\n"
                              "Reading cert 3f0050154301\n"
                              "Reading private keys\n"
                              "Reading private key 3f0050154402\n"
                              "Reading AODs\n"
                              "Reading auth obj file 3f0050154401\n");
    // An assertion, so the lookups by id below run only when there are three records.
    ASSERT_EQ(records.certificates.size(), 3u);
    EXPECT_EQ(records.certificates.at(hex("45")).category, CERTIFICATE_SOURCE_CERTIFICATES);
    EXPECT_EQ(records.certificates.at(hex("47")).category, CERTIFICATE_SOURCE_TRUSTED);
    EXPECT_EQ(records.certificates.at(hex("46")).category, CERTIFICATE_SOURCE_USEFUL);
    EXPECT_EQ(records.certificates.at(hex("47")).path, path("43 02"));
    EXPECT_EQ(records.privateKeys.size(), 1u);
    EXPECT_EQ(records.authObjects.count(hex("01")), 1u);
}

// One way to spoil the card and the text it must lead to. The lambdas in the table capture
// nothing, which lets them convert to the plain function pointer.
struct Fault {
    const char* name;
    void (*apply)(FileCard&);
    const char* error;
};

const Fault faults[] = {
    {"certificate id twice in one directory",
     [](FileCard& c) {
         // The second entry points to another existing file, so the repeated id is the sole fault
         // and no failed SELECT can come first.
         c.files[hex("44 03")] = cat({certificateEntry("45", "43 01"), certificateEntry("45", "43 03")});
     },
     "Certificate id already found"},
    {"certificate id in the trusted and the card's own list",
     [](FileCard& c) { c.files[hex("44 04")] = certificateEntry("45", "43 02"); },
     "Certificate id already found"},
    {"certificate id in the useful and the trusted list",
     [](FileCard& c) { c.files[hex("44 05")] = certificateEntry("47", "43 03"); },
     "Certificate id already found"},
    {"private key id twice",
     [](FileCard& c) {
         c.files[hex("44 02")] = cat({rsaKeyEntry("45"), rsaKeyEntry("45")});
     },
     "Private key id already found"},
    {"private key id in two directories",
     [](FileCard& c) {
         // Appends a second private key list to the object directory, with the old content kept in
         // front. The clash is then between two directory files, not within one.
         c.files[hex("50 31")] = cat({c.files[hex("50 31")], odList("A0", {"44 06"})});
         c.files[hex("44 06")] = rsaKeyEntry("45");
     },
     "Private key id already found"},
    {"password without auth id",
     [](FileCard& c) {
         // The good PIN stands first, so the error has to come from the second entry while the
         // first was accepted.
         c.files[hex("44 01")] = cat({pinWithAuthId1, pinWithoutAuthId});
     },
     "Password object has no auth id!"},
    {"auth id twice",
     [](FileCard& c) {
         // Another PIN lies between the two equal ones, so a check against the previous entry
         // alone would miss the duplicate.
         c.files[hex("44 01")] = cat({pinWithAuthId1, pinWithAuthId2, pinWithAuthId1});
     },
     "Password auth id already found"},
};

TEST(ObjectRecords, DuplicatesAndPasswordsWithoutAuthIdEndTheReading) {
    for (const auto& fault : faults) {
        SCOPED_TRACE(fault.name);
        auto c = card();
        fault.apply(*c);
        SelectState state;
        // Stays in place when nothing is thrown; the expectations below then fail and print it.
        std::string error = "no exception";
        // The exception is caught within the captured block and its text carried out, so the
        // checks run after stderr is back to normal.
        captureStderr([&] {
            try {
                readCardObjectRecords(c, state);
            } catch (const InternalException& e) {
                error = e.what();
            }
        });
        EXPECT_NE(error.find(fault.error), std::string::npos) << error;
        // The prefix ties the error to the object store, so an exception with similar words from
        // another part would not pass.
        EXPECT_NE(error.find("objectstore:"), std::string::npos) << error;
    }
}

} // namespace objectrecords_test
