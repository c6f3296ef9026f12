/*
 * Pins down what the two exception types give to their callers. For SCException these are the
 * detail text built from each constructor's arguments, the status bytes kept beside it and the
 * fixed number of each code. For SCSException they are the message derived from an HTTP-like
 * status and the JSON object built from it. Both types are also cloned and raised again, which
 * must lose neither the data nor the concrete type. The tests share no state and can run in any
 * order.
 */
#include "core/scexception.h"
#include "core/scsexception.h"

#include <gtest/gtest.h>

#include <QJsonDocument>

#include <memory>
#include <utility>

namespace {

TEST(SCException, DetailForms) {
    struct Case {
        SCException exception;
        const char* detail;
        std::uint8_t sw1;
        std::uint8_t sw2;
    };
    // Numbers appear as lower-case hex without leading zeros, and each status byte is converted on
    // its own: 62 and 00 give "62" + "0" = "620", and 0A and 0B give "ab". A 32-bit result follows
    // in parentheses. The text therefore cannot be split back into bytes reliably; sw1() and sw2()
    // keep them apart.
    const Case cases[] = {
        {SCException(SCException::LoginWrongPin, QStringLiteral("2")), "2", 0, 0},
        {SCException(SCException::NoReaderFound, std::uint32_t(0x8010002E)), "8010002e", 0, 0},
        {SCException(SCException::EstablishContextFailed, std::uint32_t(0)), "0", 0, 0},
        {SCException(SCException::SetPinFailed, std::uint8_t(0x6A), std::uint8_t(0x82)), "6a82", 0x6A, 0x82},
        {SCException(SCException::SetPinFailed, std::uint8_t(0x62), std::uint8_t(0x00)), "620", 0x62, 0x00},
        {SCException(SCException::SetPinFailed, std::uint8_t(0x90), std::uint8_t(0x00)), "900", 0x90, 0x00},
        {SCException(SCException::SetPinFailed, std::uint8_t(0x0A), std::uint8_t(0x0B)), "ab", 0x0A, 0x0B},
        {SCException(SCException::KeySelectFailed, std::uint8_t(0x6A), std::uint8_t(0x82),
                     std::uint32_t(0x80100069)),
         "6a82(80100069)", 0x6A, 0x82},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.exception.detail(), QString::fromLatin1(c.detail));
        // Exceptions made without status bytes report 0 for both.
        EXPECT_EQ(c.exception.sw1(), c.sw1);
        EXPECT_EQ(c.exception.sw2(), c.sw2);
    }
}

// Web pages read these numbers as "ErrorCode": every code keeps its number.
TEST(SCException, CodesHaveTheirNumbers) {
    // The numbers are written out, not computed, so an enumerator inserted or reordered without
    // its own value shows up here. The sequence has gaps, for example from 1002 to 1005.
    const std::pair<SCException::InternalErrorCode, int> codes[] = {
        {SCException::NoCardFound, 1000},
        {SCException::RegNumberMismatch, 1001},
        {SCException::UserCancelled, 1002},
        {SCException::TimedOut, 1005},
        {SCException::VersionTooOld, 1006},
        {SCException::NoReaderFound, 1007},
        {SCException::NoSuitableCard, 1008},
        {SCException::Busy, 1009},
        {SCException::InvalidParameter, 1020},
        {SCException::LoginWrongPinLength, 1060},
        {SCException::LoginWrongPin, 1061},
        {SCException::LoginPinLocked, 1062},
        {SCException::ForwardPathInvalid, 1080},
        {SCException::ForwardEnvironmentUnknown, 1081},
        {SCException::ForwardEnvironmentNumberInvalid, 1082},
        {SCException::ForwardConnectFailed, 1083},
        {SCException::ForwardSendFailed, 1084},
        {SCException::ForwardResponseInvalid, 1085},
        {SCException::CannotSignHash, 1104},
        {SCException::EstablishContextFailed, 1150},
        {SCException::ListReadersFailed, 1151},
        {SCException::InvalidApduResponse, 1153},
        {SCException::KeySelectFailed, 1154},
        {SCException::SetPinFailed, 1155},
        {SCException::KeyPathNotFound, 1156},
        {SCException::BeginTransactionFailed, 1157},
        {SCException::CardConnectFailed, 1158},
        {SCException::WrongPinLength, 1160},
        {SCException::WrongPin, 1161},
        {SCException::PinLocked, 1162},
        {SCException::CardNotActivated, 1163},
        {SCException::WrongPuk, 1170},
        {SCException::WrongPukLength, 1171},
        {SCException::PukLocked, 1172},
        {SCException::PukOperationFailed, 1173},
        {SCException::PaceStatusError, 1201},
        {SCException::PaceFailed, 1202},
    };
    for (const auto& [code, number] : codes) {
        EXPECT_EQ(int(code), number);
        // The number travels with the exception as it is.
        EXPECT_EQ(int(SCException(code, QString()).code()), number);
    }
}

