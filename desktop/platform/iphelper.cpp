/*
 * Answers questions about TCP sockets and processes from /proc and the kernel's socket
 * diagnostics. Both table queries collect rows that carry a socket inode and user id, then hand
 * them to one routine that sizes the buffer, resolves owners and copies the rows out. The full
 * table maps inodes to processes with one scan of /proc, while the single-connection query asks
 * the kernel for one socket and searches only its user's processes. That search shares a
 * mutex-guarded list of recent owners across calls. Processes and sockets can vanish between any
 * two steps, so a failed read mostly means "skip" or "no owner".
 */
#include "platform/iphelper.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <unordered_map>
#include <vector>

namespace winapi {

namespace {

// Picks the process and descriptor entries out of a /proc listing: "1234" passes, while ".", ".."
// and "self" do not. An empty text is not a number.
bool isNumber(const char* text) {
    if (*text == '\0') {
        return false;
    }
    for (; *text != '\0'; ++text) {
        if (*text < '0' || *text > '9') {
            return false;
        }
    }
    return true;
}

// Socket inode -> the first process found holding it.
std::unordered_map<unsigned long, DWORD> socketOwners() {
    std::unordered_map<unsigned long, DWORD> owners;
    DIR* proc = opendir("/proc");
    if (proc == nullptr) {
        return owners;
    }
    while (const dirent* entry = readdir(proc)) {
        if (!isNumber(entry->d_name)) {
            continue;
        }
        const std::string fdPath = std::string("/proc/") + entry->d_name + "/fd";
        DIR* fds = opendir(fdPath.c_str());
        if (fds == nullptr) {
            continue; // gone, or another user's
        }
        const auto pid = static_cast<DWORD>(std::strtoul(entry->d_name, nullptr, 10));
        while (const dirent* fd = readdir(fds)) {
            if (!isNumber(fd->d_name)) {
                continue;
            }
            // readlink adds no terminator; the zeroed buffer and the byte held back keep the
            // target a valid string.
            char target[64] = {};
            const std::string link = fdPath + "/" + fd->d_name;
            const ssize_t length = readlink(link.c_str(), target, sizeof(target) - 1);
            if (length <= 0 || std::strncmp(target, "socket:[", 8) != 0) {
                continue;
            }
            // The number starts after the eight characters of "socket:[" and strtoul stops at the
            // bracket, so "socket:[48213]" gives 48213.
            const unsigned long inode = std::strtoul(target + 8, nullptr, 10);
            // emplace leaves an existing entry alone, so a socket shared by several processes, for
            // example after a fork, keeps the first one found.
            owners.emplace(inode, pid);
        }
        closedir(fds);
    }
    closedir(proc);
    return owners;
}

// A table row with what is needed to find its owner later. dwOwningPid stays 0 until fillTable
// sets it.
struct Row {
    MIB_TCPROW_OWNER_PID row;
    unsigned long inode;
    unsigned long uid;
};

// "0100007F:1F90" of /proc/net/tcp: the address word as the kernel printed it (its memory
// order, which is network order read on this machine) and the port as a number.
bool parseV4(const std::string& text, DWORD& address, DWORD& port) {
    const auto colon = text.find(':');
    if (colon != 8) {
        return false;
    }
    address = static_cast<DWORD>(std::strtoul(text.substr(0, 8).c_str(), nullptr, 16));
    // The port is printed as a plain number, unlike the address, so it must be swapped into
    // network order: "1F90" is 8080 and is stored as htons(8080).
    port = htons(static_cast<std::uint16_t>(std::strtoul(text.substr(colon + 1).c_str(), nullptr, 16)));
    return true;
}

// The same for /proc/net/tcp6; only IPv4-mapped addresses (::ffff:a.b.c.d) are taken.
bool parseMappedV6(const std::string& text, DWORD& address, DWORD& port) {
    const auto colon = text.find(':');
    if (colon != 32) {
        return false;
    }
    const std::string words = text.substr(0, 32);
    // The 32 digits are four words of eight. A mapped address has two zero words, then the FFFF
    // marker, then the IPv4 address.
    if (words.compare(0, 16, "0000000000000000") != 0) {
        return false;
    }
    const DWORD third = static_cast<DWORD>(std::strtoul(words.substr(16, 8).c_str(), nullptr, 16));
    // The marker is compared in network order because the kernel prints the word as it lies in
    // memory; on a little-endian machine the text is "FFFF0000".
    if (third != htonl(0x0000FFFF)) {
        return false;
    }
    address = static_cast<DWORD>(std::strtoul(words.substr(24, 8).c_str(), nullptr, 16));
    port = htons(static_cast<std::uint16_t>(std::strtoul(text.substr(colon + 1).c_str(), nullptr, 16)));
    return true;
}

// Appends to rows, so both protocol files can go into one vector. A file that cannot be opened
// adds nothing, and a line that does not parse is skipped.
void readTable(const char* path, bool v6, std::vector<Row>& rows) {
    std::ifstream file(path);
    std::string line;
    std::getline(file, line); // the heading
    while (std::getline(file, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout;
        unsigned long inode = 0;
        // Both queue sizes form one token, as do the timer and its expiry, so nine tokens precede
        // the inode. In "0: 0100007F:1F90 00000000:0000 0A 00000000:00000000 00:00000000 00000000
        // 1000 0 48213" the user is 1000 and the inode 48213.
        if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >>
              timeout >> inode)) {
            continue;
        }
        Row row{};
        const bool ok = v6 ? parseMappedV6(local, row.row.dwLocalAddr, row.row.dwLocalPort) &&
                                 parseMappedV6(remote, row.row.dwRemoteAddr, row.row.dwRemotePort)
                           : parseV4(local, row.row.dwLocalAddr, row.row.dwLocalPort) &&
                                 parseV4(remote, row.row.dwRemoteAddr, row.row.dwRemotePort);
        if (!ok) {
            continue;
        }
        // The state is hexadecimal, "0A" being 10 (listening), while the user id below is decimal.
        row.row.dwState = static_cast<DWORD>(std::strtoul(state.c_str(), nullptr, 16));
        row.inode = inode;
        row.uid = std::strtoul(uid.c_str(), nullptr, 10);
        rows.push_back(row);
    }
}

bool askKernel(int netlink, const void* message, std::size_t size, std::vector<Row>& rows);
bool readDump(int netlink, std::vector<Row>& rows);
void addDiagRow(const inet_diag_msg& socketInfo, std::vector<Row>& rows);

// The one socket with exactly these ends (addresses in network byte order, ports in host byte
// order), looked up in the kernel's hash tables; an IPv4-mapped IPv6 socket is looked up too.
bool findSocket(std::uint32_t localAddress, std::uint16_t localPort, std::uint32_t remoteAddress,
                std::uint16_t remotePort, std::vector<Row>& rows) {
    const int netlink = socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
    if (netlink < 0) {
        return false;
    }
    // IPv4 is asked first, and the IPv6 form only when that added no row.
    for (const int family : {AF_INET, AF_INET6}) {
        struct Request {
            nlmsghdr header;
            inet_diag_req_v2 request;
        } message{};
        message.header.nlmsg_len = sizeof(message);
        message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
        message.header.nlmsg_flags = NLM_F_REQUEST;
        message.request.sdiag_family = static_cast<std::uint8_t>(family);
        message.request.sdiag_protocol = IPPROTO_TCP;
        message.request.idiag_states = ~0u;
        inet_diag_sockid& id = message.request.id;
        id.idiag_sport = htons(localPort);
        id.idiag_dport = htons(remotePort);
        // An IPv4 address sits in word 0 of the address array; a mapped one sits in word 3, behind
        // the FFFF marker in word 2.
        const int word = family == AF_INET ? 0 : 3;
        if (family == AF_INET6) {
            id.idiag_src[2] = id.idiag_dst[2] = htonl(0x0000FFFF);
        }
        id.idiag_src[word] = localAddress;
        id.idiag_dst[word] = remoteAddress;
        // The kernel compares the cookie with the socket's own and refuses a mismatch; this value
        // turns that check off, as the cookie is not known here.
        id.idiag_cookie[0] = id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
        const std::size_t before = rows.size();
        // The result is not needed: a socket that does not exist comes back as an error message
        // and leaves rows as it was, which the size comparison detects.
        askKernel(netlink, &message, sizeof(message), rows);
        if (rows.size() > before) {
            break;
        }
    }
    close(netlink);
    return !rows.empty();
}

bool askKernel(int netlink, const void* message, std::size_t size, std::vector<Row>& rows) {
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (sendto(netlink, message, size, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof(kernel)) < 0) {
        return false;
    }
    return readDump(netlink, rows);
}

// Reads answers until the kernel marks the end. A multi-part answer ends with NLMSG_DONE and may
// span several receives; a single answer lacks NLM_F_MULTI and ends after its one message. Without
// that second exit, the next recv would block waiting for data that never comes.
bool readDump(int netlink, std::vector<Row>& rows) {
    alignas(nlmsghdr) char buffer[16384];
    for (;;) {
        const ssize_t length = recv(netlink, buffer, sizeof(buffer), 0);
        if (length <= 0) {
            return false;
        }
        auto* header = reinterpret_cast<nlmsghdr*>(buffer);
        for (auto left = static_cast<unsigned int>(length); NLMSG_OK(header, left);
             header = NLMSG_NEXT(header, left)) {
            if (header->nlmsg_type == NLMSG_DONE) {
                return true;
            }
            if (header->nlmsg_type == NLMSG_ERROR) {
                return false;
            }
            addDiagRow(*static_cast<const inet_diag_msg*>(NLMSG_DATA(header)), rows);
            if ((header->nlmsg_flags & NLM_F_MULTI) == 0) {
                return true; // the answer of a single lookup
            }
        }
    }
}

// A socket of the dump as a row; IPv6 sockets only with IPv4-mapped addresses.
void addDiagRow(const inet_diag_msg& socketInfo, std::vector<Row>& rows) {
    Row row{};
    if (socketInfo.idiag_family == AF_INET6) {
        const auto mapped = [](const __be32* address) {
            return address[0] == 0 && address[1] == 0 && address[2] == htonl(0x0000FFFF);
        };
        if (!mapped(socketInfo.id.idiag_src) || !mapped(socketInfo.id.idiag_dst)) {
            return;
        }
        row.row.dwLocalAddr = socketInfo.id.idiag_src[3];
        row.row.dwRemoteAddr = socketInfo.id.idiag_dst[3];
    } else {
        row.row.dwLocalAddr = socketInfo.id.idiag_src[0];
        row.row.dwRemoteAddr = socketInfo.id.idiag_dst[0];
    }
    // These ports are already in network order and are copied as they are, unlike the ones parsed
    // from /proc text.
    row.row.dwLocalPort = socketInfo.id.idiag_sport;
    row.row.dwRemotePort = socketInfo.id.idiag_dport;
    row.row.dwState = socketInfo.idiag_state;
    row.inode = socketInfo.idiag_inode;
    row.uid = socketInfo.idiag_uid;
    rows.push_back(row);
}

// Whether the process holds the socket among its open files.
bool holdsSocket(DWORD processId, unsigned long inode) {
    const std::string fdPath = "/proc/" + std::to_string(processId) + "/fd";
    DIR* fds = opendir(fdPath.c_str());
    if (fds == nullptr) {
        return false;
    }
    const std::string wanted = "socket:[" + std::to_string(inode) + "]";
    bool found = false;
    while (const dirent* fd = readdir(fds)) {
        char target[64] = {};
        // The length is compared as well as the text, so a failed readlinkat (-1) never matches.
        // For inode 12345 the wanted link is "socket:[12345]", 14 characters.
        if (isNumber(fd->d_name) &&
            readlinkat(dirfd(fds), fd->d_name, target, sizeof(target) - 1) == ssize_t(wanted.size()) &&
            wanted == target) {
            found = true;
            break;
        }
    }
    closedir(fds);
    return found;
}

// Goes by the owner of the process's /proc folder; a process that has ended fails the stat and
// does not match.
bool ownedBy(DWORD processId, unsigned long uid) {
    struct stat info {};
    return stat(("/proc/" + std::to_string(processId)).c_str(), &info) == 0 && info.st_uid == uid;
}

// How many processes were made after the given one: process ids count up from the last one made
// (the last field of /proc/loadavg) and wrap at pid_max.
std::function<unsigned long(DWORD)> ageOfProcess() {
    unsigned long last = 0;
    // Used when pid_max cannot be opened.
    unsigned long limit = 4194304;
    std::ifstream("/proc/sys/kernel/pid_max") >> limit;
    std::string field;
    std::ifstream loadavg("/proc/loadavg");
    while (loadavg >> field) {
        last = std::strtoul(field.c_str(), nullptr, 10);
    }
    // Adding the limit before subtracting keeps the unsigned result from going below zero after a
    // wrap. With limit 32768 and last 100, process 90 has age 10, and process 32760, made before
    // the wrap, has age 108. The max guards against a modulo by zero.
    return [last, limit](DWORD processId) { return (last + limit - processId) % std::max(limit, 1ul); };
}

// The processes of the user, the most recently made first.
std::vector<DWORD> processesOf(unsigned long uid) {
    std::vector<DWORD> processes;
    DIR* proc = opendir("/proc");
    if (proc == nullptr) {
        return processes;
    }
    while (const dirent* entry = readdir(proc)) {
        // A process that ended since the folder was listed fails the fstatat and is left out.
        struct stat info {};
        if (isNumber(entry->d_name) && fstatat(dirfd(proc), entry->d_name, &info, 0) == 0 &&
            info.st_uid == uid) {
            processes.push_back(static_cast<DWORD>(std::strtoul(entry->d_name, nullptr, 10)));
        }
    }
    closedir(proc);
    const auto age = ageOfProcess();
    std::sort(processes.begin(), processes.end(), [&age](DWORD a, DWORD b) { return age(a) < age(b); });
    return processes;
}

// The process of the socket's user that holds it: the ones that held earlier peers' sockets
// first (a browser makes many connections), then the newest; 0 when none does. The search of all
// the user's processes is made only while the socket is still held by one (its process may
// have closed it meanwhile).
DWORD socketOwner(unsigned long inode, unsigned long uid, const std::function<bool()>& stillHeld) {
    static std::mutex mutex;
    static std::deque<DWORD> recent;
    constexpr std::size_t kRecent = 16;
    // Held during the whole search, stillHeld included, so concurrent lookups run one after
    // another and the callback must not call socketOwner.
    const std::lock_guard<std::mutex> lock(mutex);
    // Moves the process to the front without a duplicate and drops the oldest entry beyond
    // sixteen.
    const auto remember = [&](DWORD processId) {
        recent.erase(std::remove(recent.begin(), recent.end(), processId), recent.end());
        recent.push_front(processId);
        if (recent.size() > kRecent) {
            recent.pop_back();
        }
        return processId;
    };
    for (const DWORD processId : std::vector<DWORD>(recent.begin(), recent.end())) {
        // A remembered id may since have been reused by another process, so user and open files
        // are checked again every time. The user check comes first because it costs one stat
        // instead of a walk through all descriptors.
        if (ownedBy(processId, uid) && holdsSocket(processId, inode)) {
            return remember(processId);
        }
    }
    if (!stillHeld()) {
        return 0;
    }
    for (const DWORD processId : processesOf(uid)) {
        // Processes in the recent list were already tried above.
        if (std::find(recent.begin(), recent.end(), processId) == recent.end() &&
            holdsSocket(processId, inode)) {
            return remember(processId);
        }
    }
    return 0;
}

// The rows into the caller's buffer, in the table's layout.
DWORD fillTable(std::vector<Row> rows, void* table, DWORD* size,
                const std::function<DWORD(const Row&)>& owner) {
    // Counts the header up to the first row, not sizeof the struct, which already includes one
    // row. With 4-byte DWORDs, no rows need 4 bytes, one needs 28 and two need 52.
    const std::size_t needed =
        offsetof(MIB_TCPTABLE_OWNER_PID, table) + rows.size() * sizeof(MIB_TCPROW_OWNER_PID);
    if (table == nullptr || *size < needed) {
        *size = static_cast<DWORD>(needed);
        return ERROR_INSUFFICIENT_BUFFER;
    }
    auto* result = static_cast<MIB_TCPTABLE_OWNER_PID*>(table);
    result->dwNumEntries = static_cast<DWORD>(rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        MIB_TCPROW_OWNER_PID row = rows[i].row;
        // Inode 0 means that no open file stands behind the row, as for a connection in TIME_WAIT,
        // so no search is made.
        row.dwOwningPid = rows[i].inode == 0 ? 0 : owner(rows[i]);
        std::memcpy(reinterpret_cast<unsigned char*>(result) + offsetof(MIB_TCPTABLE_OWNER_PID, table) +
                        i * sizeof(MIB_TCPROW_OWNER_PID),
                    &row, sizeof(row));
    }
    return NO_ERROR;
}

bool processExists(DWORD processId) {
    return processId != 0 && access(("/proc/" + std::to_string(processId)).c_str(), F_OK) == 0;
}

} // namespace

