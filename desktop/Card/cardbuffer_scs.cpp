// SCS signing with the card: the challenge check of authentication keys, the choice of the
// signing certificate with its chain, and the signature with the user's PIN.

#include "Card/cardapdu.h"
#include "Card/cardbuffer.h"
#include "Card/cardinteraction.h"
#include "Card/cardoperationtexts.h"
#include "Card/pcsccontext.h"
#include "Card/pinentry.h"
#include "core/messagelogger.h"
#include "core/scexception.h"
#include "core/scsexception.h"
#include "core/secrets.h"

#include <botan/bigint.h>
#include <botan/der_enc.h>

#include <QMessageBox>
#include <QScopeGuard>

namespace {

using cardops::text;

// Counted in UTF-16 units of the decoded text, not in bytes: 1024 still passes and 1025 is
// refused.
constexpr int kChallengeMaximum = 1024;
// Counted after white space at both ends is trimmed, so 64 characters pass and 63 fail. Only the
// length is tested, not what the nonce consists of.
constexpr int kNonceMinimum = 64;

// Tells the user first and then throws, so callers can use it as the last statement of a branch.
// The user sees a general text; the exact reason travels only in the exception.
[[noreturn]] void refuse(std::int32_t status, const QString& reason) {
    cardInteraction().showMessage(text("Signature request is not acceptable"), QMessageBox::Warning);
    throw SCSException(status, reason);
}

// The failure of the certificate choice as the SCS answer carries it.
SCSException choiceFailure(const SCException& e) {
    // Returns the exception instead of throwing it, so the throw stays visible in the caller. The
    // four outcomes named here answer 401; any other code answers 500 with its number in the text.
    switch (e.code()) {
    case SCException::NoCardFound:
        return SCSException(401, QStringLiteral("No smart card found"));
    case SCException::UserCancelled:
        return SCSException(401, QStringLiteral("User cancelled operation"));
    case SCException::TimedOut:
        return SCSException(401, QStringLiteral("Operation timed out"));
    case SCException::NoReaderFound:
        return SCSException(401, QStringLiteral("No reader found"));
    default:
        return SCSException(500, QStringLiteral("Unexpected internal error (%1)").arg(e.code()));
    }
}

// r || s from the card as DER SEQUENCE { INTEGER r, INTEGER s }.
QByteArray ecdsaDer(const QByteArray& plain) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(plain.constData());
    // The caller must pass a non-empty even length. For 96 bytes half is 48, so r is bytes 0 to 47
    // and s is bytes 48 to 95; with 97 bytes the last one would be dropped silently.
    const std::size_t half = static_cast<std::size_t>(plain.size()) / 2;
    const Botan::BigInt r(bytes, half);
    const Botan::BigInt s(bytes + half, half);
    std::vector<std::uint8_t> der;
    // DER integers are signed and of minimal length, so the encoding has no fixed size: a 48-byte
    // r that starts with 0x80 takes 49 content bytes, and one with leading zeros takes fewer than
    // 48.
    Botan::DER_Encoder(der).start_cons(Botan::SEQUENCE).encode(r).encode(s).end_cons();
    return QByteArray(reinterpret_cast<const char*>(der.data()), static_cast<qsizetype>(der.size()));
}

// Kind-0 requests: no digests, and a challenge request for the origin in exactly what is signed.
void checkAuthenticationContent(const QByteArray& signedBytes, const QString& contentType,
                                const QString& origin, const QString& version, bool requireServerKey,
                                const QByteArray& serverKey, const QByteArray& receivedContent,
                                QCryptographicHash::Algorithm hashAlgorithm) {
    // A bare digest shows neither origin nor nonce, so there would be nothing to check before the
    // authentication key signs it.
    if (contentType == QLatin1String("digest")) {
        refuse(400, QStringLiteral("Content type 'digest' not allowed for authentication purposes"));
    }
    QString error;
    QByteArray checked = signedBytes;
    // With no received request, or one equal to the signed bytes, the signed bytes themselves must
    // be the challenge request.
    if (!receivedContent.isEmpty() && receivedContent != signedBytes) {
        // The request as received may be checked only when the signed bytes commit to it: they
        // carry its hash (the message digest of a CMS signature).
        if (!signedBytes.contains(QCryptographicHash::hash(receivedContent, hashAlgorithm))) {
            refuse(400, QStringLiteral("Ill-formatted challenge request (signed content does not match)"));
        }
        checked = receivedContent;
    }
    // The check writes its reason into error before it returns false, and that text becomes the
    // reason of the 400 answer.
    if (!CardBuffer::checkChallengeRequest(checked, origin, version, error, requireServerKey, serverKey)) {
        refuse(400, error);
    }
}

