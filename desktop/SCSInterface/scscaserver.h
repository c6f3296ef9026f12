#pragma once
// The CA download server on 127.0.0.1 port 53953 (plain HTTP): the local CA certificate
// "/ca.cer", the installation page "/ca" with its screenshots, and the icon. Paths are matched
// in lower case, whatever the method; anything else is "Not Found".

#include "SCSInterface/httpserverbase.h"

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

class QFile;

class SCSCAServer : public HttpServerBase {
    Q_OBJECT

public:
    using Headers = QList<QPair<QByteArray, QByteArray>>;

    SCSCAServer(SCSServerIdentity* identity, QObject* parent = nullptr);
    ~SCSCAServer() override;

public slots:
    void connectionHandler();

protected:
    void handleRequest(QIODevice* device) override;

private:
    void buildResponse(QIODevice* socket, const QString& path);
    void writeFileResponse(QIODevice* socket, const Headers& headers, QFile& file);
    static void writeResponse(QIODevice* socket, const Headers& headers, const QByteArray& body);
};
