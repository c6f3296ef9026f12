#include "CardContext.h"
#include "CardModuleContext.h"
#include "FakeWinScard.h"
#include "FileCard.h"
#include "TestCertificates.h"
#include "TextUtils.h"
#include "platform/WinError.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fmt/format.h>

namespace {

// Host allocation callbacks that count and can fail on demand.
int allocations = 0;
int frees = 0;
int failAllocationAt = -1;

LPVOID CountingAlloc(SIZE_T size) {
    if (allocations++ == failAllocationAt) {
        return nullptr;
    }
    return std::malloc(size);
}
LPVOID CountingReAlloc(LPVOID p, SIZE_T size) {
    return std::realloc(p, size);
}
void CountingFree(LPVOID p) {
    if (p != nullptr) {
        ++frees;
    }
    std::free(p);
}

const Bytes kMultiApp42Atr = Hex("3b7f9600008031b865b08504021b1200f6829000");

Bytes Tokeninfo(const Bytes& serial, const std::string& label) {
    return Tlv(0x30, Concat({Tlv(0x02, Hex("00")), Tlv(0x04, serial), Tlv(0x0C, Hex("56454C")),
                             Tlv(0x80, Bytes(label.begin(), label.end()))}));
}

Bytes CertificateDirectoryEntry(const Bytes& path) {
    return Tlv(0x30, Concat({Tlv(0x30, Tlv(0x0C, Hex("43"))), Tlv(0x30, Tlv(0x04, Hex("45"))),
                             Tlv(0xA1, Tlv(0x30, Tlv(0x30, Tlv(0x04, path))))}));
}

class Acquire : public testing::Test {
protected:
    void SetUp() override {
        ResetFake();
        allocations = frees = 0;
        failAllocationAt = -1;
        card.directories.insert(Hex("3F00 5015"));
        card.files[Hex("3F00 5031")] = Tlv(0xA4, Tlv(0x30, Tlv(0x04, Hex("3F00 5015 4402"))));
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
        data.hSCardCtx = 1;
        data.hScard = 2;
    }
    void TearDown() override {
        CardDeleteContext(&data);
        EXPECT_EQ(allocations - (failAllocationAt >= 0 && failAllocationAt < allocations ? 1 : 0), frees);
    }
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
    void SetToken(const Bytes& serial, const std::string& label) {
        card.files[Hex("3F00 5032")] = Tokeninfo(serial, label);
    }
    CardModuleContext& Context() { return *static_cast<CardModuleContext*>(data.pvVendorSpecific); }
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
    CARD_DATA data{};
};

TEST_F(Acquire, OrdinaryRsaCard) {
    ASSERT_EQ(CardAcquireContext(&data, 0), SCARD_S_SUCCESS);
    CardModuleContext& context = Context();
    EXPECT_FALSE(context.isIdentityCard);
    EXPECT_EQ(Bytes(context.cardId.begin(), context.cardId.end()), Concat({Hex("01020304"), Bytes(12, 0)}));
    ASSERT_EQ(context.containers.size(), 2u);
    const std::string stem = "01020304" + std::string(24, '0');
    EXPECT_EQ(WideToUtf8(context.containers[0].wszGuid), ExpectedGuid(stem + "_AUTH"));
    EXPECT_EQ(WideToUtf8(context.containers[1].wszGuid), ExpectedGuid(stem + "_SIGN"));
    EXPECT_EQ(context.containers[0].bFlags, 3);
    EXPECT_EQ(context.containers[0].wKeyExchangeKeySizeBits, 2048);
    EXPECT_EQ(context.containers[0].wSigKeySizeBits, 0);
    EXPECT_EQ(context.containers[1].bFlags, 1);
    EXPECT_EQ(context.containers[1].wSigKeySizeBits, 2048);
    EXPECT_EQ(Bytes(context.authCertificate->pbCertEncoded,
                    context.authCertificate->pbCertEncoded + context.authCertificate->cbCertEncoded),
              certs[0]);
    EXPECT_EQ(data.pfnCardDeleteContext, &CardDeleteContext);
    EXPECT_EQ(data.pfnCardDeauthenticate, nullptr);
    EXPECT_NE(data.pfnCardDeauthenticateEx, nullptr);
    EXPECT_EQ(data.pfnCardConstructDHAgreement, nullptr);
}

TEST_F(Acquire, IdentityCardWithEcKeys) {
    SetCertificates(
        {MakeCertificate("p256", "auth"), MakeCertificate("p384", "sign"), MakeCertificate("rsa2048", "s2")});
    SetToken(Bytes(17, 0x42), "HENKILOKORTTI");
    ASSERT_EQ(CardAcquireContext(&data, 0), SCARD_S_SUCCESS);
    CardModuleContext& context = Context();
    EXPECT_TRUE(context.isIdentityCard);
    const Bytes digest = Sha256(Bytes(17, 0x42));
    EXPECT_EQ(Bytes(context.cardId.begin(), context.cardId.end()),
              Bytes(digest.begin(), digest.begin() + 16));
    ASSERT_EQ(context.containers.size(), 3u);
    EXPECT_EQ(context.containers[0].wKeyExchangeKeySizeBits, 256);
    EXPECT_EQ(context.containers[1].wSigKeySizeBits, 384);
    EXPECT_EQ(context.containers[2].wSigKeySizeBits, 2048);
    EXPECT_EQ(WideToUtf8(context.containers[2].wszGuid),
              ExpectedGuid(BytesToHex(context.cardId.data(), 16) + "_SIGN_SEC"));
}

TEST_F(Acquire, LabelsAreCaseSensitive) {
    SetToken(Bytes(16, 0x07), "Henkilokortti");
    ASSERT_EQ(CardAcquireContext(&data, 0), SCARD_S_SUCCESS);
    EXPECT_EQ(Context().containers.size(), 2u);
    EXPECT_EQ(Bytes(Context().cardId.begin(), Context().cardId.end()), Bytes(16, 0x07));
}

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
    const Case versions[] = {{0, 0, ERROR_REVISION_MISMATCH, 1},
                             {6, 0, ERROR_REVISION_MISMATCH, 6},
                             {8, 0, SCARD_S_SUCCESS, 7},
                             {7, 1, SCARD_E_INVALID_PARAMETER, 7}};
    for (const Case& c : versions) {
        CardDeleteContext(&data);
        data.dwVersion = c.version;
        EXPECT_EQ(CardAcquireContext(&data, c.flags), c.result) << c.version;
        EXPECT_EQ(data.dwVersion, c.versionAfter);
    }
    CardDeleteContext(&data);
    Fake().commands.clear();
    EXPECT_EQ(CardAcquireContext(nullptr, 0), SCARD_E_INVALID_PARAMETER);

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
    CardDeleteContext(&copy);
}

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
    card.files[Hex("3F00 5015 4332")] = Hex("30 03 02 01 00");
    EXPECT_EQ(CardAcquireContext(&data, 0), ERROR_NOT_ENOUGH_MEMORY);
    EXPECT_EQ(data.pvVendorSpecific, nullptr);
}