// Completes the name in place, so the caller also learns which algorithm was used. An empty name
// with an EC key becomes "ECDSA" and then passes both tests. Names are compared exactly, and one
// that neither test lists goes through unchanged.
void checkAlgorithm(QString& signatureAlgorithm, bool rsaKey) {
    if (signatureAlgorithm.isEmpty()) {
        signatureAlgorithm = rsaKey ? QStringLiteral("RSA") : QStringLiteral("ECDSA");
    }
    if (!rsaKey &&
        (signatureAlgorithm == QLatin1String("RSASSA-PSS") || signatureAlgorithm == QLatin1String("RSA"))) {
        refuse(400, QStringLiteral("Unable to use signature algorithm %1 with EC certificate")
                        .arg(signatureAlgorithm));
    }
    if (rsaKey && signatureAlgorithm == QLatin1String("ECDSA")) {
        refuse(400, QStringLiteral("Unable to use signature algorithm %1 with RSA certificate")
                        .arg(signatureAlgorithm));
    }
}

} // namespace

// Accepts two layouts. Version "1.3" separates origin, nonce and, on demand, server key with
// semicolons; any other version expects the origin directly followed by the nonce. The result is
// false with error filled at the first broken rule; on success error keeps its former value.
bool CardBuffer::checkChallengeRequest(const QByteArray& content, const QString& origin,
                                       const QString& version, QString& error, bool requireServerKey,
                                       const QByteArray& serverKey) {
    const QString request = QString::fromUtf8(content);
    const auto fail = [&error](const QString& text) {
        error = text;
        return false;
    };
    if (request.size() > kChallengeMaximum) {
        return fail(
            QStringLiteral("Ill-formatted challenge request (request length > %1)").arg(kChallengeMaximum));
    }
    const QString nonceTooShort =
        QStringLiteral("Ill-formatted challenge request (nonce length < %1)").arg(kNonceMinimum);
    if (version == QLatin1String("1.3")) {
        // Empty parts count, so "origin;nonce;" has three parts and is refused when no server key
        // is required. The nonce can't contain a semicolon for the same reason.
        const QStringList parts = request.split(QLatin1Char(';'), Qt::KeepEmptyParts);
        if (parts.size() != (requireServerKey ? 3 : 2)) {
            return fail(QStringLiteral("Ill-formatted challenge request (failed to split request)"));
        }
        // Only the part from the request is trimmed. The expected origin is compared as given,
        // including upper and lower case.
        if (parts.at(0).trimmed() != origin) {
            return fail(QStringLiteral("Ill-formatted challenge request (origins do not match)"));
        }
        if (parts.at(1).trimmed().size() < kNonceMinimum) {
            return fail(nonceTooShort);
        }
        // The key is compared as text in standard Base64 with padding. The same key in the URL
        // alphabet or without its padding does not match.
        if (requireServerKey && parts.at(2).trimmed().toUtf8() != serverKey.toBase64()) {
            return fail(QStringLiteral("Ill-formatted challenge request (server keys do not match)"));
        }
        return true;
    }
    // The empty origin needs its own test because every string contains the empty string, so
    // contains() alone would let it through.
    if (origin.isEmpty() || !request.contains(origin)) {
        return fail(QStringLiteral("Origin mismatch in challenge request"));
    }
    const QStringList parts = request.split(origin, Qt::KeepEmptyParts);
    // An origin that stands once at the start splits the request into an empty part and the nonce.
    // Text before it makes the first part non-empty, and a second occurrence, even inside the
    // nonce, gives three parts; both are refused.
    if (parts.size() != 2 || !parts.at(0).trimmed().isEmpty()) {
        return fail(QStringLiteral("Ill-formatted challenge request (erroneous number of elements)"));
    }
    if (parts.at(1).trimmed().size() < kNonceMinimum) {
        return fail(nonceTooShort);
    }
    return true;
}

// Gives the position of the key among the card's keys of this kind. Selection and signing both
// call it with the same kind and key type, so the certificate handed out and the key that signs
// stay a pair. Only signing keys of identity cards can have an index other than 0.
int CardBuffer::scsKeyIndex(BufferedCard& card, int kind, bool rsaKey) {
    if (!card.isIdentityCard() || kind != 1) {
        return 0;
    }
    // The card's OID is read on demand, because the choice below depends on the card generation. A
    // card whose OID is already known is not connected again.
    if (card.cardOid().isEmpty()) {
        PcscContext context;
        try {
            card.connect(context.handle());
            card.readEfDir();
        } catch (const SCException&) {
            // The connection opened here is closed on failure too, and the plain throw passes the
            // original exception on with its code.
            card.disconnect();
            throw;
        }
        card.disconnect();
    }
    // The two key types swap places between generations: in generation 2 the EC key has index 0
    // and the RSA key 1, in the others RSA has 0 and EC 1.
    if (card.citizenGeneration() == 2) {
        return rsaKey ? 1 : 0;
    }
    return rsaKey ? 0 : 1;
}

