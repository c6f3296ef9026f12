/*
 * Runs the card module's functions against a simulated card and checks statuses, returned buffers
 * and the exact commands sent. The Acquire fixture fills a FileCard with directories, PIN objects
 * and certificates and routes the fake transport to it; CardAcquireContext then reads that card
 * and fills the function table in CARD_DATA, through which most tests call. Card content must be
 * set before acquiring, since containers and the card identifier are built there. Host memory
 * comes from counting callbacks, and TearDown compares allocations with frees, so each test has to
 * release the buffers it receives.
 */
#include "CardContext.h"
#include "CardModuleContext.h"
#include "ContainerFunctions.h"
#include "ExceptionFrame.h"
#include "FakeWinScard.h"
#include "FileCard.h"
#include "KeyAgreement.h"
#include "PinAuthentication.h"
#include "Signing.h"
#include "TestCertificates.h"
#include "VirtualFiles.h"
#include "common/TextUtils.h"
#include "platform/WinError.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fmt/format.h>
#include <fstream>
#include <functional>
#include <iterator>
#include <new>
#include <stdexcept>
#include <string_view>
#include <system_error>

#include <unistd.h>

namespace {

// Host allocation callbacks that count and can fail on demand.
int allocations = 0;
// Counts blocks given back, leaving out null pointers. TearDown expects it to match the number of
// successful allocations.
int frees = 0;
// Zero-based number of the allocation that returns null. The counter starts at 0 and grows, so -1
// never matches. Setting it to the current value of allocations makes the next request fail.
int failAllocationAt = -1;

// The counter rises for a refused request too, so a single index fails a single call and later
// ones succeed again. TearDown takes that refused request out of its balance.
LPVOID CountingAlloc(SIZE_T size) {
    if (allocations++ == failAllocationAt) {
        return nullptr;
    }
    return std::malloc(size);
}
// Reallocation isn't counted, because resizing a block leaves the number of blocks unchanged. A
// call with a null pointer would create a block that the balance doesn't know of.
LPVOID CountingReAlloc(LPVOID p, SIZE_T size) {
    return std::realloc(p, size);
}
void CountingFree(LPVOID p) {
    if (p != nullptr) {
        ++frees;
    }
    std::free(p);
}

// The ATR that the fixture presents. ArgumentChecks shows that it is still recognised with one
// more byte at its end, while a different ATR gives SCARD_E_UNKNOWN_CARD.
const Bytes kMultiApp42Atr = Hex("3b7f9600008031b865b08504021b1200f6829000");

// Builds the token information as a DER SEQUENCE. Tests vary two of its fields: the serial number
// becomes the card identifier, and the label decides whether the card is handled as an identity
// card with three containers or as an ordinary one with two.
Bytes Tokeninfo(const Bytes& serial, const std::string& label) {
    return Tlv(0x30, Concat({Tlv(0x02, Hex("00")), Tlv(0x04, serial), Tlv(0x0C, Hex("56454C")),
                             Tlv(0x80, Bytes(label.begin(), label.end()))}));
}

// Builds one PIN object whose two length limits are DER integers inside nested sequences. Each
// limit is a single byte; a value above 127 would read as negative in DER.
Bytes PinObjectEntry(BYTE least, BYTE stored) {
    const Bytes attributes = Concat({Tlv(0x03, Hex("06 40")), Tlv(0x0A, Hex("01")), Tlv(0x02, Bytes{least}),
                                     Tlv(0x02, Bytes{stored}), Tlv(0x80, Hex("11"))});
    return Tlv(0x30, Concat({Tlv(0x30, Tlv(0x0C, Hex("50"))), Tlv(0x30, Tlv(0x04, Hex("01"))),
                             Tlv(0xA1, Tlv(0x30, attributes))}));
}

// The GET DATA answer with the PIN's length limits at their places.
Bytes PinProperties(BYTE least, BYTE greatest) {
    // 15 bytes are just enough for the last index used, 14. The greatest length stands before the
    // least, at 11 and 14, and the status word follows the data.
    Bytes data(15, 0);
    data[11] = greatest;
    data[14] = least;
    return Concat({data, Hex("90 00")});
}

// Picks the recorded commands with the given instruction byte, the second of the header, in the
// order sent. It returns copies taken at the moment of the call. Tests that look at element 0
// clear the record first, or they would see a command from acquiring the card.
std::vector<Bytes> CommandsWithIns(BYTE ins) {
    std::vector<Bytes> found;
    for (const Bytes& c : Fake().commands) {
        if (c.size() > 1 && c[1] == ins) {
            found.push_back(c);
        }
    }
    return found;
}

// Builds one certificate directory entry. The part the tests vary is the file path, placed in an
// OCTET STRING under the context tag A1, which leads the module to the certificate file.
Bytes CertificateDirectoryEntry(const Bytes& path) {
    return Tlv(0x30, Concat({Tlv(0x30, Tlv(0x0C, Hex("43"))), Tlv(0x30, Tlv(0x04, Hex("45"))),
                             Tlv(0xA1, Tlv(0x30, Tlv(0x30, Tlv(0x04, path))))}));
}

// Each byte equals its index, so a result in reversed order can't be mistaken for the input, as it
// could with a block of equal bytes.
Bytes Counting256() {
    Bytes b(256);
    for (std::size_t i = 0; i < b.size(); ++i) {
        b[i] = static_cast<BYTE>(i);
    }
    return b;
}

// Holds one simulated card and one host CARD_DATA. SetUp prepares an ordinary card with two RSA
// certificates but doesn't acquire it, so a test can change the token, certificates or arguments
// first. The members outlive the test body, which matters because data points into atr and name
// and the fake transport calls card through this.
class Acquire : public testing::Test {
protected:
    void SetUp() override {
        ResetFake();
        allocations = frees = 0;
        failAllocationAt = -1;
        card.directories.insert(Hex("3F00 5015"));
        // The object directory leads to the other files: the A8 entry points to 4401 with the PIN
        // objects, the A4 entry to 4402 with the certificate entries. Both have to name the paths
        // that are filled below and in SetCertificates.
        card.files[Hex("3F00 5031")] = Concat({Tlv(0xA8, Tlv(0x30, Tlv(0x04, Hex("3F00 5015 4401")))),
                                               Tlv(0xA4, Tlv(0x30, Tlv(0x04, Hex("3F00 5015 4402"))))});
        // Both PIN objects allow 4 to 12 digits. The identity card test replaces this file to show
        // that a higher limit of 16 doesn't admit a longer PIN.
        card.files[Hex("3F00 5015 4401")] = Concat({PinObjectEntry(4, 12), PinObjectEntry(4, 12)});
        card.directories.insert(Hex("3F00 5016"));
        SetCertificates({MakeCertificate("rsa2048", "auth"), MakeCertificate("rsa2048", "sign")});
        SetToken(Hex("01 02 03 04"), "ORGANISAATIOKORTTI");
        Fake().respond = [this](const Bytes& c) { return card.Respond(c); };
        atr = kMultiApp42Atr;
        data.dwVersion = 7;
        data.pbAtr = atr.data();
        data.cbAtr = static_cast<DWORD>(atr.size());
        data.pwszCardName = name;
        data.pfnCspAlloc = CountingAlloc;
        data.pfnCspReAlloc = CountingReAlloc;
        data.pfnCspFree = CountingFree;
        // Any nonzero handles will do, as the transport is faked. Zero isn't possible:
        // ArgumentChecks gets SCARD_E_INVALID_HANDLE for a null hScard.
        data.hSCardCtx = 1;
        data.hScard = 2;
    }
    // Deletes the context before counting, so that blocks held by it are back. It runs also after
    // tests whose acquisition failed or that deleted the context themselves, so CardDeleteContext
    // has to accept such data.
    void TearDown() override {
        CardDeleteContext(&data);
        // One request is taken off if the refused index was reached. With failAllocationAt = 0 and
        // one request, 1 - 1 = 0 frees are expected; with an index that was never reached, nothing
        // is taken off.
        EXPECT_EQ(allocations - (failAllocationAt >= 0 && failAllocationAt < allocations ? 1 : 0), frees);
    }
    // Writes the certificates to 4331, 4332 and so on, and a new directory that lists them in the
    // given order: authentication, signature, then the second signature. The position decides the
    // container index. At most nine fit, since a tenth would give the path an odd number of hex
    // digits. The list is kept in certs for comparison.
    void SetCertificates(const std::vector<Bytes>& certificates) {
        certs = certificates;
        Bytes cdf;
        for (std::size_t i = 0; i < certificates.size(); ++i) {
            const Bytes path = Hex(fmt::format("3F00 5015 433{}", i + 1));
            cdf = Concat({cdf, CertificateDirectoryEntry(path)});
            card.files[path] = certificates[i];
        }
        card.files[Hex("3F00 5015 4402")] = cdf;
    }
    // Replaces the token file. An already acquired context keeps its identifier and containers, so
    // this has to come before CardAcquireContext.
    void SetToken(const Bytes& serial, const std::string& label) {
        card.files[Hex("3F00 5032")] = Tokeninfo(serial, label);
    }
    // Valid only after a successful CardAcquireContext, because a failed one leaves
    // pvVendorSpecific null.
    CardModuleContext& Context() { return *static_cast<CardModuleContext*>(data.pvVendorSpecific); }
    // Computes the container name independently of the module: the SHA-1 of the text, laid out as
    // a GUID. The first three groups are in reversed byte order. The version digit 5 takes the
    // place of the high half of h[7], so 0xAB there gives 5B, and the constant 80 stands where
    // h[8] would be, which is why that byte isn't used.
    std::string ExpectedGuid(const std::string& name) {
        const Bytes h = Sha1(Bytes(name.begin(), name.end()));
        return fmt::format("{{{:02X}{:02X}{:02X}{:02X}-{:02X}{:02X}-5{:X}{:02X}-80{:02X}-{:02X}{:02X}{:02X}{:"
                           "02X}{:02X}{:02X}}}",
                           h[3], h[2], h[1], h[0], h[5], h[4], h[7] & 0x0F, h[6], h[9], h[10], h[11], h[12],
                           h[13], h[14], h[15]);
    }

