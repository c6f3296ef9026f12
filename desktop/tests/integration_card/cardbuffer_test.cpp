/*
 * Runs CardBuffer against simulated cards and checks which entries it keeps, which commands it
 * sends and what its searches return. The fixture inserts the cards in PC/SC mode; a test then
 * removes or inserts cards through the simulator, or hides readers through Settings, scans, and
 * compares the result with the simulator's certificate files and APDU logs. Settings is one shared
 * instance, so an exclusion stays in force for later scans until it is cleared. After a card is
 * removed or inserted, the test waits for the new state before it scans again.
 */
#include "simulatedcards.h"

#include "Card/cardbuffer.h"
#include "Card/scsselector.h"
#include "core/scexception.h"
#include "core/scsexception.h"
#include "core/settings.h"

#include <gtest/gtest.h>

#include <QMap>
#include <QSettings>

namespace {

using sim::Mode;

// Goes through the settings file rather than a setter: sync() writes the values out first, because
// load() has to find them when it reads the settings again.
void setPin1Timeout(int seconds) {
    QSettings file(Settings::instance()->userSettingsFileName(), QSettings::IniFormat);
    file.setValue("CurrentVersion", "4.1.1.0");
    file.setValue("Pin1BufferTimeout", seconds);
    file.sync();
    Settings::instance()->load();
}

// Identifies a card by the bytes of its authentication certificate, so the result does not depend
// on the order of the list. A null pointer means that no entry matches; the removal test relies on
// that to show that an entry was dropped.
BufferedCardPointer entryFor(const QList<BufferedCardPointer>& cards, const sim::Profile& p) {
    const QByteArray der = sim::cardFile(p.index, "auth");
    for (const BufferedCardPointer& card : cards) {
        if (card->certificateAt(0, 0).toDer() == der) {
            return card;
        }
    }
    return {};
}

// Shared state is set up and undone here. Teardown clears the exclusions and puts the cards back
// even when an assertion ended the test early, and only then ends the PC/SC mode.
class CardBufferScan : public ::testing::Test {
protected:
    void SetUp() override {
        mode_ = std::make_unique<sim::ModeScope>(Mode::Pcsc, 0);
        sim::insertAllCards();
    }
    void TearDown() override {
        Settings::instance()->setExcludedReaders({});
        Settings::instance()->setExcludedCardTypes({});
        sim::insertAllCards();
        mode_.reset();
    }
    // Held by pointer so that the mode can begin in SetUp and end at a chosen point of TearDown,
    // after the cards are back.
    std::unique_ptr<sim::ModeScope> mode_;
};

// Follows one card through two removals. With N profiles the buffer holds N entries after the
// first removal, which updateCardInfo sees first, and N - 1 after the second, which refreshCards
// sees first.
TEST_F(CardBufferScan, OneEntryPerCardAndRemovalKeepsOrDropsIt) {
    setPin1Timeout(300);
    CardBuffer buffer;
    EXPECT_TRUE(buffer.updateCardCertificates(0, 0));
    EXPECT_FALSE(buffer.noCardConnected());
    ASSERT_EQ(buffer.cards().size(), sim::profiles().size());
    for (const sim::Profile& p : sim::profiles()) {
        const BufferedCardPointer card = entryFor(buffer.cards(), p);
        ASSERT_TRUE(card) << p.name;
        EXPECT_TRUE(card->present);
        EXPECT_EQ(card->label(), QString::fromLatin1(p.label));
        EXPECT_EQ(card->readerNameW(), sim::readerName(p.index));
    }
    // The copied list holds the entry pointers, so the comparison after the next scan checks
    // identity: an equal card in a newly created entry would fail it.
    const QList<BufferedCardPointer> before = buffer.cards();
    EXPECT_FALSE(buffer.updateCardInfo()) << "nothing changed";
    EXPECT_EQ(buffer.cards(), before) << "the same entries, not new ones";

    const sim::Profile& removed = sim::profile("org-ec");
    const BufferedCardPointer entry = entryFor(buffer.cards(), removed);
    QString pin = QStringLiteral("1234");
    // The literal's characters lie in static storage; detaching gives the string a buffer of its
    // own before it is handed to the PIN cache.
    pin.detach();
    entry->certificate(0, 0).cachePin(pin);
    ASSERT_EQ(entry->certificate(0, 0).cachedPin(), QStringLiteral("1234"));

    // The simulator's command and the reader's state are separate things, hence the wait: a scan
    // made before PC/SC shows the card as gone would report no change.
    sim::cardEnv({"remove", QString::number(removed.index)});
    ASSERT_TRUE(sim::waitForCard(removed.index, false));
    EXPECT_TRUE(buffer.updateCardInfo());
    EXPECT_EQ(buffer.cards().size(), sim::profiles().size()) << "kept by updateCards";
    EXPECT_FALSE(entry->present);
    // The entry outlives the removal, but its cached PIN must not: a card put back later would
    // otherwise be used without asking for the PIN.
    EXPECT_TRUE(entry->certificate(0, 0).cachedPin().isEmpty());

    // refreshCards returns false here and keeps the entry, because updateCardInfo has already
    // marked it absent. To see refreshCards drop an entry, the card has to be inserted, recognised
    // and removed again, so that this call is the first to notice the removal.
    EXPECT_FALSE(buffer.refreshCards()) << "its absence was already seen";
    EXPECT_EQ(buffer.cards().size(), sim::profiles().size());
    sim::cardEnv({"insert", QString::number(removed.index)});
    ASSERT_TRUE(sim::waitForCard(removed.index, true));
    EXPECT_TRUE(buffer.refreshCards());
    EXPECT_TRUE(entry->present) << "recognised again";
    sim::cardEnv({"remove", QString::number(removed.index)});
    ASSERT_TRUE(sim::waitForCard(removed.index, false));
    EXPECT_TRUE(buffer.refreshCards());
    EXPECT_EQ(buffer.cards().size(), sim::profiles().size() - 1) << "dropped by refreshCards";
    EXPECT_FALSE(entryFor(buffer.cards(), removed));
    setPin1Timeout(0);
}

// What the SCS version answer asks of the buffer (a refresh, then the readers-and-cards
// snapshot), with two cards that the buffer already knows: both scans read each card's card
// information, which tells the card from another, and nothing more; the cards keep their entries
// and certificates.
TEST_F(CardBufferScan, KnownCardsAreReadForTheirCardInformationOnly) {
    // The order matters: the lists that commands() returns follow it, so position i in information
    // and answer belongs to shown[i].
    const QList<int> shown = {sim::profile("fineid-id-rsa").index, sim::profile("org-ec").index};
    QSet<QString> hidden;
    for (const sim::Profile& p : sim::profiles()) {
        if (!shown.contains(p.index)) {
            hidden.insert(Settings::normalizeReaderName(QString::fromStdWString(sim::readerName(p.index))));
        }
    }
    // Hiding the other readers leaves two cards to scan, which is why the buffer is expected to
    // hold exactly two entries.
    Settings::instance()->setExcludedReaders(hidden);
    // Returns the commands sent since the previous call and empties the logs. A call whose result
    // is ignored therefore marks the start of a new measurement.
    const auto commands = [&] {
        QList<QStringList> logs;
        for (int card : shown) {
            logs.append(sim::apduLog(card));
            sim::resetApduLog(card);
        }
        return logs;
    };

    // The card information of the two cards.
    commands();
    // A temporary buffer knows no card yet, and a single updateCardInfo on it gives the reference:
    // the commands of one reading of the card information.
    CardBuffer{}.updateCardInfo();
    const QList<QStringList> information = commands();

    // The buffer as the running program holds it: the start-up snapshot and the refresh of the
    // insertion, then one version answer.
    CardBuffer buffer;
    buffer.readersAndCards();
    buffer.refreshCards();
    buffer.refreshCards();
    buffer.readersAndCards();
    const QList<BufferedCardPointer> entries = buffer.cards();
    ASSERT_EQ(entries.size(), 2);
    // Discards what the preparation sent, so that answer holds the commands of the next two scans
    // alone.
    commands();
    EXPECT_FALSE(buffer.refreshCards());
    const QList<BufferedCardPointer> snapshot = buffer.readersAndCards();
    const QList<QStringList> answer = commands();

    EXPECT_EQ(buffer.cards(), entries) << "the same entries";
    // The certificates are still in the entries, although the log comparison below leaves no room
    // for commands that would have read them again.
    for (const BufferedCardPointer& card : entries) {
        EXPECT_TRUE(card->present);
        EXPECT_TRUE(card->hasValidCertificate(0, 0));
        EXPECT_TRUE(card->hasValidCertificate(1, 0));
        EXPECT_FALSE(card->rootCertificate(0).toDer().isEmpty());
        EXPECT_FALSE(card->middleCertificate(0).toDer().isEmpty());
    }
    ASSERT_EQ(snapshot.size(), 2);
    for (int i = 0; i < shown.size(); ++i) {
        // Guards the comparison that follows: two empty logs would be equal as well and would
        // prove nothing.
        EXPECT_FALSE(information[i].isEmpty());
        // One reading comes from refreshCards and one from readersAndCards. If the card
        // information takes n commands, the log must hold these n twice in the same order, 2n in
        // all; a single extra certificate read makes the lists differ.
        EXPECT_EQ(answer[i], information[i] + information[i]) << "card " << shown[i];
    }

    // A card taken out and put back between two scans is recognised by its card information.
    sim::cardEnv({"remove", QString::number(shown[1])});
    ASSERT_TRUE(sim::waitForCard(shown[1], false));
    sim::cardEnv({"insert", QString::number(shown[1])});
    ASSERT_TRUE(sim::waitForCard(shown[1], true));
    buffer.refreshCards();
    // Only one scan ran since the logs were last emptied, so the reference is expected once here,
    // not twice.
    EXPECT_EQ(commands(), information);
    EXPECT_EQ(buffer.cards(), entries) << "and recognised";
}

// The scans of a login (the buffer's scan with the authentication certificate, then the
// readers-and-cards snapshot), run twice on a buffer: the card gets the same commands through
// the virtual-card mode's simulator as through PC/SC, the first time and when it is known.
TEST_F(CardBufferScan, VirtualModeSendsTheCommandsOfPcsc) {
    for (const char* name : {"fineid-id-rsa", "org-ec"}) {
        const sim::Profile& p = sim::profile(name);
        SCOPED_TRACE(name);
        // In PC/SC mode the other cards are hidden by their readers, which leaves the one card
        // under test. The virtual mode is given the card's index by its scope and runs with no
        // exclusions.
        QSet<QString> others;
        for (const sim::Profile& other : sim::profiles()) {
            if (other.index != p.index) {
                others.insert(
                    Settings::normalizeReaderName(QString::fromStdWString(sim::readerName(other.index))));
            }
        }
        QMap<Mode, QList<QStringList>> logs;
        for (const Mode mode : {Mode::Pcsc, Mode::Virtual}) {
            sim::ModeScope scope(mode, p.index);
            Settings::instance()->setExcludedReaders(mode == Mode::Pcsc ? others : QSet<QString>());
            // Each mode gets a fresh buffer that serves both rounds: in round 0 the card is new to
            // it, in round 1 it is known. The log is reset at the start of a round, so entry 0 and
            // entry 1 of a mode's list hold one round each.
            CardBuffer buffer;
            for (int round = 0; round < 2; ++round) {
                sim::resetApduLog(p.index);
                buffer.updateCardCertificates(0, 0);
                buffer.readersAndCards();
                logs[mode].append(sim::apduLog(p.index));
            }
        }
        Settings::instance()->setExcludedReaders({});
        ASSERT_EQ(logs[Mode::Pcsc].size(), 2);
        EXPECT_FALSE(logs[Mode::Pcsc].at(0).isEmpty());
        EXPECT_EQ(logs[Mode::Virtual].at(0), logs[Mode::Pcsc].at(0)) << "a card met for the first time";
        EXPECT_EQ(logs[Mode::Virtual].at(1), logs[Mode::Pcsc].at(1)) << "a known card";
    }
}

// Uses both filters at once: org-rsa goes out by its reader's name and the identity cards by their
// type, which leaves two cards.
TEST_F(CardBufferScan, ExcludedReadersAndCardTypesAreLeftOut) {
    const sim::Profile& organisation = sim::profile("org-rsa");
    const QString reader = QString::fromStdWString(sim::readerName(organisation.index));
    Settings::instance()->setExcludedReaders({Settings::normalizeReaderName(reader)});
    Settings::instance()->setExcludedCardTypes({IdentityCard});

    CardBuffer buffer;
    buffer.updateCardInfo();
    PcscContext context;
    // readAllCards hands its list straight to the caller, so it is checked beside the stored
    // entries: the exclusions have to hold on both ways.
    const QList<BufferedCardPointer> direct = buffer.readAllCards(context.handle());
    for (const QList<BufferedCardPointer>& list : {buffer.cards(), direct}) {
        for (const BufferedCardPointer& card : list) {
            EXPECT_FALSE(card->isIdentityCard()) << card->readerName().toStdString();
            EXPECT_NE(Settings::normalizeReaderName(card->readerName()),
                      Settings::normalizeReaderName(reader));
        }
    }
    EXPECT_EQ(buffer.cards().size(), 2) << "org-ec and pro-rsa3072";
    EXPECT_EQ(direct.size(), 2);
}

// A snapshot has one element for each reader, the stored list one for each card. With one of N
// cards taken out, the snapshot has N elements, one of them not present, and cards() has N - 1.
TEST_F(CardBufferScan, SnapshotsListReadersAndCards) {
    const sim::Profile& empty = sim::profile("pro-rsa3072");
    sim::cardEnv({"remove", QString::number(empty.index)});
    ASSERT_TRUE(sim::waitForCard(empty.index, false));

    CardBuffer buffer;
    const QList<BufferedCardPointer> snapshot = buffer.readersAndCards();
    ASSERT_EQ(snapshot.size(), sim::profiles().size());
    int emptyReaders = 0;
    // A set drops duplicates, so a card listed twice would leave fewer than N - 1 serial numbers.
    QSet<QByteArray> serials;
    for (const BufferedCardPointer& card : snapshot) {
        if (!card->present) {
            ++emptyReaders;
            EXPECT_EQ(card->readerNameW(), sim::readerName(empty.index));
            EXPECT_TRUE(card->serialNumber().isEmpty());
        } else {
            serials.insert(card->serialNumber());
        }
    }
    EXPECT_EQ(emptyReaders, 1);
    EXPECT_EQ(serials.size(), sim::profiles().size() - 1) << "each card once";
    EXPECT_EQ(buffer.cards().size(), sim::profiles().size() - 1) << "the empty reader is not stored";
    EXPECT_TRUE(buffer.unactivatedCards().isEmpty());
}

TEST_F(CardBufferScan, SearchesByHolderAndKind) {
    CardBuffer buffer;
    PcscContext context;
    buffer.updateCardCertificatesIn(context.handle(), 0, 0);
    const sim::Profile& identity = sim::profile("fineid-id-rsa");
    // The holder's number is taken from the authentication certificate and then used to look for
    // signing certificates (kind 1), which works because both name the same holder.
    const QString regNumber = entryFor(buffer.cards(), identity)->certificateAt(0, 0).serialNumber();
    ASSERT_FALSE(regNumber.isEmpty());

    const QList<BufferedCardPointer> found =
        buffer.findCards(context.handle(), CertificateQuery(1, regNumber, {}, 2, {}, {}));
    EXPECT_FALSE(found.isEmpty());
    for (const BufferedCardPointer& card : found) {
        EXPECT_EQ(card->certificateAt(1, 0).serialNumber(), regNumber);
    }
    // The two failing searches must stay distinguishable: cards are there but none belongs to the
    // holder in the first, and no card qualifies at all in the second. FAIL() returns from the
    // test if the call does not throw.
    try {
        buffer.findCards(context.handle(), CertificateQuery(0, "no such holder", {}, 2, {}, {}));
        FAIL() << "no exception";
    } catch (const SCException& e) {
        EXPECT_EQ(e.code(), SCException::RegNumberMismatch);
    }
    try {
        buffer.findCards(context.handle(), CertificateQuery(0, QString(), {}, 1, {}, {}));
        FAIL() << "no exception";
    } catch (const SCException& e) {
        EXPECT_EQ(e.code(), SCException::NoCardFound) << "contact cards only";
    }

    // Adds the second signing certificate to the entries. The lists are compared in order, so
    // certificatesOfKind has to give the first signing certificate before the second.
    buffer.updateCardCertificatesIn(context.handle(), 1, 1); // the second signing certificate
    const QList<CardCertificate> signing = buffer.certificatesOfKind(1, regNumber, {});
    QList<QByteArray> der;
    for (const CardCertificate& record : signing) {
        der.append(record.toDer());
    }
    EXPECT_EQ(der, (QList<QByteArray>{sim::cardFile(identity.index, "sign"),
                                      sim::cardFile(identity.index, "sign2")}));
}

} // namespace

