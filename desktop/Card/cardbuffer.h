#pragma once

#include "Card/bufferedcard.h"
#include "Card/cardcertificate.h"
#include "Card/certificatequery.h"
#include "Card/scscardaccess.h"
#include "platform/winscardw.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QSharedPointer>
#include <QString>

#include <functional>
#include <optional>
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
//
// The card operations with the user (selection, login, signing, SCS signing, activation and PIN
// management) show modal dialogs and throw SCException or, for the SCS operations,
// SCSException. A time-out argument is in seconds, 0 meaning none.
class CardBuffer : public QObject, public ScsCardAccess {
    Q_OBJECT

public:
    explicit CardBuffer(QObject* parent = nullptr);
    ~CardBuffer() override;

    // Scans: each connects the card of every reader and reads its card information, which tells
    // one card from another. updateCards returns whether a card appeared or went since the
    // previous scan of any caller.
    bool updateCards(SCARDCONTEXT context, bool withCertificates, int kind, int index);
    // updateCards in a context of their own.
    bool updateCardInfo();
    bool updateCardCertificates(int kind, int index);
    bool updateCardCertificatesIn(SCARDCONTEXT context, int kind, int index);
    bool refreshCards();
    // refreshCards in the caller's context.
    bool refreshCardsIn(SCARDCONTEXT context);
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
    // The two snapshots in the caller's context, which serves every scan of them.
    QList<BufferedCardPointer> cardsFromBufferIn(SCARDCONTEXT context);
    QList<BufferedCardPointer> readersAndCardsIn(SCARDCONTEXT context);
    // refreshCards, then readersAndCards, in the caller's context: the readers listed by the
    // refresh serve the scans of the snapshot, which list them no more (the version answer).
    QList<BufferedCardPointer> refreshedReadersAndCards(SCARDCONTEXT context);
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

    // Selection and login.
    BufferedCardPointer chooseCertificate(const QList<BufferedCardPointer>& cards, int kind,
                                          int timeoutSeconds);
    BufferedCardPointer selectCard(const CertificateQuery& query, int timeoutSeconds,
                                   CardCertificate& certificate, QString& readerName, bool checkActivation);
    void selectCardByReaderMode(const CertificateQuery& query, int timeoutSeconds,
                                CardCertificate& certificate, QString& readerName, QString& readerMode);
    BufferedCardPointer selectCardForPinOperation(const CertificateQuery& query, int timeoutSeconds,
                                                  bool checkActivation);
    // pin: the caller's PIN or empty to ask; wiped on return, except that it is handed back
    // after CannotSignHash (1104) with kind 0. signedInfo, when not empty, is completed with the
    // reader name and replaced by the card's signature over it. identityCard: an identity card
    // among the chosen cards signs in its own form (the card decides; other cards never do).
    void signWithCard(const QByteArray& data, const CertificateQuery& query, QString& pin,
                      const QString& description, int timeoutSeconds,
                      QCryptographicHash::Algorithm hashAlgorithm, const QString& message,
                      CardCertificate& certificate, QByteArray& signature, QString& readerName,
                      QString& readerMode, QByteArray& signedInfo, bool identityCard, int keyIndex);
    BufferedCardPointer askCertificateChoice(const QList<BufferedCardPointer>& cards,
                                             const QList<ApplicableCertificate>& certificates,
                                             int timeoutSeconds, int& kind, bool& rsaKey);
    BufferedCardPointer chooseSigningCertificate(const SCSSelector& selector, int& kind, bool& rsaKey,
                                                 int timeoutSeconds, const QString& contentType);
    BufferedCardPointer chooseReader(const QList<BufferedCardPointer>& cards, int timeoutSeconds);
    // changeSource offers startFastPolling() and the signal changeDetected() (the card-status
    // notifications); it closes the card-wait dialog when a card comes.
    void askNfcPassword(int passwordMode, int timeoutSeconds, QString& password, QByteArray& uid,
                        QString& readerName, QObject* changeSource);

