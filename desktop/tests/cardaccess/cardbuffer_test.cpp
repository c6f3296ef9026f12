/*
 * Checks how CardBuffer matches, stores, offers and rescans cards, using generated certificates
 * and a virtual card whose state or answers each test sets. Matching and choice are tested without
 * a reader, by passing records in and reading back a flag or the chosen card. The store test puts
 * an original and a fresh card through storeCard and looks at whether they become one entry. The
 * reader tests set up the simulator before calling updateCardInfo, because that scan fills the
 * buffer.
 */
#include "cardfixture.h"

#include "Card/cardbuffer.h"
#include "Card/cardinteraction.h"
#include "core/dialogs/dialogcardinteraction.h"
#include "core/scexception.h"
#include "support/testcertificates.h"

#include <gtest/gtest.h>

namespace {

// The registration number goes into the subject's serialNumber attribute, while serial is the
// certificate's own number. Changing the latter alone gives different DER for the same holder and
// issuer.
QByteArray holderCertificate(const char* regNumber, const char* issuer, long serial = 1) {
    testenv::CertificateRequest request;
    request.subject = {{"serialNumber", regNumber}, {"CN", "Holder"}};
    request.issuer = {{"CN", issuer}};
    request.serial = serial;
    return testenv::makeCertificateDer(request);
}

TEST(CardBufferMatch, FlagsInOrder) {
    CardCertificate record;
    EXPECT_EQ(CardBuffer::matchCertificate(record, QString(), {}), 2);
    ASSERT_TRUE(record.setCertificateDer(holderCertificate("999198457", "Citizen CA")));
    struct Case {
        const char* regNumber;
        QSet<QString> issuers;
        int flag;
    };
    // Flag 1 is a match, 4 a wrong registration number and 8 an issuer outside the set. Comparison
    // is exact: the number with a trailing space gives 4, and "citizen ca" against "Citizen CA"
    // gives 8. An empty filter is not applied, so the fourth row passes on the number and fails on
    // the issuer.
    const QList<Case> cases = {
        {"", {}, 1},
        {"999198457", {}, 1},
        {"999198457", {"Citizen CA", "Other"}, 1},
        {"", {"Other"}, 8},
        {"999198458", {"Citizen CA"}, 4},
        {"999198457 ", {}, 4},
        {"999198457", {"citizen ca"}, 8},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CardBuffer::matchCertificate(record, QString::fromLatin1(c.regNumber), c.issuers), c.flag)
            << c.regNumber;
    }
    // The certificate is still set, yet a record with an empty issuer name gives 2, just like the
    // record that had no certificate.
    record.issuerName.clear();
    EXPECT_EQ(CardBuffer::matchCertificate(record, QString(), {}), 2);
}

// The store's cards are read through the scripted virtual card: GET DATA gives a UID.
using CardBufferStore = CardFixture;