DWORD GetExtendedTcpTable(void* table, DWORD* size, BOOL order, DWORD addressFamily,
                          TCP_TABLE_CLASS tableClass, DWORD reserved) {
    (void)order;
    (void)reserved;
    if (size == nullptr || addressFamily != kAfInet || tableClass != TCP_TABLE_OWNER_PID_ALL) {
        return ERROR_INVALID_PARAMETER;
    }
    std::vector<Row> rows;
    readTable("/proc/net/tcp", false, rows);
    readTable("/proc/net/tcp6", true, rows);
    // A pure size query. The empty owner function is never called, because fillTable returns
    // before the rows when the table is null.
    if (table == nullptr) {
        return fillTable(std::move(rows), table, size, {});
    }
    std::unordered_map<unsigned long, DWORD> owners;
    const auto owner = [&owners](const Row& row) {
        // The costly scan of /proc is put off until the first row that needs an owner, so a buffer
        // that is too small never triggers it.
        if (owners.empty()) {
            owners = socketOwners();
        }
        const auto found = owners.find(row.inode);
        return found == owners.end() ? DWORD(0) : found->second;
    };
    return fillTable(std::move(rows), table, size, owner);
}

DWORD GetTcpTableForConnection(void* table, DWORD* size, DWORD localAddress, std::uint16_t localPort,
                               DWORD remoteAddress, std::uint16_t remotePort) {
    if (size == nullptr) {
        return ERROR_INVALID_PARAMETER;
    }
    // Gives at most one row. It runs anew on each call, so the row can be gone between the size
    // query and the call that fills the buffer; the table then has zero entries.
    const auto lookUp = [&] {
        std::vector<Row> found;
        findSocket(localAddress, localPort, remoteAddress, remotePort, found);
        std::vector<Row> first;
        if (!found.empty()) {
            first.push_back(found.front());
        }
        return first;
    };
    const auto owner = [&](const Row& row) {
        return socketOwner(row.inode, row.uid, [&] {
            const std::vector<Row> again = lookUp();
            // Comparing inodes tells the same socket from a newer one that has the same two ends.
            return !again.empty() && again.front().inode == row.inode;
        });
    };
    return fillTable(lookUp(), table, size, owner);
}

