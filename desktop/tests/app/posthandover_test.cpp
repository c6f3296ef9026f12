// The post hand-over: up to five sends, stopping at the first that does not fail.

#include "app/apptesthelpers.h"
#include "app/posthandover.h"
#include "server/httpmanager.h"

#include <gtest/gtest.h>

namespace {

// Runs sendPortWithRetries against a local server with scripted statuses and checks both the
// outcome and what arrived. Only Failed leads to another send, after the pause given as the last
// argument.
TEST(PostHandOver, StopsAtTheFirstAnsweredSend) {
    apptest::PostServer server({"200 OK"});
    EXPECT_EQ(sendPortWithRetries(44304, server.address(), std::chrono::milliseconds(10)), HTTPManager::Sent);
    EXPECT_EQ(server.ports(), QStringList{"44304"});
}

TEST(PostHandOver, TriesFiveTimesWhileSendsFail) {
    // The script holds a single status, yet five bodies are expected, one for each send.
    apptest::PostServer server({"500 Internal Server Error"});
    EXPECT_EQ(sendPortWithRetries(44304, server.address(), std::chrono::milliseconds(10)),
              HTTPManager::Failed);
    EXPECT_EQ(server.bodies.size(), 5);
}

TEST(PostHandOver, MalformedAddressIsNotRetried) {
    EXPECT_EQ(sendPortWithRetries(44304, "https://a.test/no-parameters", std::chrono::milliseconds(10)),
              HTTPManager::NotUsable);
}

} // namespace