TEST_F(Acquire, PairingAlreadyRunning) {
    ASSERT_FALSE(RegisterCardRunning.test_and_set());
    testing::internal::CaptureStdout();
    EXPECT_EQ(CardAcquireContext(&data, 0), SCARD_S_SUCCESS);
    RegisterCardRunning.clear();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(
        out.find("[WARNING] Another registercard action is already running. Do not attempt to pair card."),
        std::string::npos);
    EXPECT_FALSE(RegisterCardRunning.test_and_set());
    RegisterCardRunning.clear();
}

TEST_F(Acquire, DeleteAndCapabilities) {
    EXPECT_EQ(CardDeleteContext(&data), SCARD_S_SUCCESS);
    EXPECT_EQ(CardDeleteContext(nullptr), SCARD_E_INVALID_PARAMETER);
    CARD_CAPABILITIES caps{1, FALSE, TRUE};
    EXPECT_EQ(CardQueryCapabilities(&data, &caps), SCARD_S_SUCCESS);
    EXPECT_EQ(caps.fCertificateCompression, TRUE);
    EXPECT_EQ(caps.fKeyGen, FALSE);
    caps.dwVersion = 2;
    EXPECT_EQ(CardQueryCapabilities(&data, &caps), ERROR_REVISION_MISMATCH);
    EXPECT_EQ(CardQueryCapabilities(&data, nullptr), SCARD_E_INVALID_PARAMETER);
}

} // namespace
