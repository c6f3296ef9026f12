#pragma once
// A card simulator for the virtual-card mode, scripted by the test: it answers the state query
// with `state` and each APDU with what `card` returns for it. It runs in the test's thread;
// the local event loop in which the card layer waits for an answer serves it.

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QTcpServer>

#include <functional>

class QTcpSocket;

class FakeSimulator : public QObject {
    Q_OBJECT

public:
    FakeSimulator();
    ~FakeSimulator() override;

    QString url() const;

    QString state = QStringLiteral("CardConnected");
    std::function<QByteArray(const QByteArray&)> card;
    // Accept requests and never answer them.
    bool silent = false;

    // What arrived.
    QList<QByteArray> commands;
    QStringList stateQueryIds;
    QStringList apduIds;
    int requests = 0;

private:
    void serve(QTcpSocket* socket);

    QTcpServer server_;
    QHash<QTcpSocket*, QByteArray> pending_;
};

// Virtual-card mode against a simulator, for the life of the object.
class VirtualCardMode {
public:
    explicit VirtualCardMode(const QString& url, const QString& simulatorId = QStringLiteral("card0"));
    ~VirtualCardMode();
};
