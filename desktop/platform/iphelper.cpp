#include "platform/iphelper.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <unordered_map>
#include <vector>

namespace winapi {

namespace {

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
            char target[64] = {};
            const std::string link = fdPath + "/" + fd->d_name;
            const ssize_t length = readlink(link.c_str(), target, sizeof(target) - 1);
            if (length <= 0 || std::strncmp(target, "socket:[", 8) != 0) {
                continue;
            }
            const unsigned long inode = std::strtoul(target + 8, nullptr, 10);
            owners.emplace(inode, pid);
        }
        closedir(fds);
    }
    closedir(proc);
    return owners;
}

struct Row {
    MIB_TCPROW_OWNER_PID row;
    unsigned long inode;
};

// "0100007F:1F90" of /proc/net/tcp: the address word as the kernel printed it (its memory
// order, which is network order read on this machine) and the port as a number.
bool parseV4(const std::string& text, DWORD& address, DWORD& port) {
    const auto colon = text.find(':');
    if (colon != 8) {
        return false;
    }
    address = static_cast<DWORD>(std::strtoul(text.substr(0, 8).c_str(), nullptr, 16));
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
    if (words.compare(0, 16, "0000000000000000") != 0) {
        return false;
    }
    const DWORD third = static_cast<DWORD>(std::strtoul(words.substr(16, 8).c_str(), nullptr, 16));
    if (third != htonl(0x0000FFFF)) {
        return false;
    }
    address = static_cast<DWORD>(std::strtoul(words.substr(24, 8).c_str(), nullptr, 16));
    port = htons(static_cast<std::uint16_t>(std::strtoul(text.substr(colon + 1).c_str(), nullptr, 16)));
    return true;
}

void readTable(const char* path, bool v6, std::vector<Row>& rows) {
    std::ifstream file(path);
    std::string line;
    std::getline(file, line); // the heading
    while (std::getline(file, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout;
        unsigned long inode = 0;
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
        row.row.dwState = static_cast<DWORD>(std::strtoul(state.c_str(), nullptr, 16));
        row.inode = inode;
        rows.push_back(row);
    }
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
    const std::size_t needed =
        offsetof(MIB_TCPTABLE_OWNER_PID, table) + rows.size() * sizeof(MIB_TCPROW_OWNER_PID);
    if (table == nullptr || *size < needed) {
        *size = static_cast<DWORD>(needed);
        return ERROR_INSUFFICIENT_BUFFER;
    }
    const auto owners = socketOwners();
    auto* result = static_cast<MIB_TCPTABLE_OWNER_PID*>(table);
    result->dwNumEntries = static_cast<DWORD>(rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        MIB_TCPROW_OWNER_PID row = rows[i].row;
        const auto owner = rows[i].inode == 0 ? owners.end() : owners.find(rows[i].inode);
        row.dwOwningPid = owner == owners.end() ? 0 : owner->second;
        std::memcpy(reinterpret_cast<unsigned char*>(result) + offsetof(MIB_TCPTABLE_OWNER_PID, table) +
                        i * sizeof(MIB_TCPROW_OWNER_PID),
                    &row, sizeof(row));
    }
    return NO_ERROR;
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
    path.assign(buffer, static_cast<std::size_t>(length));
    return 1;
}

} // namespace winapi