// One shared identifier is enough for a match. storeCard then redirects the caller's pointer to
// the entry already kept, which is why the test compares pointers as well as buffer sizes.
TEST_F(CardBufferStore, SameCardBySerialCertificateOrUid) {
    const QByteArray auth = holderCertificate("1", "CA", 1);
    const QByteArray sign = holderCertificate("1", "CA", 2);
    const auto withPaths = [](CardCertificate& record, const QByteArray& der) {
        record.setCertificateDer(der);
        record.keyPath = "\x3f\x00";
        record.certificatePath = "\x43\x31";
    };
    // The answer is queued in the fixture but consumed by c, as both talk to the same simulator.
    // It is a seven-byte UID followed by the status word 90 00.
    const auto withUid = [this](BufferedCard& c, const char* uid) {
        script({uid});
        ASSERT_TRUE(c.readUid());
    };
    CardBuffer buffer;
    auto first = BufferedCardPointer::create(L"Reader 0", nullptr);
    first->setCardInfo("\x01", QByteArray(), "M", "ORGANISATION CARD");
    withUid(*first, "04a1b2c3d4e5f69000");
    withPaths(first->certificate(0, 0), auth);
    withPaths(first->certificate(1, 0), sign);
    BufferedCardPointer stored = first;
    buffer.storeCard(stored);
    ASSERT_EQ(buffer.cards().size(), 1);

    struct Case {
        const char* name;
        std::function<void(BufferedCard&)> make;
        bool same;
    };
    // Each row but the last gives the fresh card one identifier. The serial row matches although
    // its label X differs from the stored label, so the label does not decide. The other UID
    // differs in a single byte, f7 for f6. In the last row the fresh card has no identifier, and
    // missing values must not count as a match.
    const QList<Case> cases = {
        {"serial", [](BufferedCard& c) { c.setCardInfo("\x01", QByteArray(), "M", "X"); }, true},
        {"authentication", [&](BufferedCard& c) { withPaths(c.certificate(0, 0), auth); }, true},
        {"signing", [&](BufferedCard& c) { withPaths(c.certificate(1, 0), sign); }, true},
        {"uid", [&](BufferedCard& c) { withUid(c, "04a1b2c3d4e5f69000"); }, true},
        {"other serial", [](BufferedCard& c) { c.setCardInfo("\x02", QByteArray(), "M", "X"); }, false},
        {"other uid", [&](BufferedCard& c) { withUid(c, "04a1b2c3d4e5f79000"); }, false},
        {"nothing", [](BufferedCard&) {}, false},
    };
    for (const Case& c : cases) {
        CardBuffer copy;
        BufferedCardPointer original = BufferedCardPointer::create(L"Reader 0", nullptr);
        original->assign(*first);
        original->setCardInfo("\x01", QByteArray(), "M", "ORGANISATION CARD");
        copy.storeCard(original);
        // The fresh card sits in another reader so that the merge has something visible to carry
        // over to the original.
        auto fresh = BufferedCardPointer::create(L"Reader 1", nullptr);
        fresh->present = true;
        c.make(*fresh);
        BufferedCardPointer pointer = fresh;
        copy.storeCard(pointer);
        EXPECT_EQ(copy.cards().size(), c.same ? 1 : 2) << c.name;
        EXPECT_EQ(pointer == original, c.same) << c.name;
        if (c.same) {
            EXPECT_EQ(original->readerName(), QStringLiteral("Reader 1")) << c.name;
            EXPECT_TRUE(original->present) << c.name;
            // In the serial and certificate rows the fresh card has no UID, so merging must not
            // wipe the one the original holds.
            EXPECT_EQ(original->uid(), first->uid()) << c.name;
        }
    }
}

// Answers the certificate question with a fixed row and keeps what it was asked; any other
// question is a cancel.
class ChoiceAnswer : public CardInteraction {
public:
    // Registers itself as the global interaction, so the object must live through the call under
    // test. The destructor installs the dialog interaction, not the previous one, so these objects
    // must not be nested.
    explicit ChoiceAnswer(int row) : row_(row) { setCardInteraction(this); }
    ~ChoiceAnswer() override { setCardInteraction(&DialogCardInteraction::instance()); }
    QString askPin(const QString&, unsigned, bool, const QString&,
                   const std::optional<std::pair<QString, QString>>&, CancellationObject*) override {
        throw SCException(SCException::UserCancelled, QString());
    }
    int selectRow(const QString& label, const QStringList& choices, unsigned) override {
        labels.append(label);
        items = choices;
        return row_;
    }
    bool askRetry(const QString&, CancellationObject*) override { return false; }
    void showMessage(const QString&, QMessageBox::Icon) override {}
    bool askConfirmation(const QString&) override { return false; }
    void waitForCard(const QString&, unsigned, QObject*) override {
        throw SCException(SCException::UserCancelled, QString());
    }
    void askPinChange(const PinChangeForm&, bool, const std::function<QString(const PinChangeEntries&)>&,
                      PinChangeEntries&) override {
        throw SCException(SCException::UserCancelled, QString());
    }
    QStringList labels;
    QStringList items;

private:
    int row_;
};