// First half of signing in two steps: it chooses and reports the certificate but signs nothing.
// What it stores in selection are the card, kind and key type that signScsContent needs as
// arguments later.
void CardBuffer::selectScsCertificate(const SCSSelector& selector, int timeoutSeconds,
                                      CardCertificate& signer, CardCertificate& middleCertificate,
                                      CardCertificate& rootCertificate, const QString& contentType,
                                      SigningCardSelection& selection) {
    int kind = 0;
    bool rsaKey = false;
    BufferedCardPointer card;
    try {
        // kind and rsaKey are results of this call; their starting values are only placeholders
        // until it returns.
        card = chooseSigningCertificate(selector, kind, rsaKey, timeoutSeconds, contentType);
    } catch (const SCException& e) {
        throw choiceFailure(e);
    }
    const int index = scsKeyIndex(*card, kind, rsaKey);
    signer = card->certificate(kind, index);
    middleCertificate = card->middleCertificate(index);
    rootCertificate = card->rootCertificate(index);
    // Comes last, so an exception in any step above leaves the earlier selection untouched.
    selection.assign(card, kind, rsaKey, signer);
}

// Second half of signing in two steps, with a card and key chosen before. All checks of content
// and algorithm come before the PIN is asked for, so a refused request never reaches the card. The
// signature goes both into the reference argument and into the return value.
QByteArray CardBuffer::signScsContent(const QByteArray& bytesToSign, const QString& description,
                                      QString& signatureAlgorithm, int timeoutSeconds,
                                      QCryptographicHash::Algorithm hashAlgorithm, QByteArray& signature,
                                      const QString& signatureType, const CardCertificate& certificate,
                                      const QString& contentType, const QSharedPointer<BufferedCard>& card,
                                      int kind, bool rsaKey, const QString& origin, const QString& version,
                                      const QByteArray& serverKey, const QByteArray& receivedContent) {
    // The two branches keep the keys apart: an authentication key signs nothing but a challenge
    // request for this origin, here with the server key required, and another key refuses bytes
    // that contain the text "challenge_request".
    if (kind == 0) {
        checkAuthenticationContent(bytesToSign, contentType, origin, version, true, serverKey,
                                   receivedContent, hashAlgorithm);
    } else if (bytesToSign.contains("challenge_request")) {
        refuse(403, QStringLiteral("Selected signing certificate not allowed for authentication purposes"));
    }
    checkAlgorithm(signatureAlgorithm, rsaKey);
    // Only "data" is hashed here. Content of any other type goes on as it is; a "digest", for
    // example, must already be the hash made with hashAlgorithm.
    const QByteArray data = contentType == QLatin1String("data")
                                ? QCryptographicHash::hash(bytesToSign, hashAlgorithm)
                                : bytesToSign;
    signature = signScsWithPin(data, description, timeoutSeconds, hashAlgorithm, signatureType, certificate,
                               card, kind, rsaKey, signatureAlgorithm == QLatin1String("RSASSA-PSS"), origin);
    return signature;
}

// Chooses the certificate and signs in one call, so no selection is kept between requests. The
// signer and its chain are filled before the content is checked, and a refusal therefore leaves
// them set.
void CardBuffer::selectAndSignScsContent(const QByteArray& content, const SCSSelector& selector,
                                         const QString& description, QString& signatureAlgorithm,
                                         int timeoutSeconds, QCryptographicHash::Algorithm hashAlgorithm,
                                         QByteArray& signature, const QString& signatureType,
                                         CardCertificate& signer, CardCertificate& middleCertificate,
                                         CardCertificate& rootCertificate, const QString& contentType,
                                         const QString& origin, const QString& version,
                                         const QByteArray& receivedContent) {
    int kind = 0;
    bool rsaKey = false;
    BufferedCardPointer card;
    try {
        card = chooseSigningCertificate(selector, kind, rsaKey, timeoutSeconds, contentType);
    } catch (const SCException& e) {
        throw choiceFailure(e);
    }
    const int index = scsKeyIndex(*card, kind, rsaKey);
    signer = card->certificate(kind, index);
    middleCertificate = card->middleCertificate(index);
    rootCertificate = card->rootCertificate(index);

    if (kind == 0) {
        // No server key is required on this path, so a version "1.3" request must have exactly two
        // parts, origin and nonce.
        checkAuthenticationContent(content, contentType, origin, version, false, QByteArray(),
                                   receivedContent, hashAlgorithm);
    }
    checkAlgorithm(signatureAlgorithm, rsaKey);
    const QByteArray data =
        contentType == QLatin1String("data") ? QCryptographicHash::hash(content, hashAlgorithm) : content;
    signature = signScsWithPin(data, description, timeoutSeconds, hashAlgorithm, signatureType, signer, card,
                               kind, rsaKey, signatureAlgorithm == QLatin1String("RSASSA-PSS"), origin);
}

