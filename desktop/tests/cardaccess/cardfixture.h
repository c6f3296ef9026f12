#pragma once
// A connected virtual card whose answers the test scripts, and the capture of Qt's messages.

#include "fakesimulator.h"

#include "Card/bufferedcard.h"
#include "support/qtprinters.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QList>
#include <QStringList>

#include <memory>

class QtMessages {
public:
    QtMessages();
    ~QtMessages();
    QtMessages(const QtMessages&) = delete;
    QtMessages& operator=(const QtMessages&) = delete;
    const QStringList& lines() const;
    bool contains(const QString& text) const;
};

// The text that the process log has gained since the object was made.
class LogWatch {
public:
    LogWatch();
    QString added() const;

private:
    qint64 start_ = 0;
};

class CardFixture : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // The next answers of the card, as hexadecimal text; 6D 00 once they are used up.
    void script(const QList<const char*>& answers);
    // The commands the card received, as lowercase hexadecimal text.
    QStringList sent() const;
    void makeIdentityCard(const char* cardOid = "1.2.246.517.4.1.7");
    void makeOtherCard();

    FakeSimulator simulator;
    std::unique_ptr<VirtualCardMode> mode;
    BufferedCard card{L"Virtual", nullptr};
    QList<QByteArray> answers;
};