namespace {

// The selector asks for EC keys with the nonRepudiation usage, so an RSA signing key is passed
// over even when the same card has a second key that fits, as with fineid-id-rsa.
TEST_F(CardBufferScan, ApplicableCertificatesForAnScsSelector) {
    CardBuffer buffer;
    PcscContext context;
    buffer.updateCardInfo();
    SCSSelector selector;
    selector.keyusages = {QStringLiteral("nonRepudiation")};
    selector.keyalgorithms = {QStringLiteral("EC")};
    selector.strictKeyPolicy = true;
    QList<ApplicableCertificate> certificates;
    const QList<BufferedCardPointer> cards =
        buffer.applicableCertificates(context.handle(), selector, certificates, QStringLiteral("digest"));

    // The EC signing keys: fineid-id-rsa's second, fineid-id-ec's first, org-ec's, fineid-id-v30's second.
    QSet<QByteArray> expected;
    for (const auto& [name, file] : QList<QPair<const char*, const char*>>{{"fineid-id-rsa", "sign2"},
                                                                           {"fineid-id-ec", "sign"},
                                                                           {"org-ec", "sign"},
                                                                           {"fineid-id-v30", "sign2"}}) {
        expected.insert(sim::cardFile(sim::profile(name).index, file));
    }
    // Sets are compared, so the order in which the certificates are offered does not matter.
    QSet<QByteArray> offered;
    for (const ApplicableCertificate& entry : certificates) {
        offered.insert(entry.certificate.toDer());
        // cardIndex points into the list that this same call returned, not into buffer.cards().
        // The bound is asserted before the index is used, and the certificate must be one of the
        // two signing certificates of that card.
        ASSERT_LT(entry.cardIndex, cards.size());
        EXPECT_TRUE(cards.at(entry.cardIndex)->certificateAt(1, 0).toDer() == entry.certificate.toDer() ||
                    cards.at(entry.cardIndex)->certificateAt(1, 1).toDer() == entry.certificate.toDer());
    }
    EXPECT_EQ(offered, expected);
    EXPECT_EQ(cards.size(), 4);

    // No end user certificate carries this usage, so the result is an exception with status 401
    // instead of an empty list.
    selector.keyusages = {QStringLiteral("keyCertSign")};
    certificates.clear();
    try {
        buffer.applicableCertificates(context.handle(), selector, certificates, QStringLiteral("digest"));
        FAIL() << "no exception";
    } catch (const SCSException& e) {
        EXPECT_EQ(e.status(), 401);
        EXPECT_EQ(e.message(), QStringLiteral("Unauthorized: No applicable end user certificates found"));
    }
}

} // namespace