// Every offered certificate is one entry naming its holder, its key type and its use; the chosen
// entry gives the card, the kind, and the RSA flag (set for an RSA key, left alone for EC).
TEST(CardBufferChoice, EntriesNameTheKeyTypeAndTheUse) {
    // EXPECT_TRUE is needed here: ASSERT_TRUE contains a plain return, which does not compile in a
    // lambda that returns a value.
    const auto record = [](int kind, const char* name, testenv::KeyType key) {
        testenv::CertificateRequest request;
        request.subject = {{"serialNumber", "999198457"}, {"CN", name}};
        request.issuer = {{"CN", "CA"}};
        request.key = key;
        request.serial = kind + 1;
        CardCertificate certificate(kind);
        EXPECT_TRUE(certificate.setCertificateDer(testenv::makeCertificateDer(request)));
        return certificate;
    };
    const QList<BufferedCardPointer> cards = {BufferedCardPointer::create(L"Reader 0", nullptr),
                                              BufferedCardPointer::create(L"Reader 1", nullptr)};
    const QList<ApplicableCertificate> offered = {
        {0, record(0, "Holder A", testenv::KeyType::Rsa2048)},
        {0, record(1, "Holder A", testenv::KeyType::EcP256)},
        {1, record(0, "Holder B", testenv::KeyType::EcP256)},
        {1, record(1, "Holder B", testenv::KeyType::Rsa2048)},
    };
    const QStringList expected = {
        QStringLiteral("Holder A (RSA authentication and encryption certificate)"),
        QStringLiteral("Holder A (EC signing certificate)"),
        QStringLiteral("Holder B (EC authentication and encryption certificate)"),
        QStringLiteral("Holder B (RSA signing certificate)"),
    };
    struct Case {
        int row;
        bool rsaBefore;
        int kind;
        bool rsaAfter;
        int card;
    };
    // Row 1 holds an EC key and runs twice: the flag goes in as false and as true and must come
    // out unchanged. Row 3 holds an RSA key, so false becomes true, with kind 1 and card 1.
    const QList<Case> cases = {
        {0, false, 0, true, 0},  {1, false, 1, false, 0}, {1, true, 1, true, 0},
        {2, false, 0, false, 1}, {3, false, 1, true, 1},
    };
    for (const Case& c : cases) {
        ChoiceAnswer answer(c.row);
        int kind = -1;
        bool rsa = c.rsaBefore;
        const BufferedCardPointer chosen = CardBuffer().askCertificateChoice(cards, offered, 30, kind, rsa);
        EXPECT_EQ(answer.labels, QStringList{QStringLiteral("Select certificate:")}) << c.row;
        EXPECT_EQ(answer.items, expected) << c.row;
        EXPECT_EQ(kind, c.kind) << c.row;
        EXPECT_EQ(rsa, c.rsaAfter) << c.row;
        EXPECT_EQ(chosen, cards.at(c.card)) << c.row;
    }

    // A single certificate is still offered as a choice.
    ChoiceAnswer single(0);
    int kind = -1;
    bool rsa = false;
    CardBuffer().askCertificateChoice(cards.mid(0, 1), offered.mid(1, 1), 30, kind, rsa);
    EXPECT_EQ(single.items, expected.mid(1, 1));
}

TEST(CardBufferReaders, MultiStringSplitsAtTheEmptyName) {
    // The double zero ends the list, so the text after it is not returned. The size passed is 31
    // characters and includes the literal's own terminator.
    const wchar_t names[] = L"Reader A\0Reader B 01\0\0Ignored\0";
    EXPECT_EQ(splitReaderMultiString(names, sizeof(names) / sizeof(wchar_t)),
              (QList<std::wstring>{L"Reader A", L"Reader B 01"}));
    EXPECT_TRUE(splitReaderMultiString(L"\0", 2).isEmpty());
    // Length 3 leaves out the terminator: a name that runs up to the end of the range is kept.
    EXPECT_EQ(splitReaderMultiString(L"Cut", 3), QList<std::wstring>{L"Cut"});
}

