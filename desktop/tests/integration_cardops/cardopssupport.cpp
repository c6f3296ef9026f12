/*
 * Shared helpers that narrow the simulated readers to chosen cards, drive PIN dialogs, and run
 * card operations so that a failure comes back as a value instead of an exception. VisibleCards
 * and FakeObserver change global state in their constructors and reset it in their destructors, so
 * their lifetime must span the calls that depend on them. verifyOnCard talks to the card in its
 * own session, whereas login goes through the caller's CardBuffer and gathers its outputs in one
 * struct.
 */
#include "cardopssupport.h"

#include "Card/cardbuffer.h"
#include "core/scexception.h"
#include "core/settings.h"
#include "support/testenvironment.h"

#include <gtest/gtest.h>

#include <QDialog>
#include <QLineEdit>
#include <QProcess>
#include <QSet>
#include <QTest>
#include <QThread>

namespace ops {

// An empty list hides every reader; the mode then still needs an index and gets 0.
VisibleCards::VisibleCards(const QList<int>& cards)
    : mode_(sim::Mode::Pcsc, cards.isEmpty() ? 0 : cards.first()) {
    QSet<QString> excluded;
    for (const sim::Profile& p : sim::profiles()) {
        if (!cards.contains(p.index)) {
            excluded.insert(Settings::normalizeReaderName(QString::fromStdWString(sim::readerName(p.index))));
        }
    }
    // The cards that are not activated are named explicitly too. The names form a set, so one
    // added by both loops counts once.
    for (int unactivated : {kUnactivated, kUnactivatedOrg, kNeverActivated}) {
        if (!cards.contains(unactivated)) {
            excluded.insert(
                Settings::normalizeReaderName(QString::fromStdWString(sim::readerName(unactivated))));
        }
    }
    Settings::instance()->setExcludedReaders(excluded);
}

VisibleCards::~VisibleCards() {
    // Clears the exclusions rather than restoring earlier ones, so two overlapping objects would
    // disturb each other.
    Settings::instance()->setExcludedReaders({});
}

bool waitForCard(int index, bool present) {
    return sim::waitForCard(index, present);
}

FakeObserver::FakeObserver() {
    setRegisteredObserver(this);
}

FakeObserver::~FakeObserver() {
    setRegisteredObserver(nullptr);
}

std::function<void(QWidget*)> refill(const QString& firstBefore, const QStringList& pins) {
    // Both arguments are captured by value because the function runs later, when the dialog is
    // shown.
    return [firstBefore, pins](QWidget* dialog) {
        static const char* const names[] = {"oldPinEdit", "newPinEdit", "verifyPinEdit", "newPin2Edit",
                                            "verifyPin2Edit"};
        if (auto* first = dialog->findChild<QLineEdit*>(QStringLiteral("oldPinEdit"))) {
            EXPECT_EQ(first->text(), firstBefore) << "the fields keep their values";
        }
        qsizetype next = 0;
        // The array's order decides which PIN goes where: with three visible fields, three PINs
        // fill old, new and verify. Absent or hidden fields use up no PIN.
        for (const char* name : names) {
            auto* edit = dialog->findChild<QLineEdit*>(QLatin1String(name));
            if (edit == nullptr || !edit->isVisible()) {
                continue;
            }
            edit->clear();
            if (next < pins.size()) {
                QTest::keyClicks(edit, pins.at(next++));
            }
        }
        // Fails when there were more PINs than visible fields.
        EXPECT_EQ(next, pins.size());
        if (auto* box = qobject_cast<QDialog*>(dialog)) {
            box->accept();
        }
    };
}

int verifyOnCard(int index, int kind, const QString& pin, int* triesLeft) {
    sim::Session session(sim::Mode::Pcsc, index);
    BufferedCard& card = session.card();
    // The count reaches the caller only on failure; after a success triesLeft keeps its old value.
    int tries = 0;
    try {
        card.readCia();
        card.selectApplicationAndKey(kind, 0);
        card.verifyPin(pin, tries, kind);
    } catch (const SCException& e) {
        if (triesLeft != nullptr) {
            *triesLeft = tries;
        }
        return e.code();
    }
    return 0;
}

QString asn1parse(const QByteArray& der) {
    const QString folder = testenv::freshFolder(QStringLiteral("asn1"));
    testenv::writeFile(folder + "/sig.der", der);
    QProcess process;
    process.start(QStringLiteral("openssl"), {"asn1parse", "-inform", "DER", "-in", folder + "/sig.der"});
    process.waitForFinished(60000);
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        return {};
    }
    return QString::fromUtf8(process.readAllStandardOutput());
}

Login login(CardBuffer& buffer, int kind, const QString& pin, const QByteArray& data,
            const QByteArray& signedInfo, QCryptographicHash::Algorithm hash, const QString& message) {
    Login result;
    result.pin = pin;
    // QString copies share their data, so the PIN gets a buffer of its own before the call that
    // may wipe it in place.
    result.pin.detach();
    result.signedInfo = signedInfo;
    try {
        // signedInfo goes in as the text and comes back as its signature. A code left unset means
        // success.
        buffer.signWithCard(data, CertificateQuery(kind, QString(), {}, 2, {}, {}), result.pin, QString(), 30,
                            hash, message, result.certificate, result.signature, result.reader,
                            result.readerMode, result.signedInfo, false, 0);
    } catch (const SCException& e) {
        result.code = e.code();
        result.detail = e.detail();
    }
    return result;
}

} // namespace ops
