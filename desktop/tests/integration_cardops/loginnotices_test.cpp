// What the login and signing with the card tells the user around the PIN: a typed PIN that the
// card refuses as locked, and the notice of a certificate that is about to expire.

#include "cardopssupport.h"

#include "Card/cardbuffer.h"
#include "core/scexception.h"
#include "support/dialoganswerer.h"
#include "support/testcertificates.h"
#include "support/testenvironment.h"

#include <gtest/gtest.h>

#include <QMessageBox>
#include <QScopeGuard>
#include <QSslCertificate>

#include <optional>

namespace loginnotices_test {

const bool g_widgets = testenv::requireWidgets();

const QString kLocked = QStringLiteral("PIN code is locked!\nOpen it with PUK from the context menu.");

// signWithCard with a typed PIN (none from the caller) and the caller's message; the code of the
// failure, if any.
std::optional<int> loginWithTypedPin(CardBuffer& buffer, int kind, const QString& message = QString()) {
    return ops::login(buffer, kind, QString(), "data", {}, QCryptographicHash::Sha256, message).code;
}

// Locks the PIN of the kind with wrong tries; the PUK opens it again when the object goes.
class LockedPin {
public:
    LockedPin(int card, int kind) : card_(card), kind_(kind) {
        for (int i = 0; i < 3; ++i) {
            ops::verifyOnCard(card_, kind_, kind_ == 0 ? QStringLiteral("9999") : QStringLiteral("999999"));
        }
    }
    ~LockedPin() {
        sim::Session session(sim::Mode::Pcsc, card_);
        int tries = 0;
        try {
            session.card().readCia();
            session.card().selectApplicationAndKey(kind_, 0);
            session.card().unblockPin(QString::fromLatin1(sim::kPuk), pin(), tries, kind_);
        } catch (const SCException& e) {
            ADD_FAILURE() << "unblocking PIN" << kind_ + 1 << ": " << e.code();
        }
    }
    LockedPin(const LockedPin&) = delete;
    LockedPin& operator=(const LockedPin&) = delete;
    QString pin() const { return QString::fromLatin1(kind_ == 0 ? sim::kPin1 : sim::kPin2); }

private:
    int card_;
    int kind_;
};

// A typed PIN refused as locked: the warning that names the PUK, then a cancelled operation; no
// retry is offered.
TEST(LoginNotices, TypedPinOfALockedCardShowsHowToOpenItAndEndsCancelled) {
    const sim::Profile& p = sim::profile("org-rsa");
    ops::VisibleCards visible({p.index});
    for (int kind : {0, 1}) {
        SCOPED_TRACE(kind == 0 ? "PIN1" : "PIN2");
        std::optional<int> code;
        testenv::DialogAnswerer answers;
        QMessageBox::Icon icon = QMessageBox::NoIcon;
        {
            LockedPin locked(p.index, kind);
            CardBuffer buffer;
            answers.typePin(locked.pin()).then([&icon](QWidget* dialog) {
                auto* box = qobject_cast<QMessageBox*>(dialog);
                ASSERT_NE(box, nullptr);
                icon = box->icon();
                box->accept();
            });
            code = loginWithTypedPin(buffer, kind);
        }
        ASSERT_TRUE(code);
        EXPECT_EQ(*code, SCException::UserCancelled);
        EXPECT_TRUE(answers.done());
        ASSERT_EQ(answers.seen().size(), 2);
        EXPECT_EQ(answers.seen().at(1).className, QStringLiteral("QMessageBox"));
        EXPECT_TRUE(answers.seen().at(1).texts.contains(kLocked))
            << answers.seen().at(1).texts.join('|').toStdString();
        EXPECT_EQ(icon, QMessageBox::Warning);
        EXPECT_EQ(ops::verifyOnCard(p.index, kind, QString::fromLatin1(kind == 0 ? sim::kPin1 : sim::kPin2)),
                  0);
    }
}

// The PIN dialog names the expiry of a certificate that ends within two months, before the
// caller's own notice; a certificate that lasts longer gets no notice.
TEST(LoginNotices, ExpiryWithinTwoMonthsIsNamedInThePinDialog) {
    const sim::Profile& p = sim::profile("org-rsa");
    ops::VisibleCards visible({p.index});
    struct Case {
        const char* name;
        long days;
        const char* message;
        bool notice;
    };
    const Case cases[] = {
        {"ends in 30 days", 30, "", true},
        {"ends in 30 days, with the caller's notice", 30, "  Caller notice  ", true},
        {"ends in 90 days", 90, "Caller notice", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CardBuffer buffer;
        ASSERT_TRUE(buffer.updateCardCertificates(0, 0));
        ASSERT_EQ(buffer.cards().size(), 1);
        // The buffered authentication certificate is replaced by one of the wanted lifetime; the
        // next scan keeps it (a valid certificate is not read again).
        CardCertificate& record = buffer.cards().first()->certificate(0, 0);
        testenv::CertificateRequest request;
        request.subject = {{"CN", "Expiring Holder"}, {"serialNumber", "EXPIRING-1"}};
        request.issuer = {{"CN", "Expiring CA"}};
        request.key = testenv::KeyType::Rsa2048; // the card's key type: it chooses the algorithm
        request.validDays = c.days;
        const QByteArray der = testenv::makeCertificateDer(request);
        ASSERT_TRUE(record.setCertificateDer(der));
        const QString expiry = QSslCertificate(der, QSsl::Der).expiryDate().date().toString(Qt::TextDate);

        testenv::DialogAnswerer answers;
        answers.typePin(QString::fromLatin1(sim::kPin1));
        const std::optional<int> code = loginWithTypedPin(buffer, 0, QString::fromLatin1(c.message));
        EXPECT_FALSE(code) << *code;
        ASSERT_EQ(answers.seen().size(), 1);
        const QStringList texts = answers.seen().first().texts;
        const QString notice = QStringLiteral("Card expires on %1.").arg(expiry);
        const QString message = QString::fromLatin1(c.message).trimmed();
        const QString expected = c.notice ? (message.isEmpty() ? notice : notice + '\n' + message) : message;
        if (!expected.isEmpty()) {
            EXPECT_TRUE(texts.contains(expected)) << texts.join('|').toStdString();
        }
        EXPECT_EQ(texts.join('|').contains(QStringLiteral("Card expires on")), c.notice)
            << texts.join('|').toStdString();
    }
}

} // namespace loginnotices_test