TEST(SCException, CloneRaisedAgainKeepsEverything) {
    const SCException original(SCException::InvalidApduResponse, 0x6A, 0x88, 0x8010002Fu);
    // clone returns an object the caller owns, hence the unique_ptr.
    std::unique_ptr<SCException> copy(original.clone());
    try {
        // raise throws and does not return, so the next line is reached only if it failed to.
        // Code, detail and both status bytes must have survived cloning and throwing.
        copy->raise();
        FAIL() << "raise returned";
    } catch (const SCException& caught) {
        EXPECT_EQ(caught.code(), SCException::InvalidApduResponse);
        EXPECT_EQ(caught.detail(), "6a88(8010002f)");
        EXPECT_EQ(caught.sw1(), 0x6A);
        EXPECT_EQ(caught.sw2(), 0x88);
    }
}

TEST(SCSException, MessagesAndJson) {
    struct Case {
        std::int32_t status;
        const char* text;
        const char* message;
        const char* status_word;
    };
    // The message is the fixed phrase for the status, followed by a colon and the text when there
    // is one. A status without a phrase, such as 404, gives "Unknown". In the JSON, 200 becomes
    // "ok" and each of the other codes "failed".
    const Case cases[] = {
        {200, nullptr, "OK", "ok"},
        {400, nullptr, "Bad request", "failed"},
        {401, nullptr, "Unauthorized", "failed"},
        {403, "Previous SCS sign request still in process",
         "Forbidden: Previous SCS sign request still in process", "failed"},
        {404, "T", "Unknown: T", "failed"},
        {413, nullptr, "Request Entity Too Large", "failed"},
        {500, nullptr, "Internal Server Error", "failed"},
        {501, nullptr, "Not Implemented", "failed"},
    };
    for (const Case& c : cases) {
        // A null text selects the constructor without a text, which must leave no trailing colon.
        const SCSException e =
            c.text ? SCSException(c.status, QString::fromUtf8(c.text)) : SCSException(c.status);
        EXPECT_EQ(e.message(), QString::fromUtf8(c.message));
        const QJsonObject json = SCSException::toJson(e);
        // Exactly three keys, so a field added to the reply makes this fail.
        EXPECT_EQ(json.size(), 3);
        EXPECT_EQ(json["reasonText"].toString(), QString::fromUtf8(c.message));
        // The code must be a JSON number, not a string of digits.
        EXPECT_TRUE(json["reasonCode"].isDouble());
        EXPECT_EQ(json["reasonCode"].toInt(), c.status);
        EXPECT_EQ(json["status"].toString(), QString::fromUtf8(c.status_word));
    }
}

TEST(SCSException, CloneRaisedAgain) {
    // The original is a temporary that is gone after this statement, so the clone must hold its
    // own copy of the text.
    std::unique_ptr<SCSException> copy(SCSException(413, "big").clone());
    EXPECT_THROW(
        {
            try {
                copy->raise();
            } catch (const SCSException& e) {
                EXPECT_EQ(e.status(), 413);
                EXPECT_EQ(e.message(), "Request Entity Too Large: big");
                // Thrown on so that EXPECT_THROW sees it; if the exception were swallowed here,
                // the macro would report that nothing was thrown.
                throw;
            }
        },
        SCSException);
}

} // namespace
