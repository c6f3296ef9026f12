#include "Card/cardinteraction.h"

#include "core/messagelogger.h"
#include "core/scexception.h"

#include <atomic>

namespace {

// Refuses every question: no user can be asked.
class NoInteraction final : public CardInteraction {
public:
    QString askPin(const QString&, unsigned, bool, const QString&,
                   const std::optional<std::pair<QString, QString>>&, CancellationObject*) override {
        refuse();
    }
    int selectRow(const QString&, const QStringList&, unsigned) override { refuse(); }
    bool askRetry(const QString&, CancellationObject*) override { refuse(); }
    // Only logs and returns, unlike the questions: callers show a message just before they throw
    // their own error, and an exception here would replace it.
    void showMessage(const QString&, QMessageBox::Icon) override {
        MessageLogger::instance()->log(
            QStringLiteral("No user interaction installed: a card message was not shown"),
            MessageLogger::Error);
    }
    bool askConfirmation(const QString&) override { refuse(); }
    void waitForCard(const QString&, unsigned, QObject*) override { refuse(); }
    void askPinChange(const PinChangeForm&, bool, const std::function<QString(const PinChangeEntries&)>&,
                      PinChangeEntries&) override {
        refuse();
    }

private:
    // Being noreturn, it lets the overrides with a result end without a return statement.
    [[noreturn]] static void refuse() {
        MessageLogger::instance()->log(QStringLiteral("No user interaction installed for card operations"),
                                       MessageLogger::Error);
        throw SCException(SCException::UserCancelled, QString());
    }
};

std::atomic<CardInteraction*> g_interaction{nullptr};

} // namespace

CardInteraction::~CardInteraction() = default;

CardInteraction& cardInteraction() {
    static NoInteraction none;
    CardInteraction* installed = g_interaction.load();
    return installed != nullptr ? *installed : none;
}

void setCardInteraction(CardInteraction* interaction) {
    // The object is not owned: it must live as long as it is installed. A null pointer brings the
    // refusing one back.
    g_interaction.store(interaction);
}
