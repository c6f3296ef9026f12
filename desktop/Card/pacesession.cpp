#include "Card/pacesession.h"

#include "core/messagelogger.h"
#include "core/scexception.h"

void PaceSession::establish(BufferedCard&) {
    MessageLogger::instance()->log(QStringLiteral("PACE is not available for contactless cards"),
                                   MessageLogger::Warning);
    throw SCException(SCException::PaceFailed, QString());
}

void PaceSession::reset() {
    established_ = false;
}

QByteArray PaceSession::wrap(const QByteArray&, bool) {
    throw SCException(SCException::PaceFailed, QString());
}

QByteArray PaceSession::unwrap(const QByteArray&, std::uint8_t&, std::uint8_t&, bool) {
    throw SCException(SCException::PaceFailed, QString());
}