    FileCard card;
    std::vector<Bytes> certs;
    Bytes atr;
    WCHAR name[5] = u"card";
    // Zeroed, so the vendor pointer and the function table start as null. The tests of failed
    // acquisitions rely on that when they expect null pointers afterwards.
    CARD_DATA data{};
};

TEST_F(Acquire, OrdinaryRsaCard) {
    ASSERT_EQ(CardAcquireContext(&data, 0), SCARD_S_SUCCESS);
    CardModuleContext& context = Context();
    EXPECT_FALSE(context.isIdentityCard);
    // A serial number shorter than 16 bytes is filled up with zeros at its end. The container
    // names are derived from this filled identifier in hex: 8 digits of the serial and 24 zeros.
    EXPECT_EQ(Bytes(context.cardId.begin(), context.cardId.end()), Concat({Hex("01020304"), Bytes(12, 0)}));
    ASSERT_EQ(context.containers.size(), 2u);
    const std::string stem = "01020304" + std::string(24, '0');
    EXPECT_EQ(WideToUtf8(context.containers[0].wszGuid), ExpectedGuid(stem + "_AUTH"));
    EXPECT_EQ(WideToUtf8(context.containers[1].wszGuid), ExpectedGuid(stem + "_SIGN"));
    // Container 0 is marked valid and default (1 + 2 = 3) and has just a key exchange size.
    // Container 1 is valid but not default and has just a signature size, so the size field tells
    // the purpose of the key.
    EXPECT_EQ(context.containers[0].bFlags, 3);
    EXPECT_EQ(context.containers[0].wKeyExchangeKeySizeBits, 2048);
    EXPECT_EQ(context.containers[0].wSigKeySizeBits, 0);
    EXPECT_EQ(context.containers[1].bFlags, 1);
    EXPECT_EQ(context.containers[1].wSigKeySizeBits, 2048);
    EXPECT_EQ(Bytes(context.authCertificate->pbCertEncoded,
                    context.authCertificate->pbCertEncoded + context.authCertificate->cbCertEncoded),
              certs[0]);
    // The table hands out the framed functions.
    EXPECT_EQ(data.pfnCardDeleteContext, FRAMED(CardDeleteContext));
    // The plain deauthentication entry stays null while the Ex variant is offered. The agreement
    // entry is null because this card has no EC key; the KeyAgreement test finds it set.
    EXPECT_EQ(data.pfnCardDeauthenticate, nullptr);
    EXPECT_NE(data.pfnCardDeauthenticateEx, nullptr);
    EXPECT_EQ(data.pfnCardConstructDHAgreement, nullptr);
}

TEST_F(Acquire, IdentityCardWithEcKeys) {
    SetCertificates(
        {MakeCertificate("p256", "auth"), MakeCertificate("p384", "sign"), MakeCertificate("rsa2048", "s2")});
    // The label makes this an identity card, and a serial of 17 bytes is one too long for the
    // 16-byte identifier. The first 16 bytes of its SHA-256 are used in that case.
    SetToken(Bytes(17, 0x42), "HENKILOKORTTI");
    ASSERT_EQ(CardAcquireContext(&data, 0), SCARD_S_SUCCESS);
    CardModuleContext& context = Context();
    EXPECT_TRUE(context.isIdentityCard);
    const Bytes digest = Sha256(Bytes(17, 0x42));
    EXPECT_EQ(Bytes(context.cardId.begin(), context.cardId.end()),
              Bytes(digest.begin(), digest.begin() + 16));
    ASSERT_EQ(context.containers.size(), 3u);
    // Key sizes are taken from each certificate on its own, so curves and RSA can be mixed on one
    // card. The third container has its own name suffix, which keeps its GUID apart from that of
    // the second.
    EXPECT_EQ(context.containers[0].wKeyExchangeKeySizeBits, 256);
    EXPECT_EQ(context.containers[1].wSigKeySizeBits, 384);
    EXPECT_EQ(context.containers[2].wSigKeySizeBits, 2048);
    EXPECT_EQ(WideToUtf8(context.containers[2].wszGuid),
              ExpectedGuid(BytesToHex(context.cardId.data(), 16) + "_SIGN_SEC"));
}

// The mixed-case label isn't recognised, so the card counts as ordinary and gets two containers.
// The serial has exactly 16 bytes, the longest length taken over without hashing.
TEST_F(Acquire, LabelsAreCaseSensitive) {
    SetToken(Bytes(16, 0x07), "Henkilokortti");
    ASSERT_EQ(CardAcquireContext(&data, 0), SCARD_S_SUCCESS);
    EXPECT_EQ(Context().containers.size(), 2u);
    EXPECT_EQ(Bytes(Context().cardId.begin(), Context().cardId.end()), Bytes(16, 0x07));
}

// The fixture's two certificates are enough for an ordinary card, but this label demands three.
// The failure must leave neither a context nor function pointers behind, as the host could
// otherwise call into a half-built module.
TEST_F(Acquire, IdentityCardWithoutThirdCertificate) {
    SetToken(Hex("01"), "IDENTITY CARD");
    EXPECT_EQ(CardAcquireContext(&data, 0), SCARD_E_FILE_NOT_FOUND);
    EXPECT_EQ(data.pvVendorSpecific, nullptr);
    EXPECT_EQ(data.pfnCardDeleteContext, nullptr);
}

TEST_F(Acquire, ArgumentChecks) {
    struct Case {
        DWORD version;
        DWORD flags;
        DWORD result;
        DWORD versionAfter;
    };
    // A newer host version is lowered to 7 and accepted. Version 6 is refused and left as it is,
    // while 0 is refused but changed to 1. Flags must be 0 even with a fitting version.
    const Case versions[] = {{0, 0, ERROR_REVISION_MISMATCH, 1},
                             {6, 0, ERROR_REVISION_MISMATCH, 6},
                             {8, 0, SCARD_S_SUCCESS, 7},
                             {7, 1, SCARD_E_INVALID_PARAMETER, 7}};
    for (const Case& c : versions) {
        // The row with version 8 succeeds and allocates a context. Deleting before each pass
        // prevents the next acquisition from overwriting the pointer to it.
        CardDeleteContext(&data);
        data.dwVersion = c.version;
        EXPECT_EQ(CardAcquireContext(&data, c.flags), c.result) << c.version;
        EXPECT_EQ(data.dwVersion, c.versionAfter);
    }
    CardDeleteContext(&data);
    // Empties the record so that the check after these calls shows that wrong arguments are
    // refused before the first command to the card.
    Fake().commands.clear();
    EXPECT_EQ(CardAcquireContext(nullptr, 0), SCARD_E_INVALID_PARAMETER);

    // Each call gets a fresh copy with a single wrong field, so the status can be put down to that
    // field, and data stays fit for use.
    CARD_DATA copy = data;
    copy.cbAtr = 0xFFFFFFFF;
    EXPECT_EQ(CardAcquireContext(&copy, 0), SCARD_E_INVALID_PARAMETER);
    copy = data;
    copy.pwszCardName = nullptr;
    EXPECT_EQ(CardAcquireContext(&copy, 0), SCARD_E_INVALID_PARAMETER);
    copy = data;
    const Bytes unknown = Hex("3B 02 14 50");
    copy.pbAtr = const_cast<BYTE*>(unknown.data());
    copy.cbAtr = 4;
    EXPECT_EQ(CardAcquireContext(&copy, 0), SCARD_E_UNKNOWN_CARD);
    copy = data;
    copy.pfnCspFree = nullptr;
    EXPECT_EQ(CardAcquireContext(&copy, 0), SCARD_E_INVALID_PARAMETER);
    copy = data;
    copy.hScard = 0;
    EXPECT_EQ(CardAcquireContext(&copy, 0), SCARD_E_INVALID_HANDLE);
    EXPECT_TRUE(Fake().commands.empty());

    const Bytes longer = Concat({kMultiApp42Atr, Hex("77")});
    copy = data;
    copy.pbAtr = const_cast<BYTE*>(longer.data());
    copy.cbAtr = static_cast<DWORD>(longer.size());
    EXPECT_EQ(CardAcquireContext(&copy, 0), SCARD_S_SUCCESS);
    // The copy owns a context of its own that TearDown doesn't know of. Without this call its
    // blocks would be missing from the count of frees.
    CardDeleteContext(&copy);
}

// Refuses the very first host allocation. Entries of the function table are checked along with the
// vendor pointer, since both have to be unset after a failure.
TEST_F(Acquire, FailingAllocationLeavesNothing) {
    failAllocationAt = 0;
    EXPECT_EQ(CardAcquireContext(&data, 0), ERROR_NOT_ENOUGH_MEMORY);
    EXPECT_EQ(data.pvVendorSpecific, nullptr);
    EXPECT_EQ(data.pfnCardDeleteContext, nullptr);
    EXPECT_EQ(data.pfnCardCreateContainerEx, nullptr);
}

TEST_F(Acquire, CardFailures) {
    card.files.erase(Hex("3F00 5032"));
    EXPECT_EQ(CardAcquireContext(&data, 0), SCARD_E_UNEXPECTED);
    SetToken(Hex("01"), "X");
    // A well-formed DER SEQUENCE that holds a number and no certificate. The file is found and
    // read, so the failure comes from decoding, which is reported as ERROR_NOT_ENOUGH_MEMORY.
    card.files[Hex("3F00 5015 4332")] = Hex("30 03 02 01 00");
    EXPECT_EQ(CardAcquireContext(&data, 0), ERROR_NOT_ENOUGH_MEMORY);
    EXPECT_EQ(data.pvVendorSpecific, nullptr);
}

TEST_F(Acquire, PairingAlreadyRunning) {
    // Takes the flag as a running pairing would; a result of true would mean that someone held it
    // already. Acquiring has to succeed all the same and log just a warning.
    ASSERT_FALSE(RegisterCardRunning.test_and_set());
    testing::internal::CaptureStdout();
    EXPECT_EQ(CardAcquireContext(&data, 0), SCARD_S_SUCCESS);
    RegisterCardRunning.clear();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(
        out.find("[WARNING] Another registercard action is already running. Do not attempt to pair card."),
        std::string::npos);
    // Taking the flag again proves that it is free. It is cleared once more because it outlives
    // this test, and a set flag would suppress pairing in the tests after it.
    EXPECT_FALSE(RegisterCardRunning.test_and_set());
    RegisterCardRunning.clear();
}

TEST_F(Acquire, DeleteAndCapabilities) {
    // Nothing has been acquired here: deletion still succeeds, and the capabilities can be asked
    // for without a context.
    EXPECT_EQ(CardDeleteContext(&data), SCARD_S_SUCCESS);
    EXPECT_EQ(CardDeleteContext(nullptr), SCARD_E_INVALID_PARAMETER);
    // The two booleans start with the opposite of the expected values, so the checks can't pass
    // unless the function writes both of them.
    CARD_CAPABILITIES caps{1, FALSE, TRUE};
    EXPECT_EQ(CardQueryCapabilities(&data, &caps), SCARD_S_SUCCESS);
    EXPECT_EQ(caps.fCertificateCompression, TRUE);
    EXPECT_EQ(caps.fKeyGen, FALSE);
    caps.dwVersion = 2;
    EXPECT_EQ(CardQueryCapabilities(&data, &caps), ERROR_REVISION_MISMATCH);
    EXPECT_EQ(CardQueryCapabilities(&data, nullptr), SCARD_E_INVALID_PARAMETER);
}

// The host reads a file through the function table and frees the buffer.
struct ReadResult {
    DWORD status;
    // Filled only when status is 0.
    Bytes content;
};

// Reads through the function table as a host does. The content is copied before the buffer goes
// back through pfnCspFree, which keeps the allocation balance even. After a failure the buffer
// isn't touched.
ReadResult Read(CARD_DATA& data, const char* directory, const char* file, DWORD flags = 0) {
    PBYTE buffer = nullptr;
    DWORD size = 0;
    const DWORD status = data.pfnCardReadFile(&data, directory, file, flags, &buffer, &size);
    ReadResult result{status, {}};
    if (status == 0) {
        result.content.assign(buffer, buffer + size);
        data.pfnCspFree(buffer);
    }
    return result;
}

// The files are made up by the module from the context and the certificates. File and directory
// names match in either case, and kxc or ksc with an index picks the exchange or signature
// certificate of that container.
TEST_F(Acquire, VirtualFiles) {
    ASSERT_EQ(CardAcquireContext(&data, 0), SCARD_S_SUCCESS);
    EXPECT_EQ(Read(data, nullptr, "cardid").content, Concat({Hex("01020304"), Bytes(12, 0)}));
    EXPECT_EQ(Read(data, nullptr, "cardcf").content, Bytes(6, 0));
    EXPECT_EQ(Read(data, nullptr, "cardapps").content, Hex("6D736370 00000000"));
    EXPECT_EQ(Read(data, "MSCP", "KXC00").content, certs[0]);
    EXPECT_EQ(Read(data, "mscp", "ksc01").content, certs[1]);

    const ReadResult map = Read(data, "mscp", "CMAPFILE");
    // Two records of 86 bytes. Each has 40 UTF-16 units for the GUID (80 bytes), the flags at 80,
    // the signature key size at 82 and the exchange key size at 84, low byte first. Container 1
    // starts at 86, so its signature size is at 168 and 169.
    ASSERT_EQ(map.content.size(), 172u);
    EXPECT_EQ(map.content[80], 3);
    EXPECT_EQ(map.content[84] | (map.content[85] << 8), 2048);
    EXPECT_EQ(map.content[86 + 80], 1);
    EXPECT_EQ(map.content[86 + 82] | (map.content[86 + 83] << 8), 2048);

    // Four different refusals: a container that doesn't exist, a known directory without this
    // file, an empty directory name, which isn't the same as a null one for the root, and flags or
    // file name out of range.
    EXPECT_EQ(Read(data, "mscp", "ksc02").status, SCARD_E_FILE_NOT_FOUND);
    EXPECT_EQ(Read(data, "mscp", "msroots").status, SCARD_E_UNEXPECTED);
    EXPECT_EQ(Read(data, "", "cardid").status, SCARD_E_DIR_NOT_FOUND);
    EXPECT_EQ(Read(data, nullptr, "cardid", 1).status, SCARD_E_INVALID_PARAMETER);
    EXPECT_EQ(Read(data, nullptr, "").status, SCARD_E_INVALID_PARAMETER);

    // The current count is the index of the next request, so the buffer for the file content is
    // the one refused.
    failAllocationAt = allocations;
    EXPECT_EQ(Read(data, nullptr, "cardid").status, ERROR_NOT_ENOUGH_MEMORY);
}

TEST_F(Acquire, EnumFilesAndFileInfo) {
    ASSERT_EQ(CardAcquireContext(&data, 0), SCARD_S_SUCCESS);
    // Returns the names as one string with its zero bytes, or the status as text, so that both
    // outcomes compare with a single check. The list is freed only on success.
    auto list = [&](const char* directory) {
        char* names = nullptr;
        DWORD size = 0;
        const DWORD status = data.pfnCardEnumFiles(&data, directory, &names, &size, 0);
        std::string text = status == 0 ? std::string(names, size) : fmt::format("status {:x}", status);
        if (status == 0) {
            data.pfnCspFree(names);
        }
        return text;
    };
    // The length is given because construction from a plain literal would stop at the first zero
    // byte. It covers the names, a zero after each and one more at the end: 8+1+6+1+6+1+1 = 24.
    EXPECT_EQ(list(nullptr), std::string("cardapps\0cardcf\0cardid\0\0", 24));
    EXPECT_EQ(list("mscp"), std::string("cmapfile\0kxc00\0ksc01\0\0", 22));
    // A directory name may have up to eight characters: eight give 'directory not found', nine are
    // refused as an invalid parameter.
    EXPECT_EQ(list("abcdefgh"), "status 80100023");
    EXPECT_EQ(list("abcdefghi"), "status 80100004");

    struct Case {
        const char* directory;
        const char* file;
        DWORD status;
        DWORD size;
        DWORD access;
    };
    const Case cases[] = {
        {"mscp", "kxc00", 0, static_cast<DWORD>(certs[0].size()), 1},
        {nullptr, "cardid", 0, 16, 3},
        {"mscp", "cmapfile", 0, 172, 1},
        {nullptr, "kxc00", SCARD_E_FILE_NOT_FOUND, 0, 1},
        {"mscp", "ksc02", SCARD_E_FILE_NOT_FOUND, 0, 1},
    };
    for (const Case& c : cases) {
        // Version 0 is accepted and replaced by 7, also where the file isn't found. Such a call
        // reports size 0 and access 1, so callers have to go by the status.
        CARD_FILE_INFO info{0, 0, 0};
        EXPECT_EQ(data.pfnCardGetFileInfo(&data, c.directory, c.file, &info), c.status) << c.file;
        EXPECT_EQ(info.dwVersion, 7u);
        EXPECT_EQ(info.cbFileSize, c.size) << c.file;
        EXPECT_EQ(info.AccessCondition, c.access) << c.file;
    }
    CARD_FILE_INFO v2{2, 0, 0};
    EXPECT_EQ(data.pfnCardGetFileInfo(&data, nullptr, "cardid", &v2), ERROR_REVISION_MISMATCH);

    CARD_FREE_SPACE_INFO space{};
    EXPECT_EQ(data.pfnCardQueryFreeSpace(&data, 0, &space), SCARD_S_SUCCESS);
    EXPECT_EQ(space.dwMaxKeyContainers, 2u);
}

TEST_F(Acquire, Properties) {
    ASSERT_EQ(CardAcquireContext(&data, 0), SCARD_S_SUCCESS);
    // Returns the status with the bytes written. After a failure there is a single byte instead, 1
    // if the length kept its preset value, which lets a test check that an unsuccessful call
    // doesn't report a length.
    auto get = [&](const char16_t* name, DWORD flags, DWORD capacity = 64) {
        Bytes buffer(capacity, 0xEE);
        DWORD length = 0xABCD;
        const DWORD status = data.pfnCardGetProperty(&data, name, buffer.data(), capacity, &length, flags);
        if (status == 0) {
            buffer.resize(length);
        }
        return std::make_pair(status, status == 0 ? buffer : Bytes{static_cast<BYTE>(length == 0xABCD)});
    };
    // A bit set over PIN numbers, low byte first: 1E has bits 1 to 4 set, the numbers that PIN
    // Information accepts further down, while 5 is refused.
    EXPECT_EQ(get(u"PIN List", 0).second, Hex("1E FF FF FF"));
    EXPECT_EQ(get(u"free space", 0).first, SCARD_E_INVALID_PARAMETER);
    EXPECT_EQ(get(u"Free Space", 0).second, Hex("01000000 00000000 00000000 00000000"));
    EXPECT_EQ(get(u"Capabilities", 0).second, Hex("01000000 01000000 00000000"));
    // For this property the flags carry the key specification. 0 and 9 are refused; 2, the
    // signature key, gives 2048 bits as 00 08 00 00 for three of the sizes and an increment of 0.
    EXPECT_EQ(get(u"Key Sizes", 0).first, SCARD_E_INVALID_PARAMETER);
    EXPECT_EQ(get(u"Key Sizes", 9).first, SCARD_E_INVALID_PARAMETER);
    EXPECT_EQ(get(u"Key Sizes", 2).second, Hex("01000000 00080000 00080000 00080000 00000000"));
    EXPECT_EQ(get(u"PIN Information", 5).first, SCARD_E_INVALID_PARAMETER);
    const Bytes pin2 = get(u"PIN Information", 2).second;
    ASSERT_EQ(pin2.size(), 36u);
    EXPECT_EQ(pin2[8], 4);  // AdministratorPin
    EXPECT_EQ(pin2[24], 3); // PinCacheAlwaysPrompt
    EXPECT_EQ(get(u"Card Identifier", 0).second, Concat({Hex("01020304"), Bytes(12, 0)}));
    // One byte short of the 16-byte identifier. The second value 1 shows that the length was left
    // alone, so a host doesn't learn the needed size from this call.
    EXPECT_EQ(get(u"Card Identifier", 0, 15), std::make_pair(SCARD_E_INSUFFICIENT_BUFFER, Bytes{1}));
    // 34 bytes are 17 UTF-16 units, and the last two are zero: one ends the string, the other ends
    // the list. For the signature key the algorithm list is empty and has just the closing unit.
    const Bytes chaining = get(u"Chaining Modes", 1).second;
    EXPECT_EQ(chaining.size(), 34u);
    EXPECT_EQ(Bytes(chaining.end() - 4, chaining.end()), Bytes(4, 0));
    EXPECT_EQ(get(u"Algorithms", 2).second, Bytes(2, 0));
    EXPECT_EQ(get(u"Card Serial Number", 0).first, SCARD_E_UNSUPPORTED_FEATURE);
    EXPECT_EQ(get(u"Authenticated State", 0).first, SCARD_E_UNSUPPORTED_FEATURE);

    failAllocationAt = allocations;
    EXPECT_EQ(get(u"PIN List", 0).first, ERROR_NOT_ENOUGH_MEMORY);

    EXPECT_EQ(data.pfnCardSetProperty(&data, u"PIN Context String", nullptr, 0, 0), SCARD_S_SUCCESS);
    // A null window is accepted at any time. A handle that isn't null must denote a known window;
    // off Windows the environment variable lists them, so the same value fails before and passes
    // after it is set.
    HWND window = nullptr;
    EXPECT_EQ(
        data.pfnCardSetProperty(&data, u"Parent Window", reinterpret_cast<PBYTE>(&window), sizeof(window), 0),
        SCARD_S_SUCCESS);
    window = reinterpret_cast<HWND>(0x4242);
    EXPECT_EQ(
        data.pfnCardSetProperty(&data, u"Parent Window", reinterpret_cast<PBYTE>(&window), sizeof(window), 0),
        SCARD_E_INVALID_PARAMETER);
    ::setenv("VELMORA_MINIDRIVER_WINDOWS", "0x10,0x4242", 1);
    EXPECT_EQ(
        data.pfnCardSetProperty(&data, u"Parent Window", reinterpret_cast<PBYTE>(&window), sizeof(window), 0),
        SCARD_S_SUCCESS);
    ::unsetenv("VELMORA_MINIDRIVER_WINDOWS");
    // Two kinds of refusal: Cache Mode is a known name that can't be set, whereas an unknown name
    // is an invalid parameter.
    DWORD one = 1;
    EXPECT_EQ(data.pfnCardSetProperty(&data, u"Cache Mode", reinterpret_cast<PBYTE>(&one), 4, 0),
              SCARD_E_UNSUPPORTED_FEATURE);
    EXPECT_EQ(data.pfnCardSetProperty(&data, u"Whatever", reinterpret_cast<PBYTE>(&one), 4, 0),
              SCARD_E_INVALID_PARAMETER);
}

TEST_F(Acquire, ContainersOfAnRsaCard) {
    ASSERT_EQ(CardAcquireContext(&data, 0), SCARD_S_SUCCESS);
    CONTAINER_INFO info{};
    ASSERT_EQ(data.pfnCardGetContainerInfo(&data, 0, 0, &info), SCARD_S_SUCCESS);
    EXPECT_EQ(info.cbSigPublicKey, 0u);
    // A public key blob: 8 bytes of header, 12 bytes of RSA key description and 256 bytes of
    // modulus. Offset 4 holds the algorithm, low byte first, 0xA400 for key exchange and 0x2400
    // for signature.
    ASSERT_EQ(info.cbKeyExPublicKey, 8u + 12 + 256);
    EXPECT_EQ(info.pbKeyExPublicKey[4] | (info.pbKeyExPublicKey[5] << 8), 0xA400);
    // The blob belongs to the caller and has to be freed before info is reset, or its pointer
    // would be lost.
    data.pfnCspFree(info.pbKeyExPublicKey);

    info = CONTAINER_INFO{};
    ASSERT_EQ(data.pfnCardGetContainerInfo(&data, 1, 0, &info), SCARD_S_SUCCESS);
    EXPECT_EQ(info.pbSigPublicKey[4] | (info.pbSigPublicKey[5] << 8), 0x2400);
    data.pfnCspFree(info.pbSigPublicKey);

    info = CONTAINER_INFO{};
    EXPECT_EQ(data.pfnCardGetContainerInfo(&data, 2, 0, &info), SCARD_E_NO_KEY_CONTAINER);
    EXPECT_EQ(data.pfnCardGetContainerInfo(&data, 0, 1, nullptr), SCARD_E_INVALID_PARAMETER);
    info.dwVersion = 2;
    EXPECT_EQ(data.pfnCardGetContainerInfo(&data, 0, 0, &info), ERROR_REVISION_MISMATCH);
    EXPECT_EQ(info.dwVersion, 2u);

    // Container 0 answers to PIN 1 and container 1 to PIN 4. A host has to ask for this rather
    // than assume one PIN for both keys.
    DWORD pin = 0;
    DWORD length = 0;
    EXPECT_EQ(data.pfnCardGetContainerProperty(&data, 0, u"PIN Identifier", reinterpret_cast<PBYTE>(&pin), 4,
                                               &length, 0),
              SCARD_S_SUCCESS);
    EXPECT_EQ(pin, 1u);
    EXPECT_EQ(data.pfnCardGetContainerProperty(&data, 1, u"PIN Identifier", reinterpret_cast<PBYTE>(&pin), 4,
                                               &length, 0),
              SCARD_S_SUCCESS);
    EXPECT_EQ(pin, 4u);
    // With no room for the answer the buffer size is what gets reported. With enough room the
    // answer is that no ECDH key belongs to this container.
    EXPECT_EQ(data.pfnCardGetContainerProperty(&data, 0, u"Associated ECDH Key",
                                               reinterpret_cast<PBYTE>(&pin), 0, &length, 0),
              SCARD_E_INSUFFICIENT_BUFFER);
    EXPECT_EQ(data.pfnCardGetContainerProperty(&data, 0, u"Associated ECDH Key",
                                               reinterpret_cast<PBYTE>(&pin), 4, &length, 0),
              SCARD_E_NO_KEY_CONTAINER);
    // Shows the order of the checks: a missing container is reported before an unknown property
    // name, and in the next call a null buffer is reported before the missing container.
    EXPECT_EQ(
        data.pfnCardGetContainerProperty(&data, 3, u"Bogus", reinterpret_cast<PBYTE>(&pin), 4, &length, 0),
        SCARD_E_NO_KEY_CONTAINER);
    EXPECT_EQ(data.pfnCardGetContainerProperty(&data, 3, u"PIN Identifier", nullptr, 4, &length, 0),
              SCARD_E_INVALID_PARAMETER);

    // The structure is copied into a plain byte buffer, but the key inside it is a separate host
    // allocation. It has to be freed through the pointer in the copy.
    Bytes containerInfo(sizeof(CONTAINER_INFO), 0);
    ASSERT_EQ(data.pfnCardGetContainerProperty(&data, 1, u"Container Info", containerInfo.data(),
                                               static_cast<DWORD>(containerInfo.size()), &length, 0),
              SCARD_S_SUCCESS);
    EXPECT_EQ(length, sizeof(CONTAINER_INFO));
    data.pfnCspFree(reinterpret_cast<CONTAINER_INFO*>(containerInfo.data())->pbSigPublicKey);
}

TEST_F(Acquire, ContainersOfAnEcIdentityCard) {
    SetCertificates(
        {MakeCertificate("p384", "auth"), MakeCertificate("p256", "sign"), MakeCertificate("p384", "s2")});
    SetToken(Hex("01"), "HENKILOKORTTI");
    ASSERT_EQ(CardAcquireContext(&data, 0), SCARD_S_SUCCESS);
    CONTAINER_INFO info{};
    ASSERT_EQ(data.pfnCardGetContainerInfo(&data, 0, 0, &info), SCARD_S_SUCCESS);
    // EC blobs have an 8-byte header and two coordinates: 8 + 2 * 48 = 104 for P-384 and 8 + 2 *
    // 32 = 72 for P-256. The magic in the header differs between exchange and signature keys.
    ASSERT_EQ(info.cbKeyExPublicKey, 104u);
    EXPECT_EQ(Bytes(info.pbKeyExPublicKey, info.pbKeyExPublicKey + 8),
              Hex("45434B33 30000000")); // "ECK3", 48
    data.pfnCspFree(info.pbKeyExPublicKey);
    info = CONTAINER_INFO{};
    ASSERT_EQ(data.pfnCardGetContainerInfo(&data, 1, 0, &info), SCARD_S_SUCCESS);
    ASSERT_EQ(info.cbSigPublicKey, 72u);
    EXPECT_EQ(Bytes(info.pbSigPublicKey, info.pbSigPublicKey + 8), Hex("45435331 20000000")); // "ECS1", 32
    data.pfnCspFree(info.pbSigPublicKey);
    info = CONTAINER_INFO{};
    ASSERT_EQ(data.pfnCardGetContainerInfo(&data, 2, 0, &info), SCARD_S_SUCCESS);
    EXPECT_EQ(info.cbSigPublicKey, 104u);
    data.pfnCspFree(info.pbSigPublicKey);
    // On the ordinary card this file isn't found; here the third container brings it into being.
    EXPECT_EQ(Read(data, "mscp", "ksc02").content, certs[2]);

    CARD_KEY_SIZES sizes{1, 0, 0, 0, 0};
    EXPECT_EQ(data.pfnCardQueryKeySizes(&data, AT_ECDHE_P384, 0, &sizes), SCARD_S_SUCCESS);
    EXPECT_EQ(sizes.dwDefaultBitlen, 384u);
    EXPECT_EQ(sizes.dwIncrementalBitlen, 1u);
    // Zeroes the sizes so that the next check can't see values of the call before. The flag is
    // refused, yet the maximum is filled in, and for this card it follows the EC key even under
    // AT_KEYEXCHANGE.
    sizes = {1, 0, 0, 0, 0};
    EXPECT_EQ(data.pfnCardQueryKeySizes(&data, AT_KEYEXCHANGE, 1, &sizes), SCARD_E_INVALID_PARAMETER);
    EXPECT_EQ(sizes.dwMaximumBitlen, 384u);
    EXPECT_EQ(data.pfnCardQueryKeySizes(&data, 9, 0, &sizes), SCARD_E_INVALID_PARAMETER);
}

TEST_F(Acquire, PinAuthenticationOnAnOrdinaryCard) {
    ASSERT_EQ(CardAcquireContext(&data, 0), SCARD_S_SUCCESS);
    // Limits of 4 to 8 digits, so the lengths 3 and 9 below lie just outside and 4 and 8 just
    // inside.
    card.answersByIns[0xCB] = PinProperties(4, 8);
    card.answersByIns[0x20] = Hex("90 00");
    Bytes pin = Hex("31323334 35363738 39");
    DWORD attempts = 77;
    // A PIN of impossible length is turned down without a VERIFY, so it doesn't cost the user one
    // of the card's tries. The number of attempts isn't reported either and keeps its value of 77.
    for (DWORD length : {3u, 9u}) {
        Fake().commands.clear();
        EXPECT_EQ(data.pfnCardAuthenticateEx(&data, 1, 0, pin.data(), length, nullptr, nullptr, &attempts),
                  SCARD_W_WRONG_CHV);
        EXPECT_TRUE(CommandsWithIns(0x20).empty());
    }
    EXPECT_EQ(attempts, 77u);
    for (DWORD length : {4u, 8u}) {
        Fake().commands.clear();
        EXPECT_EQ(data.pfnCardAuthenticateEx(&data, 1, 0, pin.data(), length, nullptr, nullptr, &attempts),
                  SCARD_S_SUCCESS);
        ASSERT_EQ(CommandsWithIns(0x20).size(), 1u);
        // An ordinary card gets the PIN without padding, and the length byte equals the number of
        // digits.
        EXPECT_EQ(CommandsWithIns(0x20)[0], Concat({Hex("00 20 00 11"), Bytes{static_cast<BYTE>(length)},
                                                    Bytes(pin.begin(), pin.begin() + length)}));
    }
    EXPECT_EQ(attempts, 77u);

    // The low digit of 63 C2 is the number of tries left, here 2. 69 84 means blocked and is
    // reported with 0 tries. The pointer for the tries may be null, as the call after that shows.
    card.answersByIns[0x20] = Hex("63 C2");
    EXPECT_EQ(data.pfnCardAuthenticateEx(&data, 2, 0, pin.data(), 4, nullptr, nullptr, &attempts),
              SCARD_W_WRONG_CHV);
    EXPECT_EQ(attempts, 2u);
    card.answersByIns[0x20] = Hex("69 84");
    EXPECT_EQ(data.pfnCardAuthenticateEx(&data, 2, 0, pin.data(), 4, nullptr, nullptr, &attempts),
              SCARD_W_CHV_BLOCKED);
    EXPECT_EQ(attempts, 0u);
    attempts = 5;
    EXPECT_EQ(data.pfnCardAuthenticateEx(&data, 2, 0, pin.data(), 4, nullptr, nullptr, nullptr),
              SCARD_W_CHV_BLOCKED);
    EXPECT_EQ(attempts, 5u);

    // The older entry takes a user name instead of a PIN number and accepts it in this exact
    // spelling alone.
    card.answersByIns[0x20] = Hex("90 00");
    EXPECT_EQ(data.pfnCardAuthenticatePin(&data, const_cast<LPWSTR>(u"user"), pin.data(), 4, nullptr),
              SCARD_S_SUCCESS);
    EXPECT_EQ(data.pfnCardAuthenticatePin(&data, const_cast<LPWSTR>(u"User"), pin.data(), 4, nullptr),
              SCARD_E_INVALID_PARAMETER);
    EXPECT_EQ(data.pfnCardAuthenticateEx(&data, 5, 0, pin.data(), 4, nullptr, nullptr, nullptr),
              SCARD_E_INVALID_PARAMETER);
    // The silent flag is accepted, but it doesn't hide others: together with the session PIN flag
    // the call is unsupported, and an unknown flag is an invalid parameter.
    EXPECT_EQ(data.pfnCardAuthenticateEx(&data, 1, CARD_PIN_SILENT_CONTEXT, pin.data(), 4, nullptr, nullptr,
                                         nullptr),
              SCARD_S_SUCCESS);
    EXPECT_EQ(data.pfnCardAuthenticateEx(&data, 1, CARD_PIN_SILENT_CONTEXT | CARD_AUTHENTICATE_SESSION_PIN,
                                         pin.data(), 4, nullptr, nullptr, nullptr),
              SCARD_E_UNSUPPORTED_FEATURE);
    EXPECT_EQ(data.pfnCardAuthenticateEx(&data, 1, 1, pin.data(), 4, nullptr, nullptr, nullptr),
              SCARD_E_INVALID_PARAMETER);
    EXPECT_EQ(data.pfnCardAuthenticateEx(&data, 1, 0, pin.data(), 0, nullptr, nullptr, nullptr),
              SCARD_W_WRONG_CHV);

    Fake().failTransmitAt = Fake().commands.size();
    EXPECT_EQ(data.pfnCardAuthenticateEx(&data, 1, 0, pin.data(), 4, nullptr, nullptr, nullptr),
              SCARD_E_UNEXPECTED);
}

TEST_F(Acquire, PinAuthenticationOnAnIdentityCard) {
    SetCertificates({MakeCertificate("rsa2048", "auth"), MakeCertificate("rsa2048", "sign"),
                     MakeCertificate("p256", "s2")});
    SetToken(Hex("01"), "HENKILOKORTTI");
    ASSERT_EQ(CardAcquireContext(&data, 0), SCARD_S_SUCCESS);
    Bytes pin = Hex("31323334 35363738 39303132 33");
    card.answersByIns[0x20] = Hex("90 00");
    Fake().commands.clear();
    EXPECT_EQ(data.pfnCardAuthenticateEx(&data, 1, 0, pin.data(), 6, nullptr, nullptr, nullptr),
              SCARD_S_SUCCESS);
    ASSERT_EQ(CommandsWithIns(0x20).size(), 1u);
    // An identity card gets a block of fixed length 12 (0C): six digits followed by six zero
    // bytes. A PIN of 12 digits fills the block and needs no padding.
    EXPECT_EQ(CommandsWithIns(0x20)[0], Concat({Hex("00 20 00 11 0C"), Hex("313233343536"), Bytes(6, 0)}));

    Fake().commands.clear();
    EXPECT_EQ(data.pfnCardAuthenticateEx(&data, 1, 0, pin.data(), 12, nullptr, nullptr, nullptr),
              SCARD_S_SUCCESS);
    EXPECT_EQ(CommandsWithIns(0x20)[0],
              Concat({Hex("00 20 00 11 0C"), Bytes(pin.begin(), pin.begin() + 12)}));

    // A longer PIN does not fit the 12-byte block, even where the card's limits would allow it.
    card.files[Hex("3F00 5015 4401")] = Concat({PinObjectEntry(4, 16), PinObjectEntry(4, 16)});
    Fake().commands.clear();
    EXPECT_EQ(data.pfnCardAuthenticateEx(&data, 1, 0, pin.data(), 13, nullptr, nullptr, nullptr),
              SCARD_W_WRONG_CHV);
    EXPECT_TRUE(CommandsWithIns(0x20).empty());
}

// The PIN block's storage is held when it goes back: it must be all zero by then, on an ordinary
// and an identity card, after a right and a wrong PIN and after a failed card exchange.
std::vector<Bytes> releasedSecrets;
// Takes the place of the normal release, so it also has to free the block. The bytes are copied
// before that, since reading them afterwards would be undefined. It must have the signature of
// SecretStorage::releaseAfterWipe.
void HoldReleasedSecret(void* block, std::size_t size) {
    const auto* bytes = static_cast<const BYTE*>(block);
    releasedSecrets.emplace_back(bytes, bytes + size);
    ::operator delete(block);
}

TEST_F(Acquire, PinBlockStorageIsZeroWhenItGoesBack) {
    struct Case {
        const char* label;
        Bytes verifyAnswer;
        bool failTransmit;
        DWORD status;
    };
    const Case cases[] = {
        {"ORGANISAATIOKORTTI", Hex("90 00"), false, SCARD_S_SUCCESS},
        {"ORGANISAATIOKORTTI", Hex("63 C2"), false, SCARD_W_WRONG_CHV},
        {"ORGANISAATIOKORTTI", Hex("90 00"), true, SCARD_E_UNEXPECTED},
        {"HENKILOKORTTI", Hex("90 00"), false, SCARD_S_SUCCESS},
        {"HENKILOKORTTI", Hex("63 C1"), false, SCARD_W_WRONG_CHV},
    };
    const Bytes pin = Hex("39 38 37 36 35 34");
    // Each pass acquires the card anew, because the label is evaluated there. The card goes back
    // at the end of the pass, before data is filled again.
    for (const Case& c : cases) {
        SetToken(Hex("01"), c.label);
        if (std::string_view(c.label) == "HENKILOKORTTI") {
            SetCertificates({MakeCertificate("rsa2048", "auth"), MakeCertificate("rsa2048", "sign"),
                             MakeCertificate("p256", "s2")});
        }
        ASSERT_EQ(CardAcquireContext(&data, 0), SCARD_S_SUCCESS) << c.label;
        card.answersByIns[0xCB] = PinProperties(4, 8);
        card.answersByIns[0x20] = c.verifyAnswer;
        Fake().commands.clear();
        // The VERIFY is the last command: fail it, after the PIN's directory was selected.
        Fake().respond = [this, &c](const Bytes& command) {
            // Only the VERIFY fails, so the PIN block has already been built when the exception
            // unwinds through the module. That is the path on which a wipe at the end of a
            // function would be skipped.
            if (c.failTransmit && command[1] == 0x20) {
                throw std::system_error(std::make_error_code(std::errc::io_error), "card gone");
            }
            return card.Respond(command);
        };
        // The interface takes a non-const pointer. The constant is kept for the comparison with
        // the command sent.
        Bytes pinCopy = pin;
        releasedSecrets.clear();
        // The hook is set right around the call, so the record holds just the blocks released
        // during it. It is restored before the first ASSERT, which could leave the test early and
        // keep the hook in place for others.
        SecretStorage::releaseAfterWipe = HoldReleasedSecret;
        const DWORD status = data.pfnCardAuthenticateEx(
            &data, 1, 0, pinCopy.data(), static_cast<DWORD>(pinCopy.size()), nullptr, nullptr, nullptr);
        SecretStorage::releaseAfterWipe = [](void* block, std::size_t) { ::operator delete(block); };
        Fake().respond = [this](const Bytes& command) { return card.Respond(command); };
        EXPECT_EQ(status, c.status) << c.label;
        if (!c.failTransmit) {
            ASSERT_EQ(CommandsWithIns(0x20).size(), 1u) << c.label;
            EXPECT_NE(std::search(CommandsWithIns(0x20)[0].begin(), CommandsWithIns(0x20)[0].end(),
                                  pin.begin(), pin.end()),
                      CommandsWithIns(0x20)[0].end())
                << "the PIN block did not reach the card";
        }
        // Without this check the loop would pass with nothing recorded. The size check in the loop
        // likewise shows that a block was large enough to have held the PIN.
        ASSERT_FALSE(releasedSecrets.empty()) << c.label << ": no PIN block storage went back";
        for (const Bytes& block : releasedSecrets) {
            EXPECT_GE(block.size(), pin.size()) << c.label;
            EXPECT_EQ(block, Bytes(block.size(), 0)) << c.label << ": the PIN block was not wiped";
        }
        CardDeleteContext(&data);
    }
}

// Fills the fields common to the signing tests; flags, padding and hash algorithm stay 0, and a
// call with them unchanged is refused. The structure points into hash, so the caller's buffer has
// to live until the signature is made.
CARD_SIGNING_INFO SigningInfo(BYTE container, DWORD keySpec, Bytes& hash) {
    CARD_SIGNING_INFO info{};
    info.dwVersion = 2;
    info.bContainerIndex = container;
    info.dwKeySpec = keySpec;
    info.pbData = hash.data();
    info.cbData = static_cast<DWORD>(hash.size());
    return info;
}

TEST_F(Acquire, RsaSignatures) {
    ASSERT_EQ(CardAcquireContext(&data, 0), SCARD_S_SUCCESS);
    card.answersByIns[0x22] = Hex("90 00");
    // The card returns the bytes 0 to 255, and the host must get 255 down to 0: RSA signatures are
    // turned from the card's big-endian order into little-endian.
    const Bytes cardSignature = Counting256();
    card.answersByIns[0x2A] = Concat({cardSignature, Hex("90 00")});
    Bytes hash(32, 0xAB);
    BCRYPT_PKCS1_PADDING_INFO pkcs1{u"SHA256"};

    CARD_SIGNING_INFO info = SigningInfo(1, AT_SIGNATURE, hash);
    info.dwSigningFlags = CARD_PADDING_INFO_PRESENT;
    info.dwPaddingType = CARD_PADDING_PKCS1;
    info.pPaddingInfo = &pkcs1;
    Fake().commands.clear();
    ASSERT_EQ(data.pfnCardSignData(&data, &info), SCARD_S_SUCCESS);
    // Container 1 selects key reference 82, and PKCS #1 padding with SHA-256 the algorithm byte
    // 42.
    EXPECT_EQ(CommandsWithIns(0x22)[0], Hex("00 22 41 B6 06 84 01 82 80 01 42 00"));
    EXPECT_EQ(Bytes(info.pbSignedData, info.pbSignedData + info.cbSignedData),
              Bytes(cardSignature.rbegin(), cardSignature.rend()));
    data.pfnCspFree(info.pbSignedData);

    BCRYPT_PSS_PADDING_INFO pss{u"SHA256", 32};
    info = SigningInfo(1, AT_SIGNATURE, hash);
    info.dwSigningFlags = CARD_PADDING_INFO_PRESENT;
    info.dwPaddingType = CARD_PADDING_PSS;
    info.pPaddingInfo = &pss;
    Fake().commands.clear();
    ASSERT_EQ(data.pfnCardSignData(&data, &info), SCARD_S_SUCCESS);
    // Byte 10 of the command is the algorithm reference: 45 for PSS with SHA-256, against 42 for
    // PKCS #1.
    EXPECT_EQ(CommandsWithIns(0x22)[0].at(10), 0x45);
    data.pfnCspFree(info.pbSignedData);
    // The PSS padding information is still in place, but a hash given in aiHashAlg takes
    // precedence and leads back to 42.
    info.aiHashAlg = CALG_SHA_256;
    Fake().commands.clear();
    ASSERT_EQ(data.pfnCardSignData(&data, &info), SCARD_S_SUCCESS);
    EXPECT_EQ(CommandsWithIns(0x22)[0].at(10), 0x42);
    data.pfnCspFree(info.pbSignedData);

    // The 36 bytes of an MD5 and SHA-1 hash in one, as older TLS versions sign them, with no
    // algorithm name. The algorithm byte becomes 12, and the final command carries just the last
    // 20 bytes.
    Bytes md5sha1 = Concat({Bytes(16, 0x11), Bytes(20, 0x22)});
    BCRYPT_PKCS1_PADDING_INFO noName{nullptr};
    info = SigningInfo(0, AT_KEYEXCHANGE, md5sha1);
    info.dwSigningFlags = CARD_PADDING_INFO_PRESENT;
    info.dwPaddingType = CARD_PADDING_PKCS1;
    info.pPaddingInfo = &noName;
    Fake().commands.clear();
    ASSERT_EQ(data.pfnCardSignData(&data, &info), SCARD_S_SUCCESS);
    EXPECT_EQ(CommandsWithIns(0x22)[0], Hex("00 22 41 B6 06 84 01 81 80 01 12 00"));
    EXPECT_EQ(CommandsWithIns(0x2A).back(), Concat({Hex("00 2A 9E 9A 14"), Bytes(20, 0x22), Hex("40")}));
    data.pfnCspFree(info.pbSignedData);

    struct Refusal {
        DWORD flags;
        DWORD padding;
        const char16_t* name;
        std::uint32_t hashAlg;
        DWORD status;
    };
    // Hash names are matched by exact case, so sha256 is as unsupported as MD5. A missing hash, an
    // unknown padding type or an unknown flag is an invalid parameter instead.
    const Refusal refusals[] = {
        {0, 0, nullptr, 0x8003, SCARD_E_UNSUPPORTED_FEATURE},
        {0, 0, nullptr, 0, SCARD_E_INVALID_PARAMETER},
        {CARD_PADDING_INFO_PRESENT, CARD_PADDING_PKCS1, u"sha256", 0, SCARD_E_UNSUPPORTED_FEATURE},
        {CARD_PADDING_INFO_PRESENT, CARD_PADDING_PKCS1, u"MD5", 0, SCARD_E_UNSUPPORTED_FEATURE},
        {CARD_PADDING_INFO_PRESENT, CARD_PADDING_OAEP, u"SHA256", 0, SCARD_E_UNSUPPORTED_FEATURE},
        {CARD_PADDING_INFO_PRESENT, 3, u"SHA256", 0, SCARD_E_INVALID_PARAMETER},
        {0x100, 0, nullptr, CALG_SHA_256, SCARD_E_INVALID_PARAMETER},
    };
    for (const Refusal& r : refusals) {
        BCRYPT_PKCS1_PADDING_INFO named{r.name};
        info = SigningInfo(1, AT_SIGNATURE, hash);
        info.dwSigningFlags = r.flags;
        info.dwPaddingType = r.padding;
        info.pPaddingInfo = &named;
        info.aiHashAlg = r.hashAlg;
        EXPECT_EQ(data.pfnCardSignData(&data, &info), r.status) << r.padding << " " << r.hashAlg;
    }
    // Padding information announced but missing.
    info = SigningInfo(1, AT_SIGNATURE, hash);
    info.dwSigningFlags = CARD_PADDING_INFO_PRESENT;
    info.dwPaddingType = CARD_PADDING_PKCS1;
    EXPECT_EQ(data.pfnCardSignData(&data, &info), SCARD_E_INVALID_PARAMETER);

    // Asks for the size alone: 256 bytes for a 2048-bit key, no signature buffer to free, and
    // pbData is set to null in the structure. It must be filled again before the structure is used
    // to sign.
    info = SigningInfo(1, AT_SIGNATURE, hash);
    info.dwSigningFlags = CARD_BUFFER_SIZE_ONLY;
    EXPECT_EQ(data.pfnCardSignData(&data, &info), SCARD_S_SUCCESS);
    EXPECT_EQ(info.cbSignedData, 256u);
    EXPECT_EQ(info.pbData, nullptr);
    info = SigningInfo(2, AT_SIGNATURE, hash);
    EXPECT_EQ(data.pfnCardSignData(&data, &info), SCARD_E_NO_KEY_CONTAINER);
    info = SigningInfo(1, AT_ECDSA_P256, hash);
    EXPECT_EQ(data.pfnCardSignData(&data, &info), SCARD_E_INVALID_PARAMETER);
}

// Padding types that CardSignData does not sign with, for an RSA and an EC key: the status and
// the exit line of each, and not a command to the card.
TEST_F(Acquire, UnsupportedPaddingsOfASignature) {
    // The process number keeps parallel test programs out of each other's folder. Leftovers under
    // the same name are removed, and the log folder is created before the card is acquired.
    const std::filesystem::path root =
        std::filesystem::temp_directory_path() / ("md-padding-" + std::to_string(::getpid()));
    const std::filesystem::path logFolder = root / "C" / "Program Files" / "Velmora-ID-minidriver" / "Log";
    std::filesystem::remove_all(root);
    std::filesystem::create_directories(logFolder);
    ::setenv("VELMORA_MINIDRIVER_ROOT", root.c_str(), 1);
    // Opens the log anew for each reading to see what was written since. Binary mode keeps the
    // \r\n that the expected line ends with.
    const auto readLog = [&logFolder] {
        std::ifstream in(logFolder / "Velmora-ID-minidriver.log", std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    };
    SetCertificates({MakeCertificate("rsa2048", "auth"), MakeCertificate("p256", "sign")});
    ASSERT_EQ(CardAcquireContext(&data, 0), SCARD_S_SUCCESS);

    struct Case {
        DWORD padding;
        DWORD status;
        const char* suffix;
    };
    // The defined padding types are single bits, so 3 or 6 is a combination of two and not a type.
    // NONE and OAEP are known but not offered for signing, hence the different status and the
    // different ending of the log line.
    const Case cases[] = {
        {CARD_PADDING_NONE, SCARD_E_UNSUPPORTED_FEATURE, ", padding none"},
        {CARD_PADDING_OAEP, SCARD_E_UNSUPPORTED_FEATURE, ", padding OAEP"},
        {0, SCARD_E_INVALID_PARAMETER, ", dwPaddingType"},
        {3, SCARD_E_INVALID_PARAMETER, ", dwPaddingType"},
        {5, SCARD_E_INVALID_PARAMETER, ", dwPaddingType"},
        {6, SCARD_E_INVALID_PARAMETER, ", dwPaddingType"},
        {7, SCARD_E_INVALID_PARAMETER, ", dwPaddingType"},
        {9, SCARD_E_INVALID_PARAMETER, ", dwPaddingType"},
        {0x10, SCARD_E_INVALID_PARAMETER, ", dwPaddingType"},
        {0x80000000, SCARD_E_INVALID_PARAMETER, ", dwPaddingType"},
    };
    // Each key specification fits the key in its container, so a refusal can only come from the
    // padding type.
    const struct {
        BYTE container;
        DWORD keySpec;
    } keys[] = {{0, AT_KEYEXCHANGE}, {1, AT_ECDSA_P256}};
    BCRYPT_PKCS1_PADDING_INFO named{u"SHA256"};
    Bytes hash(32, 0xAB);
    for (const auto& key : keys) {
        for (const Case& c : cases) {
            const std::string label = fmt::format("container {}, padding {:#x}", key.container, c.padding);
            CARD_SIGNING_INFO info = SigningInfo(key.container, key.keySpec, hash);
            info.dwSigningFlags = CARD_PADDING_INFO_PRESENT;
            info.dwPaddingType = c.padding;
            info.pPaddingInfo = &named;
            Fake().commands.clear();
            // Several rows produce the same exit line. Searching from the old end of the log makes
            // sure that the line found belongs to this call.
            const std::size_t logged = readLog().size();
            EXPECT_EQ(data.pfnCardSignData(&data, &info), c.status) << label;
            EXPECT_TRUE(Fake().commands.empty()) << label << ": the card was addressed";
            EXPECT_EQ(info.pbSignedData, nullptr) << label;
            const std::string exit = fmt::format("] [CardSignData] Exiting the function, with status code: "
                                                 "'{:#010x}'{}\r\n",
                                                 c.status, c.suffix);
            EXPECT_NE(readLog().find(exit, logged), std::string::npos) << label << ": no line " << exit;
        }
    }
    ::unsetenv("VELMORA_MINIDRIVER_ROOT");
    std::filesystem::remove_all(root);
}

TEST_F(Acquire, SignatureFailuresOfTheCard) {
    ASSERT_EQ(CardAcquireContext(&data, 0), SCARD_S_SUCCESS);
    Bytes hash(32, 0xAB);
    struct Case {
        Bytes answer;
        DWORD status;
    };
    // 69 82 means that the PIN hasn't been verified and has a status of its own. 90 00 without
    // data is a failure too, since a success without a signature is of no use to the host.
    const Case cases[] = {
        {Hex("69 82"), SCARD_W_SECURITY_VIOLATION},
        {Hex("6C 10"), SCARD_E_UNEXPECTED},
        {Hex("90 00"), SCARD_E_UNEXPECTED},
    };
    for (const Case& c : cases) {
        card.answersByIns[0x2A] = c.answer;
        CARD_SIGNING_INFO info = SigningInfo(1, AT_SIGNATURE, hash);
        info.aiHashAlg = CALG_SHA_256;
        EXPECT_EQ(data.pfnCardSignData(&data, &info), c.status);
        EXPECT_EQ(info.pbSignedData, nullptr);
    }
}

TEST_F(Acquire, EcSignaturesOnAnIdentityCard) {
    SetCertificates(
        {MakeCertificate("p256", "auth"), MakeCertificate("p384", "sign"), MakeCertificate("p256", "s2")});
    SetToken(Hex("01"), "HENKILOKORTTI");
    ASSERT_EQ(CardAcquireContext(&data, 0), SCARD_S_SUCCESS);
    card.answersByIns[0x22] = Hex("90 00");
    // Two different halves of 32 bytes show that an EC signature is passed on in the card's order,
    // unlike the reversed RSA signature.
    const Bytes cardSignature = Concat({Bytes(32, 1), Bytes(32, 2)});
    card.answersByIns[0x2A] = Concat({cardSignature, Hex("90 00")});
    Bytes hash(32, 0xCD);
    CARD_SIGNING_INFO info = SigningInfo(2, AT_ECDSA_P256, hash);
    Fake().commands.clear();
    ASSERT_EQ(data.pfnCardSignData(&data, &info), SCARD_S_SUCCESS);
    EXPECT_EQ(CommandsWithIns(0x22)[0], Hex("00 22 41 B6 06 84 01 03 80 01 44 00"));
    EXPECT_EQ(Bytes(info.pbSignedData, info.pbSignedData + info.cbSignedData), cardSignature);
    data.pfnCspFree(info.pbSignedData);

    // 33 bytes are one more than a SHA-256 hash, and no hash of that length is accepted.
    Bytes odd(33, 0xCD);
    info = SigningInfo(0, AT_ECDSA_P256, odd);
    EXPECT_EQ(data.pfnCardSignData(&data, &info), SCARD_E_INVALID_PARAMETER);
    info = SigningInfo(0, AT_ECDHE_P256, hash);
    // The size query answers 256 for an EC key as well, although a P-256 signature has 64 bytes. A
    // host has to take the final length from the signing call.
    info.dwSigningFlags = CARD_BUFFER_SIZE_ONLY;
    EXPECT_EQ(data.pfnCardSignData(&data, &info), SCARD_S_SUCCESS);
    EXPECT_EQ(info.cbSignedData, 256u);
}

TEST_F(Acquire, RsaDecryption) {
    ASSERT_EQ(CardAcquireContext(&data, 0), SCARD_S_SUCCESS);
    const Bytes plain = Hex("0102030405");
    card.answersByIns[0x22] = Hex("90 00");
    // Answers the two parts of a chained DECIPHER. Class byte 10 marks a part with more to follow
    // and gets a bare 90 00; the last part has class 00 and gets the plain text.
    Fake().respond = [this, plain](const Bytes& c) {
        if (c[1] == 0x2A) {
            return c[0] == 0x10 ? Hex("90 00") : Concat({plain, Hex("90 00")});
        }
        return card.Respond(c);
    };
    Bytes cryptogram(256);
    for (std::size_t i = 0; i < cryptogram.size(); ++i) {
        cryptogram[i] = static_cast<BYTE>(i);
    }
    CARD_RSA_DECRYPT_INFO info{2, 0, AT_KEYEXCHANGE, cryptogram.data(), 256, nullptr, CARD_PADDING_PKCS1};
    Fake().commands.clear();
    ASSERT_EQ(data.pfnCardRSADecrypt(&data, &info), SCARD_S_SUCCESS);
    // The result is written over the cryptogram and cbData shrinks to 5. The bytes are reversed,
    // from 01 to 05 into 05 to 01.
    EXPECT_EQ(Bytes(cryptogram.begin(), cryptogram.begin() + info.cbData), Hex("0504030201"));
    const std::vector<Bytes> decipher = CommandsWithIns(0x2A);
    ASSERT_EQ(decipher.size(), 2u);
    // The cryptogram goes out in reversed order behind an indicator byte 81. The first part holds
    // 1 + 254 = 255 bytes and starts with the last byte FF; the remaining two bytes are 01 00, and
    // the final FF is Le.
    EXPECT_EQ(Bytes(decipher[0].begin(), decipher[0].begin() + 7), Hex("10 2A 80 86 FF 81 FF"));
    EXPECT_EQ(decipher[1], Hex("00 2A 80 86 02 01 00 FF"));
    EXPECT_EQ(CommandsWithIns(0x22)[0], Hex("00 22 41 B8 06 80 01 1A 84 01 81"));

    Bytes buffer(256, 1);
    CARD_RSA_DECRYPT_INFO v1{1, 0, AT_KEYEXCHANGE, buffer.data(), 256, nullptr, 0};
    EXPECT_EQ(data.pfnCardRSADecrypt(&data, &v1), ERROR_REVISION_MISMATCH);
    // Version 0 is raised to 1 in the structure. The returned status is not looked at here.
    CARD_RSA_DECRYPT_INFO v0{0, 0, AT_KEYEXCHANGE, buffer.data(), 256, nullptr, 0};
    data.pfnCardRSADecrypt(&data, &v0);
    EXPECT_EQ(v0.dwVersion, 1u);
    // Refusals in turn: container 1 has a signature key, 255 bytes are one short of the 2048-bit
    // modulus, and OAEP yields the Win32 code ERROR_INVALID_PARAMETER instead of the smart card
    // one.
    CARD_RSA_DECRYPT_INFO wrongKey{2, 1, AT_KEYEXCHANGE, buffer.data(), 256, nullptr, CARD_PADDING_PKCS1};
    EXPECT_EQ(data.pfnCardRSADecrypt(&data, &wrongKey), SCARD_E_INVALID_PARAMETER);
    CARD_RSA_DECRYPT_INFO shortData{2, 0, AT_KEYEXCHANGE, buffer.data(), 255, nullptr, CARD_PADDING_PKCS1};
    EXPECT_EQ(data.pfnCardRSADecrypt(&data, &shortData), SCARD_E_INSUFFICIENT_BUFFER);
    CARD_RSA_DECRYPT_INFO oaep{2, 0, AT_KEYEXCHANGE, buffer.data(), 256, nullptr, CARD_PADDING_OAEP};
    EXPECT_EQ(data.pfnCardRSADecrypt(&data, &oaep), ERROR_INVALID_PARAMETER);

    Fake().respond = [this](const Bytes& c) { return c[1] == 0x2A ? Hex("69 82") : card.Respond(c); };
    CARD_RSA_DECRYPT_INFO locked{2, 0, AT_KEYEXCHANGE, buffer.data(), 256, nullptr, CARD_PADDING_PKCS1};
    EXPECT_EQ(data.pfnCardRSADecrypt(&data, &locked), SCARD_W_SECURITY_VIOLATION);
}

// Wraps a public key blob of the other party; dwPublicKey is its length in bytes. The structure
// points into blob, so the blob has to outlive the calls.
CARD_DH_AGREEMENT_INFO Agreement(Bytes& blob, BYTE container = 0) {
    CARD_DH_AGREEMENT_INFO info{};
    info.dwVersion = 2;
    info.bContainerIndex = container;
    info.dwPublicKey = static_cast<DWORD>(blob.size());
    info.pbPublicKey = blob.data();
    return info;
}

TEST_F(Acquire, KeyAgreement) {
    SetCertificates({MakeCertificate("p256", "auth"), MakeCertificate("p256", "sign")});
    ASSERT_EQ(CardAcquireContext(&data, 0), SCARD_S_SUCCESS);
    ASSERT_NE(data.pfnCardConstructDHAgreement, nullptr);
    const Bytes secret(32, 0x5E);
    card.answersByIns[0x20] = Hex("90 00");
    card.answersByIns[0x22] = Hex("90 00");
    card.answersByIns[0x2A] = Concat({secret, Hex("90 00")});

    // The header names a P-256 exchange key with coordinates of 0x20 = 32 bytes; X and Y follow.
    // The card gets them as an uncompressed point, 04 and both coordinates, which makes 65 bytes
    // or 0x41.
    Bytes blob = Concat({Hex("45434B31 20000000"), Bytes(32, 0x0A), Bytes(32, 0x0B)});
    CARD_DH_AGREEMENT_INFO info = Agreement(blob);
    Fake().commands.clear();
    ASSERT_EQ(data.pfnCardConstructDHAgreement(&data, &info), SCARD_S_SUCCESS);
    EXPECT_EQ(info.bSecretAgreementIndex, 1);
    EXPECT_EQ(CommandsWithIns(0x22)[0], Hex("00 22 41 B8 09 80 04 FF 30 04 00 84 01 91"));
    EXPECT_EQ(CommandsWithIns(0x2A)[0],
              Concat({Hex("00 2A 80 86 41 04"), Bytes(32, 0x0A), Bytes(32, 0x0B), Hex("00")}));
    ASSERT_EQ(data.pfnCardConstructDHAgreement(&data, &info), SCARD_S_SUCCESS);
    EXPECT_EQ(info.bSecretAgreementIndex, 2);
    // Index 1 is released, yet the next agreement gets 3. A host that still holds the old index
    // gets an error rather than somebody else's secret.
    ASSERT_EQ(data.pfnCardDestroyDHAgreement(&data, 1, 0), SCARD_S_SUCCESS);
    ASSERT_EQ(data.pfnCardConstructDHAgreement(&data, &info), SCARD_S_SUCCESS);
    EXPECT_EQ(info.bSecretAgreementIndex, 3);
    EXPECT_EQ(data.pfnCardDestroyDHAgreement(&data, 1, 0), SCARD_E_INVALID_PARAMETER);

    // Derivation: SHA-1 by default, the hash from a type-0 buffer, prepend and append buffers.
    CARD_DERIVE_KEY derive{};
    derive.dwVersion = 2;
    derive.pwszKDF = u"HASH";
    derive.bSecretAgreementIndex = 2;
    ASSERT_EQ(data.pfnCardDeriveKey(&data, &derive), SCARD_S_SUCCESS);
    EXPECT_EQ(Bytes(derive.pbDerivedKey, derive.pbDerivedKey + derive.cbDerivedKey), Sha1(secret));
    data.pfnCspFree(derive.pbDerivedKey);

    char16_t sha256[] = u"SHA256";
    Bytes p1 = Hex("01 02");
    Bytes p2 = Hex("03");
    Bytes a = Hex("AA");
    // The hash name is UTF-16, and its size in bytes includes the closing zero. Every further
    // prepend buffer goes in front of the earlier ones, so the hash runs over p2, p1, the secret
    // and then a.
    NCryptBuffer buffers[] = {{sizeof(sha256), KDF_HASH_ALGORITHM, sha256},
                              {2, KDF_SECRET_PREPEND, p1.data()},
                              {1, KDF_SECRET_PREPEND, p2.data()},
                              {1, KDF_SECRET_APPEND, a.data()}};
    NCryptBufferDesc list{0, 4, buffers};
    derive.pParameterList = &list;
    derive.pbDerivedKey = nullptr;
    ASSERT_EQ(data.pfnCardDeriveKey(&data, &derive), SCARD_S_SUCCESS);
    EXPECT_EQ(Bytes(derive.pbDerivedKey, derive.pbDerivedKey + derive.cbDerivedKey),
              Sha256(Concat({p2, p1, secret, a})));
    data.pfnCspFree(derive.pbDerivedKey);

    // Names must match exactly, and the spelling with a hyphen isn't one of them.
    char16_t hyphen[] = u"SHA-256";
    NCryptBuffer bad[] = {{sizeof(hyphen), KDF_HASH_ALGORITHM, hyphen}};
    NCryptBufferDesc badList{0, 1, bad};
    derive.pParameterList = &badList;
    EXPECT_EQ(data.pfnCardDeriveKey(&data, &derive), SCARD_E_INVALID_PARAMETER);
    derive.pParameterList = nullptr;
    derive.pwszKDF = u"TRUNCATE";
    EXPECT_EQ(data.pfnCardDeriveKey(&data, &derive), SCARD_E_INVALID_PARAMETER);
    derive.pwszKDF = u"HASH";
    derive.dwFlags = 1;
    EXPECT_EQ(data.pfnCardDeriveKey(&data, &derive), SCARD_E_INVALID_PARAMETER);
    // The size query gives 20, the length of the default SHA-1, and allocates nothing, so there is
    // no buffer to free.
    derive.dwFlags = CARD_BUFFER_SIZE_ONLY;
    derive.pbDerivedKey = nullptr;
    EXPECT_EQ(data.pfnCardDeriveKey(&data, &derive), SCARD_S_SUCCESS);
    EXPECT_EQ(derive.cbDerivedKey, 20u);
    EXPECT_EQ(derive.pbDerivedKey, nullptr);

    // Arguments the card never sees.
    Bytes shortBlob = Hex("45434B31 20000000");
    // The blob is a bare header that promises 32-byte coordinates without bringing them. The calls
    // after it name a signature container and one that doesn't exist.
    CARD_DH_AGREEMENT_INFO shortInfo = Agreement(shortBlob);
    EXPECT_EQ(data.pfnCardConstructDHAgreement(&data, &shortInfo), SCARD_E_INVALID_PARAMETER);
    CARD_DH_AGREEMENT_INFO container1 = Agreement(blob, 1);
    EXPECT_EQ(data.pfnCardConstructDHAgreement(&data, &container1), SCARD_E_INVALID_PARAMETER);
    CARD_DH_AGREEMENT_INFO container2 = Agreement(blob, 2);
    EXPECT_EQ(data.pfnCardConstructDHAgreement(&data, &container2), SCARD_E_NO_KEY_CONTAINER);
    CARD_DH_AGREEMENT_INFO reserved = Agreement(blob);
    reserved.pbReserved = reinterpret_cast<PBYTE>(0x1); // never read with a zero length
    EXPECT_EQ(data.pfnCardConstructDHAgreement(&data, &reserved), SCARD_S_SUCCESS);

    // PIN 1 not verified: nothing changes.
    card.answersByIns[0x20] = Hex("63 C3");
    // Creating, destroying and deriving each need a verified PIN 1. Four agreements were made and
    // one destroyed, so three have to be left after the refused calls.
    EXPECT_EQ(data.pfnCardConstructDHAgreement(&data, &info), SCARD_W_SECURITY_VIOLATION);
    EXPECT_EQ(data.pfnCardDestroyDHAgreement(&data, 2, 0), SCARD_W_SECURITY_VIOLATION);
    derive.dwFlags = 0;
    EXPECT_EQ(data.pfnCardDeriveKey(&data, &derive), SCARD_W_SECURITY_VIOLATION);
    EXPECT_EQ(Context().dhAgreements.size(), 3u);
}

TEST_F(Acquire, AgreementIndexesWrapWithoutReuse) {
    SetCertificates({MakeCertificate("p256", "auth"), MakeCertificate("p256", "sign")});
    ASSERT_EQ(CardAcquireContext(&data, 0), SCARD_S_SUCCESS);
    card.answersByIns[0x20] = Hex("90 00");
    card.answersByIns[0x22] = Hex("90 00");
    card.answersByIns[0x2A] = Concat({Bytes(32, 1), Hex("90 00")});
    // The entries are placed directly, which saves 255 card exchanges. With 255 in use the search
    // goes round to the start, skips the occupied 1 and finds 2.
    Context().dhAgreements[1] = Bytes{1};
    Context().dhAgreements[255] = Bytes{1};
    Bytes blob = Concat({Hex("45434B31 20000000"), Bytes(64, 0x0A)});
    CARD_DH_AGREEMENT_INFO info = Agreement(blob);
    ASSERT_EQ(data.pfnCardConstructDHAgreement(&data, &info), SCARD_S_SUCCESS);
    EXPECT_EQ(info.bSecretAgreementIndex, 2);
    // Fills 3 to 254, so that all of 1 to 255 are taken. Index 0 isn't given out, and the next
    // request fails instead of overwriting a secret.
    for (int i = 3; i < 255; ++i) {
        Context().dhAgreements[static_cast<BYTE>(i)] = Bytes{1};
    }
    EXPECT_EQ(data.pfnCardConstructDHAgreement(&data, &info), SCARD_E_UNEXPECTED);
}

// An exception inside a card function (here thrown by the host's allocator) comes back as a
// status through the function table, with one ERROR line, and the card context stays usable.
TEST_F(Acquire, ExceptionsInsideCardFunctionsBecomeStatuses) {
    SetCertificates({MakeCertificate("p256", "auth"), MakeCertificate("p256", "sign")});
    ASSERT_EQ(CardAcquireContext(&data, 0), SCARD_S_SUCCESS);
    card.answersByIns[0x20] = Hex("90 00");
    // A ready secret lets CardDeriveKey get as far as allocating its result, where the exception
    // is raised.
    Context().dhAgreements[1] = Bytes(32, 0x5E);

    // Static, because a lambda turned into a plain callback can't capture anything. The loop below
    // counts with this same variable and so switches the kind of exception for the allocator.
    static int throwKind = 0;
    // Installed after acquiring, which needs a working allocator itself. A throwing call isn't
    // counted and yields no block, so the balance in TearDown still holds.
    data.pfnCspAlloc = [](SIZE_T) -> LPVOID {
        if (throwKind == 0) {
            throw std::bad_alloc();
        }
        throw std::runtime_error("host allocator broke");
    };
    PBYTE bytes = nullptr;
    DWORD size = 0;
    CONTAINER_INFO container{};
    BYTE buffer[64];
    CARD_DERIVE_KEY derive{};
    derive.dwVersion = 2;
    derive.pwszKDF = u"HASH";
    derive.bSecretAgreementIndex = 1;
    struct Case {
        const char* function;
        std::function<DWORD()> call;
    };
    // Four functions that allocate from the host, each called through the table, where the framed
    // versions stand.
    const Case cases[] = {
        {"CardReadFile", [&] { return data.pfnCardReadFile(&data, nullptr, "cardid", 0, &bytes, &size); }},
        {"CardGetProperty",
         [&] { return data.pfnCardGetProperty(&data, u"Read Only Mode", buffer, sizeof(buffer), &size, 0); }},
        {"CardGetContainerInfo", [&] { return data.pfnCardGetContainerInfo(&data, 0, 0, &container); }},
        {"CardDeriveKey", [&] { return data.pfnCardDeriveKey(&data, &derive); }},
    };
    for (throwKind = 0; throwKind < 2; ++throwKind) {
        const DWORD expected = throwKind == 0 ? SCARD_E_NO_MEMORY : SCARD_E_UNEXPECTED;
        for (const Case& c : cases) {
            testing::internal::CaptureStdout();
            const DWORD status = c.call();
            const std::string out = testing::internal::GetCapturedStdout();
            EXPECT_EQ(status, expected) << c.function;
            const std::string line =
                fmt::format("[ERROR] {}: unexpected failure ({}), returning {:#010x}\n", c.function,
                            throwKind == 0 ? "std::bad_alloc" : "host allocator broke", expected);
            EXPECT_NE(out.find(line), std::string::npos) << out;
            // A single line break shows that the failure was logged once and nothing else was
            // printed.
            EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << out;
        }
    }
    // With the counting allocator back, a normal read has to succeed on the same context, and the
    // secret placed earlier must still be there.
    data.pfnCspAlloc = CountingAlloc;
    EXPECT_EQ(data.pfnCardReadFile(&data, nullptr, "cardid", 0, &bytes, &size), SCARD_S_SUCCESS);
    data.pfnCspFree(bytes);
    EXPECT_EQ(Context().dhAgreements.size(), 1u);
}

// The frame itself: the status by the kind of exception, one ERROR line each, values returned
// unchanged, and DllMain's BOOL stays TRUE.
DWORD ThrowsBadAlloc(int) {
    throw std::bad_alloc();
}
// The text of a standard exception appears in the log line, and any such exception other than
// bad_alloc gives SCARD_E_UNEXPECTED.
DWORD ThrowsRuntimeError(int) {
    throw std::runtime_error("card answer out of range");
}
// An int has no description to log, so this covers the case where the line says 'unknown
// exception'.
DWORD ThrowsInt(int) {
    throw 42;
}
// Throws nothing and shows that the frame hands a result through and stays silent.
DWORD ReturnsArgument(int value) {
    return static_cast<DWORD>(value);
}
// Has the parameters of DllMain and returns a BOOL. A status code would be wrong for that type, so
// the frame answers TRUE and the line is logged all the same.
BOOL MainThrows(HINSTANCE, DWORD, LPVOID) {
    throw std::bad_alloc();
}

TEST(ExceptionFrame, StatusesAndOneLine) {
    struct Case {
        DWORD (*function)(int);
        DWORD status;
        const char* line;
    };
    const Case cases[] = {
        {FRAMED(ThrowsBadAlloc), SCARD_E_NO_MEMORY,
         "[ERROR] ThrowsBadAlloc: unexpected failure (std::bad_alloc), returning 0x80100006\n"},
        {FRAMED(ThrowsRuntimeError), SCARD_E_UNEXPECTED,
         "[ERROR] ThrowsRuntimeError: unexpected failure (card answer out of range), returning 0x8010001f\n"},
        {FRAMED(ThrowsInt), SCARD_E_UNEXPECTED,
         "[ERROR] ThrowsInt: unexpected failure (unknown exception), returning 0x8010001f\n"},
        {FRAMED(ReturnsArgument), 7, nullptr},
    };
    for (const Case& c : cases) {
        testing::internal::CaptureStdout();
        // The argument 7 matters for the returning function alone, whose result must be the same
        // number.
        EXPECT_EQ(c.function(7), c.status);
        const std::string out = testing::internal::GetCapturedStdout();
        if (c.line == nullptr) {
            EXPECT_EQ(out, "");
        } else {
            EXPECT_NE(out.find(c.line), std::string::npos) << out;
            EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << out;
        }
    }
    testing::internal::CaptureStdout();
    EXPECT_EQ(FRAMED(MainThrows)(nullptr, DLL_PROCESS_ATTACH, nullptr), TRUE);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("[ERROR] MainThrows: unexpected failure"),
              std::string::npos);
}

// The counterpart to KeyAgreement: without an EC key the three agreement entries stay null, so a
// host can tell from the table that they aren't offered.
TEST_F(Acquire, RsaCardHasNoAgreementFunctions) {
    ASSERT_EQ(CardAcquireContext(&data, 0), SCARD_S_SUCCESS);
    EXPECT_EQ(data.pfnCardConstructDHAgreement, nullptr);
    EXPECT_EQ(data.pfnCardDeriveKey, nullptr);
    EXPECT_EQ(data.pfnCardDestroyDHAgreement, nullptr);
}

} // namespace
