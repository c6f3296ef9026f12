#pragma once

#include <QException>
#include <QString>

#include <cstdint>

// A failure of a card operation or of the command interface, with its internal error code.
class SCException : public QException {
public:
    enum InternalErrorCode : std::int32_t {
        NoCardFound = 1000,
        RegNumberMismatch = 1001,
        UserCancelled = 1002,
        TimedOut = 1005,
        VersionTooOld = 1006,
        NoReaderFound = 1007,
        NoSuitableCard = 1008,
        Busy = 1009,
        InvalidParameter = 1020,
        LoginWrongPinLength = 1060,
        LoginWrongPin = 1061,
        LoginPinLocked = 1062,
        ForwardPathInvalid = 1080,
        ForwardEnvironmentUnknown = 1081,
        ForwardEnvironmentNumberInvalid = 1082,
        ForwardConnectFailed = 1083,
        ForwardSendFailed = 1084,
        ForwardResponseInvalid = 1085,
        CannotSignHash = 1104,
        EstablishContextFailed = 1150,
        ListReadersFailed = 1151,
        InvalidApduResponse = 1153,
        KeySelectFailed = 1154,
        SetPinFailed = 1155,
        KeyPathNotFound = 1156,
        BeginTransactionFailed = 1157,
        CardConnectFailed = 1158,
        WrongPinLength = 1160,
        WrongPin = 1161,
        PinLocked = 1162,
        CardNotActivated = 1163,
        WrongPuk = 1170,
        WrongPukLength = 1171,
        PukLocked = 1172,
        PukOperationFailed = 1173,
        PaceStatusError = 1201,
        PaceFailed = 1202,
    };

    // Detail given as text.
    SCException(InternalErrorCode code, const QString& detail);
    // Detail: the system error (PC/SC or Windows) in lowercase hexadecimal, e.g. "8010002e".
    SCException(InternalErrorCode code, std::uint32_t systemError);
    // Detail: sw1 and sw2 in lowercase hexadecimal without padding, e.g. "6a82" or "900".
    SCException(InternalErrorCode code, std::uint8_t sw1, std::uint8_t sw2);
    // Detail: as above followed by "(" system error in hexadecimal ")".
    SCException(InternalErrorCode code, std::uint8_t sw1, std::uint8_t sw2, std::uint32_t systemError);
    ~SCException() override = default;

    void raise() const override;
    SCException* clone() const override;

    InternalErrorCode code() const { return code_; }
    const QString& detail() const { return detail_; }
    std::uint8_t sw1() const { return sw1_; }
    std::uint8_t sw2() const { return sw2_; }

private:
    InternalErrorCode code_;
    QString detail_;
    std::uint8_t sw1_ = 0;
    std::uint8_t sw2_ = 0;
};