    // SCS signing.
    static bool checkChallengeRequest(const QByteArray& content, const QString& origin,
                                      const QString& version, QString& error, bool requireServerKey,
                                      const QByteArray& serverKey);
    void selectScsCertificate(const SCSSelector& selector, int timeoutSeconds, CardCertificate& signer,
                              CardCertificate& middleCertificate, CardCertificate& rootCertificate,
                              const QString& contentType, SigningCardSelection& selection) override;
    QByteArray signScsContent(const QByteArray& bytesToSign, const QString& description,
                              QString& signatureAlgorithm, int timeoutSeconds,
                              QCryptographicHash::Algorithm hashAlgorithm, QByteArray& signature,
                              const QString& signatureType, const CardCertificate& certificate,
                              const QString& contentType, const QSharedPointer<BufferedCard>& card, int kind,
                              bool rsaKey, const QString& origin, const QString& version,
                              const QByteArray& serverKey, const QByteArray& receivedContent) override;
    void selectAndSignScsContent(const QByteArray& content, const SCSSelector& selector,
                                 const QString& description, QString& signatureAlgorithm, int timeoutSeconds,
                                 QCryptographicHash::Algorithm hashAlgorithm, QByteArray& signature,
                                 const QString& signatureType, CardCertificate& signer,
                                 CardCertificate& middleCertificate, CardCertificate& rootCertificate,
                                 const QString& contentType, const QString& origin, const QString& version,
                                 const QByteArray& receivedContent);
    // The key entry of a kind on the card: 0, except for the signing key of an identity card,
    // which depends on the key type and the card generation. Reads the card OID when unknown.
    static int scsKeyIndex(BufferedCard& card, int kind, bool rsaKey);

    // Activation and PIN management.
    void activateCard(const QString& regNumber, int timeoutSeconds, bool showMessages);
    void changePin(int pinNumber);
    void unlockPin(int pinNumber);
    void activateUnactivatedCards(int timeoutSeconds, bool showMessages);

    const QList<BufferedCardPointer>& cards() const { return cards_; }
    const BufferedCardPointer& currentCard() const { return currentCard_; }
    bool noCardConnected() const { return noCardConnected_; }

    QString nfcRegNumber;
    QString requestRegNumber;

private:
    // How a scan reads the card of a reader that no contactless session handles: what identifies
    // the card (false: the card is dropped), whether a card of an excluded type is stored, and what
    // is completed on the stored card.
    struct ScanRule {
        std::function<bool(BufferedCard&)> identify;
        bool storesExcludedTypes = false;
        std::function<void(BufferedCard&)> complete;
    };

    // The card and certificate of a login or signature: the holder of the running request, if
    // any, else the caller's query. Wipes the PIN when nothing is found.
    BufferedCardPointer selectSigningCard(const CertificateQuery& callerQuery, int timeoutSeconds,
                                          QString& pin, CardCertificate& certificate, QString& readerName);
    // The certificates and CA certificates a card lacks; a card with a UID is left alone.
    void completeCertificates(BufferedCard& card);
    // One offer of activateUnactivatedCards, of the unactivated cards not yet in `offered`
    // (which it completes).
    void offerActivation(int timeoutSeconds, bool showMessages, QSet<QString>& offered);
    // The start of a scan: every card's presence moves to wasPresent; the cards of contactless
    // sessions stay present and their readers are handled by them. True when there is one.
    bool beginScan();
    // Connects a new card in the reader, reads it by the rule and stores it; card errors drop it.
    void scanReader(SCARDCONTEXT context, const std::wstring& reader, const ScanRule& rule);
    // The readers of the context that a scan reads: not excluded, not handled by a session card.
    QList<std::wstring> readersToScan(SCARDCONTEXT context);
    // The steps of refreshCards: the cards of contactless sessions reconnected, and the removal
    // of the cards that went.
    void refreshSessionCards(SCARDCONTEXT context);
    bool dropRemovedCards();
    // The direct reading of readAllCards, except for the readers whose card the last scan
    // identified (or reached through its contactless session) and found among these cards.
    QList<BufferedCardPointer> readCardsDirectly(SCARDCONTEXT context,
                                                 const QList<BufferedCardPointer>& listed);
    // The readers in the context; while a listing is held (refreshedReadersAndCards), the held one.
    QList<std::wstring> scanReaders(SCARDCONTEXT context);
    // Whether the last scan identified the card by the card information it read (or holds it as
    // the card of a contactless session, whose connection admits no other card).
    bool identifiedByLastScan(const BufferedCardPointer& card) const;
    // The PIN loop of the SCS signatures; the data is what the card signs.
    QByteArray signScsWithPin(const QByteArray& data, const QString& description, int timeoutSeconds,
                              QCryptographicHash::Algorithm hashAlgorithm, const QString& signatureType,
                              const CardCertificate& certificate, const BufferedCardPointer& card, int kind,
                              bool rsaKey, bool pss, const QString& origin);

    BufferedCardPointer currentCard_;
    QList<BufferedCardPointer> cards_;
    // The last scan's cards by reader: those identified by their card information and those of
    // contactless sessions.
    QHash<QString, BufferedCardPointer> identified_;
    // The last listing of scanReaders, and the one that serves the scans while it is held.
    QList<std::wstring> lastReaders_;
    std::optional<QList<std::wstring>> heldReaders_;
    // The activation offer: shown now, and asked for again while it was shown.
    struct {
        bool open = false;
        bool again = false;
    } activationOffer_;
    bool noCardConnected_ = true;
};
