#pragma once

#include "Card/cardcertificate.h"
#include "platform/winscardw.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QList>
#include <QMap>
#include <QSharedPointer>
#include <QString>
#include <QStringView>

#include <cstdint>
#include <string>

class PaceSession;

// One card in one reader: the connection and its transaction while a card operation runs, the
// card's identification from its PKCS #15 application, and the certificate records of its keys
// and CA certificates.
//
// A card operation runs: PcscContext, connect, the card commands, disconnect. When a PIN or PUK
// was presented to the card during the operation, disconnect resets the card, so that no
// verified PIN outlives the operation.
class BufferedCard {
public:
    // paceSession: the secure-messaging session of a contactless card, shared with the other
    // records of the same card (null for a contact reader).
    BufferedCard(const std::wstring& readerName, QSharedPointer<PaceSession> paceSession);

    void setReaderName(const std::wstring& name);
    const QString& readerName() const { return readerName_; }
    const std::wstring& readerNameW() const { return readerNameW_; }

    // Connects shared (T=0 or T=1) and takes a transaction. Throws CardConnectFailed (1158) or
    // BeginTransactionFailed (1157); after the latter the card stays connected.
    // A contactless card (with a PACE session) has its UID asked in the clear before PACE. The
    // first connection of a session learns it as the required UID: the stored password belongs
    // to that card. When a UID is required and the card in the reader answers another one (or
    // none), connect throws CardConnectFailed (1158) before PACE, so no PIN try is spent on
    // another card. The session's UID is not the card's uid(): that one is only read from a
    // contactless card met without its password.
    void connect(SCARDCONTEXT context);
    void requireUid(const QByteArray& uid) { requiredUid_ = uid; }
    const QByteArray& requiredUid() const { return requiredUid_; }
    // Ends transaction and connection; resets the card when a PIN was presented.
    void disconnect();

    SCARDHANDLE handle() const { return handle_; }
    DWORD protocol() const { return protocol_; }
    bool inTransaction() const { return inTransaction_; }
    PaceSession* paceSession() const { return paceSession_.get(); }
    const QSharedPointer<PaceSession>& sharedPaceSession() const { return paceSession_; }
    // Set by the APDU transport when a command carried a PIN or PUK.
    void markPinPresented() { pinPresented_ = true; }
    bool pinPresented() const { return pinPresented_; }

    bool present = false;
    bool wasPresent = false;

    // Card information.
    void setCardInfo(const QByteArray& serial, const QByteArray& version, const QByteArray& manufacturer,
                     const QByteArray& label);
    void setCardOid(const QString& oid) { cardOid_ = oid; }
    bool hasCardInfo() const { return !serialNumber_.isEmpty(); }
    bool detectIdentityCard() const;
    bool isIdentityCard() const { return identityCard_; }
    bool isActivated();
    void setActivated(bool value) { activated_ = value; }
    const QByteArray& uid() const { return uid_; }
    const QByteArray& serialNumber() const { return serialNumber_; }
    const QByteArray& version() const { return version_; }
    const QString& manufacturer() const { return manufacturer_; }
    const QString& label() const { return label_; }
    const QString& cardOid() const { return cardOid_; }

    // Certificate records: kind 0 index 0, kind 1 index 0 and 1.
    CardCertificate& certificate(int kind, int index);
    CardCertificate& certificateSlot(int kind, int index);
    CardCertificate certificateAt(int kind, int index) const;
    bool hasValidCertificate(int kind, int index) const;
    CardCertificate& rootCertificate(int index);
    CardCertificate& middleCertificate(int index);
    QString issuerName() const;
    QString subjectName() const;

    void assign(const BufferedCard& other);
    void dropSecondSigningCertificate();

    // Card application files.
    bool readUid();
    bool readCia();
    bool readEfDir();
    bool readPinAndCertificatePaths(bool readPins, bool readCertificatePaths);
    bool readCertificateFile(const QByteArray& path, CardCertificate& record);
    bool readCertificates(int kind, int index, bool withCaCertificates);
    bool readCaCertificates();

    // PINs.
    int pinTriesLeft(int kind);
    void readPinTriesLeft();
    void refreshPinTriesLeft();
    void verifyPin(QStringView pin, int& triesLeft, int kind);
    void changePin(QStringView oldPin, QStringView newPin, int kind);
    void unblockPin(QStringView puk, QStringView newPin, int& triesLeft, int kind);

    // Keys and signatures.
    void selectKey(int kind, int index);
    void selectApplicationAndKey(int kind, int index);
    int citizenGeneration() const;
    void computeSignature(const QByteArray& hash, QByteArray& signature, int kind,
                          QCryptographicHash::Algorithm hashAlgorithm, bool identityCard, int index,
                          bool pss);
    void computeCitizenSignature(const QByteArray& hash, QByteArray& signature, int kind,
                                 QCryptographicHash::Algorithm hashAlgorithm, int index, bool pss);

private:
    // GET UID, answered by a contactless reader; false when the reader gives none.
    bool queryUid(QByteArray& uid);
    // The PIN-command field of a secret: its Latin-1 bytes, zero-padded to 12 bytes on an
    // identity card. The caller wipes it.
    QByteArray pinField(QStringView secret) const;

    SCARDHANDLE handle_ = 0;
    DWORD protocol_ = 0;
    QSharedPointer<PaceSession> paceSession_;
    QByteArray requiredUid_;
    std::wstring readerNameW_;
    bool activated_ = false;
    QString readerName_;
    QByteArray uid_;
    QByteArray serialNumber_;
    QByteArray version_;
    QString manufacturer_;
    QString label_;
    QString cardOid_;
    QList<CardCertificate> rootCertificates_;
    QList<CardCertificate> middleCertificates_;
    QMap<int, QList<CardCertificate>> certificates_;
    bool inTransaction_ = false;
    bool identityCard_ = false;
    bool pinPresented_ = false;
};
