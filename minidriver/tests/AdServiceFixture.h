// Local stand-ins for Active Directory pairing services (tests/ad/ad_service.py) and a minidriver
// root folder with the registry hive, the trusted roots and the log folder.
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

// The test PKI, made once per test program: ca.pem is trusted through the root folder,
// other-ca.pem is not.
const std::string& AdTestPki();

// A pairing service on 127.0.0.1 with its own port, stopped by its destructor.
class AdServer {
public:
    enum class Tls { None, Trusted, Untrusted };
    explicit AdServer(const std::string& answer = "ok", Tls tls = Tls::Trusted);
    ~AdServer();
    AdServer(const AdServer&) = delete;
    AdServer& operator=(const AdServer&) = delete;

    int Port() const { return port_; }
    std::string Url(const std::string& host = "127.0.0.1") const;
    int Connections() const;
    struct Request {
        std::string method;
        std::string path;
        std::string head;
        std::string body;
    };
    std::vector<Request> Requests() const;

private:
    pid_t pid_ = -1;
    int port_ = 0;
    std::string record_;
};

// A port on 127.0.0.1 where nothing listens.
int ClosedPort();

// A fresh root folder (VELMORA_MINIDRIVER_ROOT) that trusts ca.pem and has a log folder.
class MinidriverRoot {
public:
    MinidriverRoot();
    ~MinidriverRoot();
    MinidriverRoot(const MinidriverRoot&) = delete;
    MinidriverRoot& operator=(const MinidriverRoot&) = delete;

    const std::string& Path() const { return path_; }
    // Writes the hive with ADRSURL under the product's key (a quoted, escaped .reg string).
    void SetAddresses(const std::string& value) const;
    void WriteHive(const std::string& content) const;
    std::string FileLog() const;

private:
    std::string path_;
};
