#pragma once

#include "Card/bufferedcard.h"
#include "Card/cardcertificate.h"
#include "Card/certificatequery.h"
#include "platform/winscardw.h"

#include <QList>
#include <QObject>
#include <QSet>
#include <QSharedPointer>
#include <QString>

#include <string>

using BufferedCardPointer = QSharedPointer<BufferedCard>;

class SCSSelector;

// A certificate that an SCS request may use: its card's index in the returned card list and a
// copy of the record.
struct ApplicableCertificate {
    int cardIndex = 0;
    CardCertificate certificate;
};

// The reader names of a context; throws NoReaderFound (1007) or ListReadersFailed (1151).
QList<std::wstring> listReaderNames(SCARDCONTEXT context);
// The names of a PC/SC multi-string, up to its first empty name.
QList<std::wstring> splitReaderMultiString(const wchar_t* multiString, std::size_t length);

// The application's memory of the cards in the readers and the entry point of the card
// operations. Main thread only: the status observer's worker reaches it through queued calls.
// Every card read connects the card, reads and disconnects it again.
class CardBuffer : public QObject {
    Q_OBJECT

public:
    explicit CardBuffer(QObject* parent = nullptr);
    ~CardBuffer() override;

    // Scans.
    bool updateCards(SCARDCONTEXT context, bool withCertificates, int kind, int index);
    bool updateCardInfo();
    bool updateCardCertificates(int kind, int index);
    bool updateCardCertificatesIn(SCARDCONTEXT context, int kind, int index);
    bool refreshCards();
    QList<BufferedCardPointer> readAllCards(SCARDCONTEXT context);

    void storeCard(BufferedCardPointer& card);
    void forgetCard(const QString& regNumber);
    // Contactless reconnection: connects the card in the reader with a fresh PACE session for the
    // password, reads its certificates into the buffer and returns the registration number of its
    // authentication certificate (empty when it could not be read). Connection and PACE failures
    // propagate as SCException. requiredUid: only the card with this UID is connected (the card
    // of a running session); uid receives the UID of the card connected.
    QString reconnectNfcCard(const std::wstring& readerName, const QString& password,
                             const QByteArray& requiredUid = {}, QByteArray* uid = nullptr);
    void readCardCertificates(SCARDCONTEXT context, const BufferedCardPointer& card, int kind, int index);

    // Snapshots.
    bool hasCardFor(const QString& regNumber) const;
    QList<BufferedCardPointer> contactlessCards() const;
    QList<BufferedCardPointer> cardsFromBuffer();
    QList<BufferedCardPointer> readersAndCards();
    QList<BufferedCardPointer> unactivatedCards();

    // Matching.
    static int matchCertificate(const CardCertificate& certificate, const QString& regNumber,
                                const QSet<QString>& validIssuers);
    QList<BufferedCardPointer> findCards(SCARDCONTEXT context, const CertificateQuery& query);
    QList<CardCertificate> certificatesOfKind(int kind, const QString& regNumber,
                                              const QSet<QString>& validIssuers);
    // Throws SCException NoCardFound (1000) or SCSException 401.
    QList<BufferedCardPointer> applicableCertificates(SCARDCONTEXT context, const SCSSelector& selector,
                                                      QList<ApplicableCertificate>& certificates,
                                                      const QString& contentType);

    const QList<BufferedCardPointer>& cards() const { return cards_; }
    const BufferedCardPointer& currentCard() const { return currentCard_; }
    bool noCardConnected() const { return noCardConnected_; }

    QString nfcRegNumber;
    QString requestRegNumber;

private:
    // The certificates a card lacks, and its CA certificates; a card with a UID is left alone.
    void completeCertificates(BufferedCard& card);

    BufferedCardPointer currentCard_;
    QList<BufferedCardPointer> cards_;
    bool noCardConnected_ = true;
};
