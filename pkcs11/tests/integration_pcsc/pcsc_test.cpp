/*
 * Exercises the PC/SC context wrapper against a pcscd that offers no readers: listing, a
 * non-blocking status wait, connecting to an absent reader, and cancelling while nothing waits.
 * Each test makes its own context, and the fixture stops a test before its body when
 * PCSCLITE_CSOCK_NAME is unset. Stderr is captured around the body and thrown away.
 */
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "core/winscexception.h"
#include "pcsc/scardconnection.h"
#include "pcsc/scardcontext.h"

namespace {

class PrivatePcscd : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(std::getenv("PCSCLITE_CSOCK_NAME"), nullptr) << "runs against the test pcscd only";
        testing::internal::CaptureStderr();
    }
    void TearDown() override { testing::internal::GetCapturedStderr(); }
};

TEST_F(PrivatePcscd, NoReadersIsAnEmptyList) {
    const auto context = makeSCardContext();
    EXPECT_NE(context->handle(), 0);
    EXPECT_TRUE(context->listReaders().empty());
}

TEST_F(PrivatePcscd, NonBlockingWaitWithoutChange) {
    const auto context = makeSCardContext();
    const auto changes = context->waitForStatusChange({{"\\\\?PnP?\\Notification", 0}}, false);
    // An empty result passes too; a change that is reported must be for this entry and carry the
    // changed bit.
    for (const auto& [name, state] : changes) {
        EXPECT_EQ(name, "\\\\?PnP?\\Notification");
        EXPECT_NE(state & SCARD_STATE_CHANGED, 0u);
    }
}

TEST_F(PrivatePcscd, ConnectionsToAMissingReaderFail) {
    const auto context = makeSCardContext();
    for (const auto mode : {ConnectionMode::Card, ConnectionMode::Reader, ConnectionMode::CardOrReader}) {
        try {
            context->connect("Velmora Missing Reader 00 00", mode);
            FAIL() << "connected";
        } catch (const WinscException& e) {
            EXPECT_NE(e.code(), SCARD_S_SUCCESS);
        }
    }
}

TEST_F(PrivatePcscd, CancelWithoutWait) {
    const auto context = makeSCardContext();
    EXPECT_EQ(context->cancel(), SCARD_S_SUCCESS);
}

} // namespace
