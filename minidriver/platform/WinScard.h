// The WinSCard calls the minidriver makes on the host's card handle, with Windows types and
// 32-bit status codes. WinScard.cpp maps them onto pcsc-lite; the wide-character SCardStatusW,
// which pcsc-lite lacks, is built on its UTF-8 SCardStatus.
#pragma once

#include "WinTypes.h"

inline constexpr DWORD SCARD_PROTOCOL_UNDEFINED = 0;
inline constexpr DWORD SCARD_PROTOCOL_T0 = 1;
inline constexpr DWORD SCARD_PROTOCOL_T1 = 2;
inline constexpr DWORD SCARD_PROTOCOL_RAW = 0x10000;

inline constexpr DWORD SCARD_SCOPE_USER = 0;
inline constexpr DWORD SCARD_SCOPE_SYSTEM = 2;
inline constexpr DWORD SCARD_SHARE_EXCLUSIVE = 1;
inline constexpr DWORD SCARD_SHARE_SHARED = 2;
inline constexpr DWORD SCARD_SHARE_DIRECT = 3;
inline constexpr DWORD SCARD_AUTOALLOCATE = 0xFFFFFFFF;
inline constexpr DWORD SCARD_STATE_UNAWARE = 0x0000;
inline constexpr DWORD SCARD_STATE_CHANGED = 0x0002;
inline constexpr DWORD SCARD_STATE_EMPTY = 0x0010;
inline constexpr DWORD SCARD_STATE_PRESENT = 0x0020;

inline constexpr DWORD SCARD_LEAVE_CARD = 0;
inline constexpr DWORD SCARD_RESET_CARD = 1;
inline constexpr DWORD SCARD_UNPOWER_CARD = 2;
inline constexpr DWORD SCARD_EJECT_CARD = 3;

struct SCARD_IO_REQUEST {
    DWORD dwProtocol;
    DWORD cbPciLength;
};

// The protocol control information of T=0 and T=1. Internal linkage on purpose: pcsc-lite exports
// C symbols of these names with its own layout.
constexpr SCARD_IO_REQUEST g_rgSCardT0Pci{SCARD_PROTOCOL_T0, sizeof(SCARD_IO_REQUEST)};
constexpr SCARD_IO_REQUEST g_rgSCardT1Pci{SCARD_PROTOCOL_T1, sizeof(SCARD_IO_REQUEST)};

struct SCARD_READERSTATEW {
    LPCWSTR szReader;
    void* pvUserData;
    DWORD dwCurrentState;
    DWORD dwEventState;
    DWORD cbAtr;
    BYTE rgbAtr[36];
};

LONG SCardEstablishContext(DWORD dwScope, const void* pvReserved1, const void* pvReserved2,
                           SCARDCONTEXT* phContext);
LONG SCardReleaseContext(SCARDCONTEXT hContext);
// mszReaders null: *pcchReaders receives the length needed (in characters). SCARD_AUTOALLOCATE is not
// offered.
LONG SCardListReadersW(SCARDCONTEXT hContext, LPCWSTR mszGroups, LPWSTR mszReaders, DWORD* pcchReaders);
LONG SCardConnectW(SCARDCONTEXT hContext, LPCWSTR szReader, DWORD dwShareMode, DWORD dwPreferredProtocols,
                   SCARDHANDLE* phCard, DWORD* pdwActiveProtocol);
LONG SCardDisconnect(SCARDHANDLE hCard, DWORD dwDisposition);
LONG SCardGetStatusChangeW(SCARDCONTEXT hContext, DWORD dwTimeout, SCARD_READERSTATEW* rgReaderStates,
                           DWORD cReaders);

// Any of the out-parameters may be null. pcchReaderLen and pcbAtrLen work as in WinSCard: on input
// the buffer size in characters/bytes, on output the size needed or written.
LONG SCardStatusW(SCARDHANDLE hCard, LPWSTR szReaderName, DWORD* pcchReaderLen, DWORD* pdwState,
                  DWORD* pdwProtocol, BYTE* pbAtr, DWORD* pcbAtrLen);
LONG SCardTransmit(SCARDHANDLE hCard, const SCARD_IO_REQUEST* pioSendPci, const BYTE* pbSendBuffer,
                   DWORD cbSendLength, SCARD_IO_REQUEST* pioRecvPci, BYTE* pbRecvBuffer,
                   DWORD* pcbRecvLength);
LONG SCardBeginTransaction(SCARDHANDLE hCard);
LONG SCardEndTransaction(SCARDHANDLE hCard, DWORD dwDisposition);