TEST(CardBufferSearch, NothingBeforeTheFirstScan) {
    CardBuffer buffer;
    try {
        buffer.findCards(0, CertificateQuery(0, QString(), {}, 2, {}, {}));
        FAIL() << "no exception";
    } catch (const SCException& e) {
        EXPECT_EQ(e.code(), SCException::NoCardFound);
    }
    EXPECT_THROW(buffer.certificatesOfKind(0, QString(), {}), SCException);
}

using VirtualBuffer = CardFixture;

TEST_F(VirtualBuffer, NoReaderMeansNoReaderFound) {
    simulator.state = QStringLiteral("ReaderDisconnected");
    CardBuffer buffer;
    try {
        buffer.updateCardInfo();
        FAIL() << "no exception";
    } catch (const SCException& e) {
        EXPECT_EQ(e.code(), SCException::NoReaderFound);
        EXPECT_EQ(e.detail(), QStringLiteral("8010002e"));
    }
    // The watch starts after the first failure, so these lines come from readersAndCards, which
    // logs the error and returns an empty list where updateCardInfo throws.
    LogWatch log;
    EXPECT_TRUE(buffer.readersAndCards().isEmpty());
    const QString lines = log.added();
    EXPECT_TRUE(lines.contains("Failed to get readers and cards: 1007"));
    EXPECT_TRUE(lines.contains("Failed to get readers and cards from buffer: 1007"));
}

// An empty reader is no error: the scan returns false without throwing. The snapshot is wider than
// cards(), as it also has an entry for the reader, with present false and no serial number.
TEST_F(VirtualBuffer, UnreadableCardIsDroppedAndNoCardCountsAsConnected) {
    simulator.state = QStringLiteral("CardRemoved");
    CardBuffer buffer;
    EXPECT_FALSE(buffer.updateCardInfo());
    EXPECT_TRUE(buffer.cards().isEmpty());
    EXPECT_TRUE(buffer.noCardConnected());
    const QList<BufferedCardPointer> snapshot = buffer.readersAndCards();
    ASSERT_EQ(snapshot.size(), 1) << "the empty reader";
    EXPECT_EQ(snapshot.first()->readerName(), QStringLiteral("Virtual"));
    EXPECT_FALSE(snapshot.first()->present);
    EXPECT_TRUE(snapshot.first()->serialNumber().isEmpty());
}

} // namespace

namespace {

TEST_F(VirtualBuffer, RescanKeepsTheStoredEntry) {
    // Length byte 0d announces 13 bytes of content; with the two header bytes and two trailing
    // zeros the file has 17. The element 04 02 12 34 carries the serial number.
    const QByteArray info = QByteArray::fromHex("300d020100040212340c00800241420000");
    simulator.card = [&info](const QByteArray& command) {
        if (command.startsWith(QByteArray::fromHex("00a40204025032"))) {
            return QByteArray::fromHex("62038001") + static_cast<char>(info.size()) +
                   QByteArray::fromHex("9000");
        }
        // Returns as many bytes as the length byte asks for, counted from the start of the file;
        // the command's offset is not looked at.
        if (command.startsWith(QByteArray::fromHex("00b0"))) {
            return info.left(static_cast<std::uint8_t>(command[4])) + QByteArray::fromHex("9000");
        }
        return QByteArray::fromHex("9000");
    };
    CardBuffer buffer;
    EXPECT_TRUE(buffer.updateCardInfo());
    ASSERT_EQ(buffer.cards().size(), 1);
    const BufferedCardPointer stored = buffer.cards().first();
    EXPECT_EQ(stored->serialNumber(), QByteArray::fromHex("1234"));
    // The second scan reads a new record, recognises it by its serial number and lets it go.
    EXPECT_FALSE(buffer.updateCardInfo());
    // Comparing pointers shows that the entry itself survived the rescan, not an equal copy. Its
    // handle is 0 while present is true, so a zero handle does not mean an absent card.
    EXPECT_EQ(buffer.cards(), QList<BufferedCardPointer>{stored});
    EXPECT_EQ(buffer.currentCard(), stored);
    EXPECT_EQ(stored->handle(), 0u);
    EXPECT_TRUE(stored->present);
}

} // namespace
