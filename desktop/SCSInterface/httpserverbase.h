#pragma once
// The TCP server base of the SCS server and the CA download server: the local identity, a
// listener on the IPv4 loopback address and the closing of client sockets.

#include <QTcpServer>

class QIODevice;
class QTcpSocket;
class SCSServerIdentity;

class HttpServerBase : public QTcpServer {
    Q_OBJECT

public:
    HttpServerBase(SCSServerIdentity* identity, QObject* parent = nullptr);
    ~HttpServerBase() override;

    // Listens on 127.0.0.1; port 0 takes a free port (serverPort() tells which).
    bool listenOnPort(quint16 port);
    // Closes the socket; deletes it at once when it is then unconnected, otherwise when it
    // has finished closing.
    static void closeSocket(QTcpSocket* socket);

protected:
    // Serves one request read from the device of one connection.
    virtual void handleRequest(QIODevice* device) = 0;

    SCSServerIdentity* serverIdentity;
};
