#pragma once
// Helpers of the card-operation tests: which simulated cards the card buffer sees, a stand-in
// for the status observer, and the indexes of the cards that are not activated.

#include "Card/cardcertificate.h"
#include "Card/observer.h"
#include "integration_card/simulatedcards.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

class CardBuffer;
class QWidget;

namespace ops {

// The indexes of the "unactivated" and "unactivated-org" profiles in cards.txt. The activation
// tests activate these two; the third, another "unactivated" card, is never activated.
inline constexpr int kUnactivated = 6;
inline constexpr int kUnactivatedOrg = 7;
inline constexpr int kNeverActivated = 8;

// Excludes every reader but those of the given cards for the life of the object (PC/SC mode).
class VisibleCards {
public:
    explicit VisibleCards(const QList<int>& cards);
    ~VisibleCards();

private:
    sim::ModeScope mode_;
};

// Waits (a bounded while) until pcscd reports the card in or out.
[[nodiscard]] bool waitForCard(int index, bool present);

// The registered observer while it lives; records the readers named to it.
class FakeObserver : public QObject, public Observer {
    Q_OBJECT

public:
    FakeObserver();
    ~FakeObserver() override;
    void update(const QString& readerName) override { readers.append(readerName); }
    QStringList readers;

signals:
    void cardInserted() override;
    void cardRemoved() override;
    void readerInserted() override;
    void readerRemoved() override;
};

// Answers a PIN-change dialog shown again after Retry: checks that its fields kept what was
// typed before (the first field's text), clears them, types the PINs into the visible fields
// and accepts.
std::function<void(QWidget*)> refill(const QString& firstBefore, const QStringList& pins);

// Verifies a PIN on the card in a session of its own; the code of the failure or 0.
int verifyOnCard(int index, int kind, const QString& pin, int* triesLeft = nullptr);

// openssl asn1parse of DER bytes; its output, or empty when openssl refuses them.
QString asn1parse(const QByteArray& der);

// What CardBuffer::signWithCard handed back: its outputs, or the code and detail of its failure.
struct Login {
    QString pin;
    CardCertificate certificate;
    QByteArray signature;
    QString reader;
    QString readerMode;
    QByteArray signedInfo;
    std::optional<int> code;
    QString detail;
};

// CardBuffer::signWithCard over the data with a query of the kind and no exclusions, the PIN
// (empty: the user types it), the SignedInfo, the hash and the PIN dialog's message.
Login login(CardBuffer& buffer, int kind, const QString& pin, const QByteArray& data,
            const QByteArray& signedInfo = {},
            QCryptographicHash::Algorithm hash = QCryptographicHash::Sha256, const QString& message = {});

} // namespace ops
