#pragma once
// Stand-in for the IP Helper's TCP table with owning processes and the process and session
// queries that the command server's peer check uses.
//
// The table comes from /proc/net/tcp and /proc/net/tcp6 (only IPv4 and IPv4-mapped rows: the
// command servers listen on IPv4), the owning process of a row from the process that holds
// the row's socket inode among its open files (/proc/<pid>/fd). A socket that no readable
// process holds has owner 0: as another user we cannot see other users' files, so their
// sockets stay unowned.
//
// GetTcpTableForConnection gives the row of one connection without the whole machine's cost:
// the kernel's socket tables (sock_diag) look the socket up by its two ends and give its user,
// and only that user's processes are searched for the socket, the ones that owned earlier peers
// first, then the most recently made. The whole table is never read for it.
//
// Sessions: a process's session is its audit login session (/proc/<pid>/sessionid), 0 where
// the kernel keeps none. Unlike Windows, a session does not imply the user here, so the caller
// also compares the owning user (ProcessIdToUserId).

#include "platform/wintypes.h"

#include <cstdint>
#include <string>

namespace winapi {

struct MIB_TCPROW_OWNER_PID {
    DWORD dwState;
    DWORD dwLocalAddr;  // network byte order
    DWORD dwLocalPort;  // network byte order in the low 16 bits
    DWORD dwRemoteAddr; // network byte order
    DWORD dwRemotePort; // network byte order in the low 16 bits
    DWORD dwOwningPid;
};

// dwNumEntries followed by that many rows.
struct MIB_TCPTABLE_OWNER_PID {
    DWORD dwNumEntries;
    MIB_TCPROW_OWNER_PID table[1];
};

inline constexpr DWORD kAfInet = 2;
enum TCP_TABLE_CLASS : int { TCP_TABLE_OWNER_PID_ALL = 5 };
inline constexpr DWORD NO_ERROR = 0;
inline constexpr DWORD kNoSession = 0;

// Fills the buffer with the table. When *size is too small (or the buffer null) sets *size to
// what is needed and returns ERROR_INSUFFICIENT_BUFFER. Only AF_INET and
// TCP_TABLE_OWNER_PID_ALL are supported (ERROR_INVALID_PARAMETER otherwise); rows are not
// sorted whatever `order` says.
DWORD GetExtendedTcpTable(void* table, DWORD* size, BOOL order, DWORD addressFamily,
                          TCP_TABLE_CLASS tableClass, DWORD reserved);

// The row of the connection whose own end is localAddress:localPort and whose remote end is
// remoteAddress:remotePort (addresses in network byte order, ports in host byte order), in the
// form of GetExtendedTcpTable (AF_INET, TCP_TABLE_OWNER_PID_ALL); owner 0 when no process holds
// the socket any more (its process closed it) or none of its user's processes is found holding
// it. No row when the socket does not exist (any more).
DWORD GetTcpTableForConnection(void* table, DWORD* size, DWORD localAddress, std::uint16_t localPort,
                               DWORD remoteAddress, std::uint16_t remotePort);

DWORD GetCurrentProcessId();
// FALSE with ERROR_INVALID_PARAMETER when the process does not exist.
BOOL ProcessIdToSessionId(DWORD processId, DWORD* sessionId);
// The real user id of the process; FALSE with ERROR_INVALID_PARAMETER when it does not exist.
BOOL ProcessIdToUserId(DWORD processId, DWORD* userId);
// The full path of the process's program; FALSE with ERROR_ACCESS_DENIED when it cannot be read.
BOOL QueryFullProcessImageName(DWORD processId, std::string& path);

} // namespace winapi
