#pragma once
// Helpers shared by the SCS engine's two source files: the process-wide try-lock of signing
// requests and the small answer-building steps.

#include "SCSInterface/scsrequest.h"
#include "core/scsexception.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QMutex>
#include <QString>

class CardCertificate;

namespace scsinterface {

// Serialises signing requests: only ever try-locked, never waited for.
QMutex& requestMutex();

QString effectiveHashName(const SCSRequest& request);
QCryptographicHash::Algorithm hashFunction(const QString& hashName);
// Standard Base64 of the three certificates' DER (empty text for an absent one).
QJsonArray chainOf(const CardCertificate& signer, const CardCertificate& firstCa,
                   const CardCertificate& secondCa);
// The debug line "Responding to <kind> request with status ..., reasonCode ... and reasonText ...".
void logAnswer(const char* kind, const QJsonObject& answer);
void setFailure(QJsonObject& answer, const SCSException& e);

} // namespace scsinterface

// The 403 of a request turned away because another one holds the signing lock: the state that
// the other request is using is left as it is.
class ScsBusyException : public SCSException {
public:
    ScsBusyException() : SCSException(403, QStringLiteral("Previous SCS sign request still in process")) {}
};

// Holds the signing lock for its life; throws ScsBusyException when another request holds it.
class ScsRequestLock {
public:
    ScsRequestLock() {
        if (!scsinterface::requestMutex().tryLock()) {
            throw ScsBusyException();
        }
    }
    ~ScsRequestLock() { scsinterface::requestMutex().unlock(); }
    ScsRequestLock(const ScsRequestLock&) = delete;
    ScsRequestLock& operator=(const ScsRequestLock&) = delete;
};
