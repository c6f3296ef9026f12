#pragma once
// The SCS protocol engine: the capability answer of "/version", plain sign requests
// ("signature", "signature-plain", "cms", "cms-pades") and token transactions (a JWS that
// begins, a JWE that executes). The SCS server hands it request bodies and writes back the bytes
// it returns; every failure is answered inside those bytes. Main thread only; card dialogs run
// nested event loops, so signing requests are serialised by a try-lock and a second one is
// answered busy (403).

#include "Card/scsselector.h"
#include "Card/signingcardselection.h"
#include "SCSInterface/scscmssignature.h"
#include "SCSInterface/scsrequest.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QSet>
#include <QSsl>
#include <QString>
#include <QStringList>

class CardBuffer;
class SCSServerIdentity;

class SCSInterface : public QObject {
    Q_OBJECT

public:
    SCSInterface(CardBuffer* cardBuffer, SCSServerIdentity* serverIdentity, QObject* parent = nullptr);
    ~SCSInterface() override;

    // The version of the request being handled once it was accepted, else "1.2".
    QString currentVersion() const;
    // "major.minor" against a minimum of the same form.
    static bool isVersionAtLeast(const QString& version, const QString& minimum);

    void validateRequest(const SCSRequest& request, SCSSelector& selector, bool requireContent,
                         bool checkSelector);
    void sign(const SCSRequest& request, QJsonObject& answer, const QString& origin);
    void signExclusive(const SCSRequest& request, QJsonObject& answer, const QString& origin);

    // Entry points of the server. They never throw.
    QByteArray handleSignRequest(const QByteArray& body, const QString& origin);
    QByteArray handleVersionRequest();
    // Decoded token parts and the token as received.
    QByteArray handleJwsRequest(const QList<QByteArray>& parts, const QByteArray& token);
    QByteArray handleJweRequest(const QList<QByteArray>& parts, const QByteArray& token,
                                const QString& origin);

    void beginTransaction(const SCSRequest& request, QJsonObject& answer);
    void beginTransactionExclusive(const SCSRequest& request, QJsonObject& answer);
    void executeTransaction(const SCSRequest& request, QJsonObject& answer, const QString& origin);
    void executeTransactionExclusive(const SCSRequest& request, QJsonObject& answer, const QString& origin);

    static void signatureAlgorithmsForCard(QSet<QString>& names, QSsl::KeyAlgorithm keyAlgorithm);

    // Transaction state, for tests and diagnostics: whether a card is chosen and whether the
    // transaction keys are held.
    bool hasTransactionSelection() const { return !transactionSelection.card.isNull(); }
    bool hasTransactionKeys() const { return !transactionKey.isEmpty() || !transactionServerKey.isEmpty(); }

private:
    QByteArray createCmsSignature(const SCSRequest& request, const SigningCardSelection& key,
                                  const QString& hashName, QCryptographicHash::Algorithm hash,
                                  const QString& origin, QString& signatureAlgorithm);
    void clearTransactionKeys();

    const QStringList supportedVersions;
    QString activeVersion;
    const QString httpMethods;
    const QString contentTypes;
    const QString signatureTypes;
    const QString hashAlgorithms;
    const bool selectorAvailable = true;
    const int scsPort = 53952;
    CardBuffer* cardBuffer;
    SCSServerIdentity* serverIdentity;
    SigningCardSelection transactionSelection;
    QByteArray transactionKey;
    QByteArray transactionServerKey;
};
