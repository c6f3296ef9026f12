#pragma once

#include "platform/winscardw.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QUrl>

#include <atomic>
#include <optional>

// Every PC/SC call of the application goes through here. Outside virtual-card mode each
// operation forwards to WinSCard with the caller's arguments and returns its result unchanged;
// in virtual-card mode (Settings::virtualCard) the card simulator answers over HTTP instead and
// the single reader is "Virtual". Nothing here keeps state between calls, logs a failure or
// throws: failures come back as results.
class PCSC : public QObject {
    Q_OBJECT

public:
    PCSC() = delete;

    // The simulator's address when the settings give none.
    static constexpr const char* defaultSimulatorUrl = "http://127.0.0.1:9080";
    // How long one simulator request may take; a simulator that does not answer in time counts
    // as gone (no reader, no answer). 5 s; tests that wait for it set a shorter while.
    static inline std::atomic<int> simulatorTimeoutMs{5000};
    // The largest simulator answer that is read.
    static constexpr qsizetype simulatorAnswerLimit = 64 * 1024;

    static LONG establishContext(DWORD scope, const void* reserved1, const void* reserved2,
                                 SCARDCONTEXT* context);
    static LONG listReaders(SCARDCONTEXT context, const wchar_t* groups, wchar_t* readers, DWORD* length);
    static LONG getStatusChange(SCARDCONTEXT context, DWORD timeout, winapi::SCARD_READERSTATEW* states,
                                DWORD count);
    static LONG connect(SCARDCONTEXT context, const wchar_t* reader, DWORD shareMode, DWORD protocols,
                        SCARDHANDLE* card, DWORD* activeProtocol);
    static LONG disconnect(SCARDHANDLE card, DWORD disposition);
    static LONG beginTransaction(SCARDHANDLE card);
    static LONG endTransaction(SCARDHANDLE card, DWORD disposition);
    // In virtual mode the simulator's answer (data and SW1 SW2; empty when the exchange failed).
    // Otherwise SCardTransmit fills the caller's buffer and the result is empty.
    static QByteArray transmit(SCARDHANDLE card, const SCARD_IO_REQUEST* sendPci,
                               const unsigned char* command, DWORD commandLength,
                               SCARD_IO_REQUEST* receivePci, unsigned char* receiveBuffer,
                               DWORD* receiveLength);

    // Simulator requests.
    static QByteArray transmitToSimulator(const QByteArray& command);
    static QString querySimulatorState();
    static bool isSimulatorReaderPresent();
    static bool isSimulatorCardPresent();

    // The simulator address for a path ("/card/apdu"): the configured base address (or the
    // default) when it is an http address of a loopback host; nothing otherwise.
    static std::optional<QUrl> simulatorAddress(const QString& path);

private:
    static bool virtualMode();
};