DWORD GetCurrentProcessId() {
    return static_cast<DWORD>(getpid());
}

BOOL ProcessIdToSessionId(DWORD processId, DWORD* sessionId) {
    if (sessionId == nullptr || !processExists(processId)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    std::ifstream file("/proc/" + std::to_string(processId) + "/sessionid");
    unsigned long long value = 0;
    // 0xFFFFFFFF is the kernel's mark for a process without a login session. That and an
    // unreadable file both count as success with kNoSession.
    if (!(file >> value) || value == 0xFFFFFFFFull) {
        *sessionId = kNoSession;
    } else {
        *sessionId = static_cast<DWORD>(value);
    }
    return 1;
}

BOOL ProcessIdToUserId(DWORD processId, DWORD* userId) {
    if (userId == nullptr || !processExists(processId)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    std::ifstream file("/proc/" + std::to_string(processId) + "/status");
    std::string line;
    while (std::getline(file, line)) {
        if (line.rfind("Uid:", 0) == 0) {
            // The line lists the real, effective, saved and file-system ids in this order, so the
            // first number after "Uid:" is the real one.
            std::istringstream fields(line.substr(4));
            unsigned long real = 0;
            if (fields >> real) {
                *userId = static_cast<DWORD>(real);
                return 1;
            }
        }
    }
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
}

BOOL QueryFullProcessImageName(DWORD processId, std::string& path) {
    char buffer[4096] = {};
    const std::string link = "/proc/" + std::to_string(processId) + "/exe";
    const ssize_t length = readlink(link.c_str(), buffer, sizeof(buffer) - 1);
    if (length <= 0) {
        SetLastError(ERROR_ACCESS_DENIED);
        return 0;
    }
    // The link target comes without a terminator, so its length decides what is copied.
    path.assign(buffer, static_cast<std::size_t>(length));
    return 1;
}

} // namespace winapi
