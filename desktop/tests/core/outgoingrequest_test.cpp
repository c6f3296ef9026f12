// How an outgoing request ends when its owner acts inside `finished` or its network manager goes
// away, over a network manager whose replies the test drives by hand (no socket, no event loop):
// every request started ends in exactly one `finished`, and only its own.

#include "core/outgoingrequest.h"
#include "support/qtprinters.h"

#include <gtest/gtest.h>

#include <QMetaEnum>
#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QThread>
#include <QUrl>

#include <cstring>
#include <ostream>
#include <vector>

void PrintTo(OutgoingRequest::Outcome outcome, std::ostream* out) {
    *out << QMetaEnum::fromType<OutgoingRequest::Outcome>().valueToKey(int(outcome));
}

namespace outgoingrequest_test {

// A reply that answers when the test says so.
class ManualReply : public QNetworkReply {
public:
    ManualReply(const QNetworkRequest& request, QObject* parent) : QNetworkReply(parent) {
        setRequest(request);
        setUrl(request.url());
        open(QIODevice::ReadOnly | QIODevice::Unbuffered);
    }

    // The whole answer arrives: the status line and headers, the body (when there is one), the end.
    void answer(int status, const QByteArray& body) {
        setAttribute(QNetworkRequest::HttpStatusCodeAttribute, status);
        setHeader(QNetworkRequest::ContentLengthHeader, body.size());
        emit metaDataChanged();
        body_ = body;
        if (!body.isEmpty()) {
            emit readyRead();
        }
        setFinished(true);
        emit finished();
    }

    void abort() override {
        aborted = true;
        if (!isFinished()) {
            setError(OperationCanceledError, QStringLiteral("Operation canceled"));
            setFinished(true);
            emit errorOccurred(OperationCanceledError);
            emit finished();
        }
    }

    qint64 bytesAvailable() const override { return body_.size() + QNetworkReply::bytesAvailable(); }

    bool aborted = false;

protected:
    qint64 readData(char* data, qint64 maxSize) override {
        const qint64 count = qMin(maxSize, qint64(body_.size()));
        std::memcpy(data, body_.constData(), size_t(count));
        body_.remove(0, qsizetype(count));
        return count;
    }

private:
    QByteArray body_;
};

// Hands out manual replies, its children as the network manager's replies are.
class ManualNetwork : public QNetworkAccessManager {
public:
    std::vector<ManualReply*> replies;

protected:
    QNetworkReply* createRequest(Operation, const QNetworkRequest& request, QIODevice*) override {
        replies.push_back(new ManualReply(request, this));
        return replies.back();
    }
};

struct Ending {
    OutgoingRequest::Outcome outcome;
    QByteArray body;
};

QNetworkRequest requestFor(const char* path) {
    return QNetworkRequest(QUrl(QStringLiteral("http://127.0.0.1:9/") + QLatin1String(path)));
}

// The owner starts its next request from the end of the first one, whose answer came after its
// deadline: the first ends as timed out, and the second runs on until its own answer.
TEST(OutgoingRequest, TheNextRequestStartedFromFinishedRunsOn) {
    ManualNetwork network;
    OutgoingRequest request(&network);
    std::vector<Ending> endings;
    QObject::connect(&request, &OutgoingRequest::finished,
                     [&](OutgoingRequest::Outcome outcome, const QByteArray& body) {
                         endings.push_back({outcome, body});
                         if (endings.size() == 1) {
                             request.get(requestFor("second"), {0, 1024});
                         }
                     });
    request.get(requestFor("first"), {1, 1024});
    // The deadline passes while no event is handled; then the answer's end comes (no body).
    QThread::msleep(20);
    network.replies.at(0)->answer(200, QByteArray());
    ASSERT_EQ(endings.size(), 1u);
    EXPECT_EQ(endings[0].outcome, OutgoingRequest::Outcome::TimedOut);
    ASSERT_EQ(network.replies.size(), 2u);
    EXPECT_FALSE(network.replies[1]->aborted);

    network.replies[1]->answer(200, "second answer");
    ASSERT_EQ(endings.size(), 2u);
    EXPECT_EQ(endings[1].outcome, OutgoingRequest::Outcome::Data);
    EXPECT_EQ(endings[1].body, QByteArray("second answer"));
}

// The network manager deletes its replies when it goes: a request running then ends as failed,
// once, and one given up before reports nothing.
TEST(OutgoingRequest, ARequestWhoseManagerGoesEndsOnce) {
    auto* network = new ManualNetwork;
    OutgoingRequest running(network);
    OutgoingRequest givenUp(network);
    std::vector<OutgoingRequest::Outcome> endings;
    for (OutgoingRequest* request : {&running, &givenUp}) {
        QObject::connect(
            request, &OutgoingRequest::finished,
            [&endings](OutgoingRequest::Outcome outcome, const QByteArray&) { endings.push_back(outcome); });
    }
    running.get(requestFor("running"), {0, 1024});
    givenUp.get(requestFor("given-up"), {0, 1024});
    givenUp.abandon();
    delete network;
    EXPECT_EQ(endings, std::vector<OutgoingRequest::Outcome>{OutgoingRequest::Outcome::Failed});
    EXPECT_EQ(running.error(), QNetworkReply::OperationCanceledError);
    EXPECT_FALSE(running.errorText().isEmpty());
}

} // namespace outgoingrequest_test
