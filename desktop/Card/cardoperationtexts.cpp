/*
 * Builds the short texts that go around a PIN prompt, writes a reader name into signed JSON and
 * ties a prompt to card removal. The functions share no state, and the builders return an empty or
 * unchanged text when there is nothing to add.
 */
#include "Card/cardoperationtexts.h"

#include "Card/observer.h"
#include "core/cancellationobject.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>

namespace cardops {

QString text(const char* source) {
    return QCoreApplication::translate("CardAPDU", source);
}

QString expiryNotice(const CardCertificate& certificate) {
    const QDateTime expiry = certificate.certificate().expiryDate();
    // An expiry date already in the past also gets the notice; an unreadable date gets none.
    if (!expiry.isValid() || expiry >= QDateTime::currentDateTime().addMonths(2)) {
        return {};
    }
    return text("Card expires on %1.").arg(expiry.date().toString(Qt::TextDate));
}

QString lengthRange(int minimum, int maximum) {
    if (minimum <= 0 || maximum <= 0) {
        return {};
    }
    return text(" Length should be between %1 and %2.").arg(minimum).arg(maximum);
}

QString withAttempts(const QString& wrongText, int triesLeft) {
    if (triesLeft <= 0) {
        return wrongText;
    }
    return wrongText + QLatin1Char('\n') + text("Attempts remaining: ") + QString::number(triesLeft) +
           QLatin1Char('!');
}

QByteArray withReaderName(const QByteArray& signedInfo, const QString& readerName) {
    static const QByteArray empty = QByteArrayLiteral("\"CardReaderModel\":\"\"");
    // Only this exact compact spelling matches, so a member that already has a name is left alone.
    const qsizetype at = signedInfo.indexOf(empty);
    if (at < 0) {
        return signedInfo;
    }
    // The JSON writer escapes the name: a one-element array without its brackets.
    const QByteArray array = QJsonDocument(QJsonArray{readerName}).toJson(QJsonDocument::Compact);
    QByteArray result = signedInfo;
    // For the name A the array is ["A"], 5 bytes; dropping the first and last leaves "A" with its
    // quotes.
    result.replace(at, empty.size(),
                   QByteArrayLiteral("\"CardReaderModel\":") + array.mid(1, array.size() - 2));
    return result;
}

void watchReader(const QString& readerName, CancellationObject* canceller) {
    Observer* observer = registeredObserver();
    if (observer == nullptr) {
        return;
    }
    observer->update(readerName);
    // Observer is not a QObject, so an observer that is not one as well gets the reader name but
    // no connection.
    if (auto* object = dynamic_cast<QObject*>(observer)) {
        QObject::connect(object, SIGNAL(cardRemoved()), canceller, SIGNAL(cancel()));
    }
}

} // namespace cardops