// Signs data, already hashed where needed, through the PIN entry. Of the two callbacks passed to
// runPinEntry, the first signs with the entered PIN and shapes the result, and the second turns a
// failure into an SCS answer or returns true for another attempt.
QByteArray CardBuffer::signScsWithPin(const QByteArray& data, const QString& description, int timeoutSeconds,
                                      QCryptographicHash::Algorithm hashAlgorithm,
                                      const QString& signatureType, const CardCertificate& certificate,
                                      const BufferedCardPointer& card, int kind, bool rsaKey, bool pss,
                                      const QString& origin) {
    // Must outlive the PIN entry below, which works with this context's handle.
    PcscContext context;
    const int index = scsKeyIndex(*card, kind, rsaKey);
    const QString label = kind == 1 ? text("Enter PIN2:") : text("Enter PIN1:");
    const QString requester = origin.trimmed().isEmpty() ? text("Sign request from an unknown origin:")
                                                         : text("Sign request from %1:").arg(origin);
    const auto requestBox = std::make_pair(requester, description);
    const QString notice = cardops::expiryNotice(certificate);
    // A negative timeout has to become 0 before the cast: -1 would otherwise turn into 4294967295
    // seconds with a 32-bit unsigned.
    const unsigned seconds = static_cast<unsigned>(qMax(0, timeoutSeconds));

    QString pin;
    // Clears the PIN on every way out of the function, exceptions included. The wipes in the
    // callbacks only shorten the time it stays in memory.
    const auto wipe = qScopeGuard([&pin] { wipeString(pin); });
    QByteArray result;
    const cardops::PinEntry entry{*card,   context.handle(), kind,       index, label,
                                  seconds, notice,           requestBox, false};
    cardops::runPinEntry(
        entry, pin, {},
        [&] {
            card->computeSignature(data, result, kind, hashAlgorithm, card->isIdentityCard(), index, pss);
            // Not reached when computeSignature throws; the failure callback then does the wiping.
            wipeString(pin);
            if (!rsaKey) {
                // r || s in two equal halves, in either form: anything else is no signature.
                if (result.isEmpty() || result.size() % 2 != 0) {
                    MessageLogger::instance()->log(
                        QStringLiteral("ECC Signature from card has erroneous length!"),
                        MessageLogger::Error);
                    // Uses a code that the failure callback handles, instead of passing a broken
                    // signature to the encoding, which would split it in the wrong place.
                    throw SCException(SCException::InvalidApduResponse, QString());
                }
                // "signature-plain" keeps r || s as the card gave it; every other type gets DER.
                // RSA signatures skip this whole block.
                if (signatureType != QLatin1String("signature-plain")) {
                    result = ecdsaDer(result);
                }
            }
        },
        [&](const SCException& e, int triesLeft, CancellationObject* canceller) -> bool {
            wipeString(pin);
            // These failures have nothing to do with a wrong PIN, so they end the request at once
            // instead of offering another try.
            switch (e.code()) {
            case SCException::UserCancelled:
                throw SCSException(401, QStringLiteral("User cancelled operation"));
            case SCException::TimedOut:
                throw SCSException(401, QStringLiteral("Operation timed out"));
            case SCException::CannotSignHash:
                throw SCSException(401, QStringLiteral("Cannot sign hash"));
            case SCException::InvalidApduResponse:
                throw SCSException(
                    401, QStringLiteral("Invalid APDU response (sw1=%1, sw2=%2)").arg(e.sw1()).arg(e.sw2()));
            case SCException::CardConnectFailed:
                throw SCSException(401, QStringLiteral("Cannot connect card"));
            default:
                break;
            }
            if (cardops::askAgainAfterRefusal(
                    e, triesLeft, card->certificate(kind, 0), canceller,
                    [](SCException::InternalErrorCode code) {
                        // Each branch throws, so this callback never returns to
                        // askAgainAfterRefusal. A code other than the two PIN failures is reported
                        // as cancelled by the user.
                        switch (code) {
                        case SCException::WrongPin:
                            throw SCSException(401, QStringLiteral("Invalid PIN code"));
                        case SCException::PinLocked:
                            throw SCSException(401, QStringLiteral("PIN code is locked"));
                        default:
                            throw SCSException(401, QStringLiteral("User cancelled operation"));
                        }
                    })) {
                return true;
            }
            // Reached only when askAgainAfterRefusal returned false without calling its callback.
            throw SCSException(401, QStringLiteral("Unexpected internal error (%1)").arg(e.code()));
        });
    return result;
}
