/*
 * Runs the pairing services as child processes of a Python script and gives the minidriver a
 * temporary root directory to work in. AdTestPki has the script make the certificates once;
 * AdServer starts the script with one of them and learns its port from standard output. What a
 * service saw goes through a record file, which Connections and Requests read again on each call.
 * MinidriverRoot installs the test CA as trusted and publishes its path in a process-wide
 * environment variable, so two roots must not be alive at once.
 */
#include "AdServiceFixture.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sstream>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

// Handed to posix_spawnp so that the child inherits the current environment, including PATH.
extern char** environ;

namespace fs = std::filesystem;

namespace {

// mkdtemp replaces the six X in place, hence the writable buffer. Failure is recorded and gives an
// empty string.
std::string MakeTempDir(const char* stem) {
    std::string pattern = (fs::temp_directory_path() / (std::string(stem) + "XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        ADD_FAILURE() << "mkdtemp failed";
        return {};
    }
    return pattern;
}

// Runs a program with arguments (no shell); its standard output comes back through a pipe.
pid_t Spawn(const std::vector<std::string>& args, int* outFd) {
    int pipeFds[2];
    // Both ends close on exec; the copy that dup2 makes as standard output does not inherit that
    // flag and stays open in the child.
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
        return -1;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    std::vector<char*> argv;
    for (const std::string& a : args) {
        argv.push_back(const_cast<char*>(a.c_str()));
    }
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
        pid = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeFds[1]);
    *outFd = pipeFds[0];
    // The parent's write end is closed by now, so reading reports end of file once the child is
    // gone. The caller must close *outFd.
    return pid;
}

// Retries when a signal interrupts the wait and returns the raw status, to be read with WIFEXITED
// and WEXITSTATUS.
int Wait(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return status;
}

// A file that does not exist reads as empty, so a log not yet written simply contains no match.
std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// A plain text search, not a JSON parser: it needs exactly one space after the colon and stops at
// the next quote. From "method": "POST" it returns POST.
std::string Field(const std::string& line, const std::string& name) {
    const std::string key = "\"" + name + "\": \"";
    const auto start = line.find(key);
    if (start == std::string::npos) {
        return {};
    }
    const auto from = start + key.size();
    return line.substr(from, line.find('"', from) - from);
}

// Turns "0d0a" into CR LF; an odd last digit is ignored.
std::string FromHex(const std::string& hex) {
    std::string out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    }
    return out;
}

} // namespace

const std::string& AdTestPki() {
    // Made on first use, removed when the test program ends.
    struct Pki {
        std::string dir = MakeTempDir("md-ad-pki.");
        Pki() {
            int out = -1;
            const pid_t pid = Spawn({"python3", AD_SERVICE_SCRIPT, "pki", dir}, &out);
            ::close(out);
            // -1 does not count as a normal exit, so a failed start fails the check below too.
            const int status = pid > 0 ? Wait(pid) : -1;
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "test PKI not made";
        }
        ~Pki() {
            std::error_code ignored;
            fs::remove_all(dir, ignored);
        }
    };
    static const Pki pki;
    return pki.dir;
}

AdServer::AdServer(const std::string& answer, Tls tls) {
    static int counter = 0;
    // Process id and counter keep the records of services apart within the shared directory.
    record_ =
        (fs::path(AdTestPki()) / ("record." + std::to_string(::getpid()) + "." + std::to_string(counter++)))
            .string();
    std::ofstream(record_).close();
    std::vector<std::string> args = {"python3", AD_SERVICE_SCRIPT, "serve", "--record",
                                     record_,   "--answer",        answer};
    if (tls != Tls::None) {
        const std::string name = tls == Tls::Trusted ? "server" : "untrusted";
        args.insert(args.end(), {"--cert", AdTestPki() + "/" + name + ".pem", "--key",
                                 AdTestPki() + "/" + name + ".key"});
    }
    int out = -1;
    pid_ = Spawn(args, &out);
    if (pid_ < 0) {
        ADD_FAILURE() << "ad_service.py not started";
        return;
    }
    std::string line;
    pollfd p{out, POLLIN, 0};
    char c = 0;
    // Waits up to 30 seconds for each byte and stops at the line end, since the script keeps
    // running and end of file would not come.
    while (::poll(&p, 1, 30000) > 0 && ::read(out, &c, 1) == 1 && c != '\n') {
        line += c;
    }
    ::close(out);
    port_ = line.empty() ? 0 : std::stoi(line);
    EXPECT_GT(port_, 0) << "ad_service.py gave no port";
}

AdServer::~AdServer() {
    // The guard matters: kill with -1 would signal every process the user may signal. Waiting
    // afterwards reaps the child.
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        Wait(pid_);
    }
}

std::string AdServer::Url(const std::string& host) const {
    return "https://" + host + ":" + std::to_string(port_);
}

int AdServer::Connections() const {
    std::istringstream in(ReadAll(record_));
    std::string line;
    int count = 0;
    while (std::getline(in, line)) {
        count += line.find("\"event\": \"connection\"") != std::string::npos ? 1 : 0;
    }
    return count;
}

std::vector<AdServer::Request> AdServer::Requests() const {
    std::istringstream in(ReadAll(record_));
    std::string line;
    std::vector<Request> requests;
    while (std::getline(in, line)) {
        if (line.find("\"event\": \"request\"") != std::string::npos) {
            requests.push_back({Field(line, "method"), Field(line, "path"), FromHex(Field(line, "head_hex")),
                                FromHex(Field(line, "body_hex"))});
        }
    }
    return requests;
}

// Binding to port 0 lets the kernel pick a free port. The socket is closed without listening, so
// connections are refused unless another program takes the port.
int ClosedPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

MinidriverRoot::MinidriverRoot() : path_(MakeTempDir("md-ad-root.")) {
    fs::create_directories(path_ + "/trust");
    fs::create_directories(path_ + "/registry");
    fs::create_directories(path_ + "/C/Program Files/Velmora-ID-minidriver/Log");
    fs::copy_file(AdTestPki() + "/ca.pem", path_ + "/trust/ca-certificates.pem");
    ::setenv("VELMORA_MINIDRIVER_ROOT", path_.c_str(), 1);
}

MinidriverRoot::~MinidriverRoot() {
    ::unsetenv("VELMORA_MINIDRIVER_ROOT");
    std::error_code ignored;
    fs::remove_all(path_, ignored);
}

// The value is inserted unescaped, so quotes and backslashes in it act as .reg syntax.
void MinidriverRoot::SetAddresses(const std::string& value) const {
    WriteHive(
        "Windows Registry Editor Version 5.00\r\n\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Velmora\\VelmoraID]\r\n"
        "\"ADRSURL\"=\"" +
        value + "\"\r\n");
}

// Replaces the whole hive; the temporary stream is flushed and closed at the end of the statement.
void MinidriverRoot::WriteHive(const std::string& content) const {
    std::ofstream(path_ + "/registry/HKEY_LOCAL_MACHINE.reg", std::ios::binary) << content;
}

std::string MinidriverRoot::FileLog() const {
    return ReadAll(path_ + "/C/Program Files/Velmora-ID-minidriver/Log/Velmora-ID-minidriver.log");
}
