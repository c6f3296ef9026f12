/*
 * Checks the card certificate record: what it reads out of a DER certificate, when it counts as
 * valid, how two records compare and merge, and how long it keeps a PIN. The PIN tests share a
 * fixture that swaps the record's clock for a number the test moves by hand. They write the
 * time-out to the user settings file and load it before they offer a PIN, as the cache depends on
 * that setting. The last of them also watches the buffers behind the cached PIN after they are
 * given back. A short test at the end covers the search criteria object.
 */
#include "Card/cardcertificate.h"
#include "Card/certificatequery.h"
#include "core/secrets.h"
#include "core/settings.h"
#include "support/heldsecretstorage.h"
#include "support/testcertificates.h"
#include "support/testenvironment.h"

#include <gtest/gtest.h>

#include <QSettings>

namespace {

using testenv::CertificateRequest;
using testenv::KeyType;

// The subject carries two CN entries, and the tests expect the first one to win. The given name
// holds a non-ASCII letter as UTF-8 (C3 A4), so a reader that decodes it as Latin-1 fails. Another
// serial gives a certificate with the same names but other bytes.
QByteArray personCertificate(KeyType key = KeyType::EcP256, long serial = 1) {
    CertificateRequest request;
    request.subject = {{"C", "FI"},
                       {"serialNumber", "999198457"},
                       {"SN", "Specimen-Poitadi"},
                       {"GN", "Tes\xc3\xa4"},
                       {"CN", "Specimen-Poitadi Tes\xc3\xa4 999198457"},
                       {"CN", "Second Name"}};
    request.issuer = {{"C", "FI"}, {"O", "Test CA Org"}, {"CN", "Test Citizen CA"}};
    request.key = key;
    request.serial = serial;
    return testenv::makeCertificateDer(request);
}

// Goes through the file as the program's own settings do: write, sync to disk, then load. The
// ASSERT leaves only this helper, so when the value does not arrive the test is marked failed but
// its body runs on.
void setPinTimeout(int seconds) {
    Settings* settings = Settings::instance();
    QSettings file(settings->userSettingsFileName(), QSettings::IniFormat);
    file.setValue("CurrentVersion", "4.1.1.0");
    file.setValue("Pin1BufferTimeout", seconds);
    file.sync();
    settings->load();
    ASSERT_EQ(settings->pin1BufferTimeout(), seconds);
}

// A string in a buffer made at run time. Static characters are let go without being written, so a
// literal could not show that a wipe took place.
QString runtimeText(const char* text) {
    QString value = QString::fromLatin1(text);
    value.detach();
    return value;
}

// The tries left start at -1, not 0, because 0 is a real count that a merge has to carry over.
TEST(CardCertificate, Defaults) {
    const CardCertificate record;
    EXPECT_EQ(record.minPinLength, 0);
    EXPECT_EQ(record.maxPinLength, 0);
    EXPECT_EQ(record.pinTriesLeft, -1);
    EXPECT_EQ(record.pinReference, 0);
    EXPECT_EQ(record.kind, 0);
    EXPECT_FALSE(record.isValid());
    EXPECT_TRUE(record.toDer().isEmpty());
    EXPECT_TRUE(record.certificate().isNull());
    for (const QString& value :
         {record.surname(), record.givenName(), record.commonName(), record.serialNumber()}) {
        EXPECT_TRUE(value.isEmpty());
    }
    EXPECT_EQ(CardCertificate(1).kind, 1);
    // The lookup by name succeeds only for a type that is registered with Qt's meta-type system.
    EXPECT_TRUE(QMetaType::fromName("CardCertificate").isValid());
}

TEST(CardCertificate, CertificateContent) {
    CardCertificate record;
    const QByteArray der = personCertificate(KeyType::EcP256);
    ASSERT_TRUE(record.setCertificateDer(der));
    EXPECT_EQ(record.toDer(), der);
    EXPECT_EQ(record.issuerName, "Test Citizen CA");
    EXPECT_EQ(record.subjectName, QString::fromUtf8("Specimen-Poitadi Tes\xc3\xa4 999198457"));
    EXPECT_EQ(record.surname(), "Specimen-Poitadi");
    EXPECT_EQ(record.givenName(), QString::fromUtf8("Tes\xc3\xa4"));
    EXPECT_EQ(record.commonName(), record.subjectName);
    EXPECT_EQ(record.serialNumber(), "999198457");
    EXPECT_EQ(record.keyAlgorithm(), QSsl::Ec);

    CardCertificate rsa;
    ASSERT_TRUE(rsa.setCertificateDer(personCertificate(KeyType::Rsa2048)));
    EXPECT_EQ(rsa.keyAlgorithm(), QSsl::Rsa);

    // Bytes that are no certificate clear what was there.
    EXPECT_FALSE(record.setCertificateDer("not a certificate"));
    EXPECT_TRUE(record.issuerName.isEmpty());
    EXPECT_TRUE(record.subjectName.isEmpty());
    EXPECT_TRUE(record.certificate().isNull());
    EXPECT_TRUE(record.serialNumber().isEmpty());
}

// The organisation does not stand in for a missing common name. The issuer name stays empty, and a
// record with an empty issuer name is not valid.
TEST(CardCertificate, IssuerWithoutCommonName) {
    CertificateRequest request;
    request.subject = {{"CN", "Holder"}};
    request.issuer = {{"O", "Issuer Without CN"}};
    CardCertificate record;
    ASSERT_TRUE(record.setCertificateDer(testenv::makeCertificateDer(request)));
    EXPECT_TRUE(record.issuerName.isEmpty());
    EXPECT_EQ(record.subjectName, "Holder");
}

// Each removal works on a new copy of the full record, so one missing part cannot hide behind
// another that was taken away earlier.
TEST(CardCertificate, ValidityNeedsEveryPart) {
    CardCertificate full;
    ASSERT_TRUE(full.setCertificateDer(personCertificate()));
    full.keyPath = QByteArray::fromHex("3F0050154331");
    full.certificatePath = QByteArray::fromHex("3F0050154332");
    EXPECT_TRUE(full.isValid());

    const std::function<void(CardCertificate&)> removals[] = {
        [](CardCertificate& c) { c.issuerName.clear(); },
        [](CardCertificate& c) { c.subjectName.clear(); },
        [](CardCertificate& c) { c.keyPath.clear(); },
        [](CardCertificate& c) { c.certificatePath.clear(); },
        [](CardCertificate& c) { c.setCertificateDer({}); },
    };
    for (const auto& remove : removals) {
        CardCertificate partial = full;
        remove(partial);
        EXPECT_FALSE(partial.isValid());
    }
}

// Two records without a certificate are not the same, nor is one with and one without. The last
// pair has equal names and differs in the serial, so matching names are not enough.
TEST(CardCertificate, SameCertificate) {
    const QByteArray der = personCertificate();
    CardCertificate a;
    CardCertificate b;
    EXPECT_FALSE(a.isSameCertificate(b));
    a.setCertificateDer(der);
    EXPECT_FALSE(a.isSameCertificate(b));
    b.setCertificateDer(der);
    EXPECT_TRUE(a.isSameCertificate(b));
    b.setCertificateDer(personCertificate(KeyType::EcP256, 2));
    EXPECT_FALSE(a.isSameCertificate(b));
}

// What counts as "not set" depends on the field: 0 for the PIN lengths, empty for paths and names,
// and -1 for the tries left.
TEST(CardCertificate, MergeTakesWhatIsSet) {
    CardCertificate base(1);
    base.minPinLength = 4;
    base.maxPinLength = 8;
    base.pinTriesLeft = 3;
    base.pinReference = 0x82;
    base.keyPath = "key";
    base.certificatePath = "cert";
    base.issuerName = "Issuer";
    base.subjectName = "Subject";

    // A default record brings -1 tries, 0 lengths and empty paths, so 3, 4 and "key" stay as they
    // were.
    CardCertificate unchanged = base;
    unchanged.merge(CardCertificate());
    EXPECT_EQ(unchanged.minPinLength, 4);
    EXPECT_EQ(unchanged.pinTriesLeft, 3);
    EXPECT_EQ(unchanged.keyPath, "key");
    EXPECT_EQ(unchanged.issuerName, "Issuer");

    CardCertificate fresh(0);
    fresh.pinTriesLeft = 0;
    fresh.pinReference = 0x01;
    fresh.maxPinLength = 12;
    fresh.certificatePath = "new cert";
    // This also fills the issuer and subject names, which is why the merged issuer changes
    // although no line here assigns it.
    fresh.setCertificateDer(personCertificate());
    CardCertificate merged = base;
    merged.merge(fresh);
    // 0 replaces 3 here, since only -1 means that the count is unknown. The minimum length stays 4
    // because the new record left it at 0.
    EXPECT_EQ(merged.pinTriesLeft, 0);
    EXPECT_EQ(merged.minPinLength, 4);
    EXPECT_EQ(merged.maxPinLength, 12);
    EXPECT_EQ(merged.certificatePath, "new cert");
    EXPECT_EQ(merged.keyPath, "key");
    EXPECT_EQ(merged.issuerName, "Test Citizen CA");
    EXPECT_TRUE(merged.isSameCertificate(fresh));
    // The PIN reference and the kind belong to the base record: the 0x01 and 0 of the new record
    // are not taken over.
    EXPECT_EQ(merged.pinReference, 0x82);
    EXPECT_EQ(merged.kind, 1);
}

// The clock counts milliseconds and is set for the whole class, not for one record, so each test
// in this group moves time for all its records at once by changing the member.
class PinCache : public ::testing::Test {
protected:
    void SetUp() override {
        now = 1'000'000;
        CardCertificate::setClock([this] { return now; });
    }
    // The clock function captured this fixture and must be taken out before the fixture is
    // destroyed. The time-out goes back to 0 so that later tests start with caching off.
    void TearDown() override {
        CardCertificate::setClock({});
        setPinTimeout(0);
    }
    std::int64_t now = 0;
};

// Offering a PIN uses up the caller's string even when nothing is kept: it becomes null and its
// buffer is overwritten, so the caller cannot use it afterwards.
TEST_F(PinCache, NothingIsCachedForSigningKeysOrWithoutTimeOut) {
    setPinTimeout(30);
    CardCertificate signing(1);
    QString pin = runtimeText("1234");
    // Shares the buffer of pin, so overwriting in place shows up here as "0000".
    const QString sharedWithCaller = pin;
    signing.cachePin(pin);
    EXPECT_TRUE(pin.isNull());
    EXPECT_EQ(sharedWithCaller, "0000");
    EXPECT_TRUE(signing.cachedPin().isEmpty());

    setPinTimeout(0);
    CardCertificate authentication(0);
    QString other = runtimeText("5678");
    authentication.cachePin(other);
    EXPECT_TRUE(other.isNull());
    EXPECT_TRUE(authentication.cachedPin().isEmpty());
}

// The limit itself is still in time: with 30 seconds the PIN is there at 29,000 and 30,000 ms and
// gone at 30,001. The reads in between do not extend its life.
TEST_F(PinCache, ExpiresAfterTheTimeOut) {
    setPinTimeout(30);
    CardCertificate record(0);
    QString pin = runtimeText("1234");
    record.cachePin(pin);
    EXPECT_TRUE(pin.isNull());

    QString first = record.cachedPin();
    EXPECT_EQ(first, "1234");
    wipeString(first); // the caller wipes its copy: the cache keeps its own
    now += 29'000;
    EXPECT_EQ(record.cachedPin(), "1234");
    now += 1'000;
    EXPECT_EQ(record.cachedPin(), "1234");
    now += 1;
    EXPECT_TRUE(record.cachedPin().isEmpty());
    // Back at 20,001 ms the PIN would be within the limit again, so one that was only hidden would
    // reappear.
    now -= 10'000;
    EXPECT_TRUE(record.cachedPin().isEmpty()); // wiped when it expired
}

// The PIN's age is compared with the current setting, not with an end time fixed when it was
// stored: 45 seconds pass under 60 and fail once the setting is 30.
TEST_F(PinCache, TimeOutIsReadAtEachCall) {
    setPinTimeout(60);
    CardCertificate record;
    QString pin = runtimeText("2468");
    record.cachePin(pin);
    now += 45'000;
    EXPECT_EQ(record.cachedPin(), "2468");
    setPinTimeout(30);
    EXPECT_TRUE(record.cachedPin().isEmpty());
}

TEST_F(PinCache, CopiesAreIndependent) {
    setPinTimeout(30);
    CardCertificate record;
    QString pin = runtimeText("1357");
    record.cachePin(pin);

    CardCertificate copy = record;
    CardCertificate assigned;
    assigned = record;
    // Clears this record only. The copies made before keep their PIN until they are cleared or
    // expire themselves.
    record.clearPinCache();
    EXPECT_TRUE(record.cachedPin().isEmpty());
    EXPECT_EQ(copy.cachedPin(), "1357");
    EXPECT_EQ(assigned.cachedPin(), "1357");

    CardCertificate moved = std::move(copy);
    EXPECT_EQ(moved.cachedPin(), "1357");
    now += 31'000;
    EXPECT_TRUE(moved.cachedPin().isEmpty());
    EXPECT_TRUE(assigned.cachedPin().isEmpty());

    // A new offer replaces the old PIN.
    QString newPin = runtimeText("9999");
    record.cachePin(newPin);
    EXPECT_EQ(record.cachedPin(), "9999");
}

// The cached PIN lives in storage the test holds: every buffer it used must read zero once the
// cache is cleared, has expired, or its record is assigned over or destroyed.
TEST_F(PinCache, StorageIsZeroAfterClearExpiryAndDestruction) {
    setPinTimeout(30);
    // Made before the first PIN is cached, so block 0 is that PIN's buffer, and kept outside the
    // inner scope so that the blocks can be read after the records are gone.
    testenv::HeldSecretStorage storage;
    const auto offer = [](CardCertificate& record, const char* digits) {
        QString pin = runtimeText(digits);
        record.cachePin(pin);
    };
    // Released blocks stay in the list, so the expected count only grows through the test: 1, then
    // 2, then 6.
    const auto expectAllGivenBackAndZero = [&storage](std::size_t expectedBlocks) {
        ASSERT_EQ(storage.blocks().size(), expectedBlocks);
        for (std::size_t i = 0; i < expectedBlocks; ++i) {
            EXPECT_TRUE(storage.blocks()[i].released) << "block " << i;
            EXPECT_TRUE(storage.isZero(i))
                << "block " << i << ": " << storage.contents(i).toHex().constData();
        }
    };
    {
        CardCertificate record(0);
        offer(record, "4711");
        ASSERT_EQ(storage.blocks().size(), 1u);
        // Four UTF-16 characters, low byte first, make 8 bytes. The literal is split after each \0
        // because "\07" in one piece would be read as a single octal escape, and the length is
        // given because the text holds zero bytes.
        EXPECT_EQ(storage.contents(0), QByteArray("4\0"
                                                  "7\0"
                                                  "1\0"
                                                  "1\0",
                                                  8)); // the cache's own buffer
        record.clearPinCache();
        expectAllGivenBackAndZero(1);

        offer(record, "8642");
        now += 31'000;
        EXPECT_TRUE(record.cachedPin().isEmpty()); // expired
        expectAllGivenBackAndZero(2);

        offer(record, "1357");         // block 2
        CardCertificate copy = record; // block 3
        // A move takes over block 3 and allocates nothing. If it copied instead, the count below
        // would be 7.
        CardCertificate moved = std::move(copy);
        CardCertificate assigned;
        assigned = record;            // block 4
        assigned = CardCertificate(); // block 4 given back
        offer(record, "2468");        // block 2 given back, block 5
        EXPECT_EQ(storage.blocks().size(), 6u);
    }
    // Blocks 3 and 5 were still in use by moved and record, and go back only when the scope ends.
    expectAllGivenBackAndZero(6);
}

TEST(CertificateQuery, KeepsItsCriteria) {
    // The card type goes in as an enumerator and is compared with 3 below, so the test also fixes
    // that number.
    const CertificateQuery query(1, "010101-123N", {"Issuer A"}, 2, {int(IdentityCard)}, {"Reader 1"});
    EXPECT_EQ(query.kind, 1);
    EXPECT_EQ(query.regNumber, "010101-123N");
    EXPECT_EQ(query.validIssuers, QSet<QString>{"Issuer A"});
    EXPECT_EQ(query.readerMode, 2);
    EXPECT_EQ(query.excludedCardTypes, QSet<int>{3});
    EXPECT_EQ(query.excludedReaders, QSet<QString>{"Reader 1"});
}

} // namespace
