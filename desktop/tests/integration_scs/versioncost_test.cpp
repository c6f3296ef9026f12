// What the version answer costs the PC/SC service once its cards are buffered: every call to
// pcscd is a round trip to the service (and a context a thread of its own there), which a busy
// machine makes slow. The calls of this test program go through the counters below before they
// reach pcsc-lite.

#include "scsfixture.h"

#include "Card/cardbuffer.h"
#include "SCSInterface/scsinterface.h"
#include "SCSInterface/scsserveridentity.h"
#include "core/settings.h"

#include <gtest/gtest.h>

#include <winscard.h>

#include <dlfcn.h>

#include <atomic>

namespace {

std::atomic<int> g_contexts{0};
std::atomic<int> g_listings{0};
std::atomic<int> g_statusQueries{0};

template <typename Function>
Function next(const char* name) {
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

} // namespace

extern "C" {

LONG SCardEstablishContext(DWORD scope, LPCVOID reserved1, LPCVOID reserved2, LPSCARDCONTEXT context) {
    static const auto real = next<LONG (*)(DWORD, LPCVOID, LPCVOID, LPSCARDCONTEXT)>("SCardEstablishContext");
    ++g_contexts;
    return real(scope, reserved1, reserved2, context);
}

LONG SCardListReaders(SCARDCONTEXT context, LPCSTR groups, LPSTR readers, LPDWORD length) {
    static const auto real = next<LONG (*)(SCARDCONTEXT, LPCSTR, LPSTR, LPDWORD)>("SCardListReaders");
    ++g_listings;
    return real(context, groups, readers, length);
}

LONG SCardGetStatusChange(SCARDCONTEXT context, DWORD timeout, SCARD_READERSTATE* states, DWORD count) {
    static const auto real =
        next<LONG (*)(SCARDCONTEXT, DWORD, SCARD_READERSTATE*, DWORD)>("SCardGetStatusChange");
    ++g_statusQueries;
    return real(context, timeout, states, count);
}

} // extern "C"

namespace versioncost_test {

using namespace scstest;

struct Calls {
    int contexts = g_contexts;
    int listings = g_listings;
    int statusQueries = g_statusQueries;

    Calls since() const {
        Calls now;
        return Calls{now.contexts - contexts, now.listings - listings, now.statusQueries - statusQueries};
    }
};

TEST(ScsVersionCost, BufferedCardsCostOneContextAndOneReaderListing) {
    caCertificatePath();
    VisibleCards visible({kIdRsa, kOrgEc});
    CardBuffer buffer;
    SCSServerIdentity identity;
    SCSInterface engine(&buffer, &identity);
    const QByteArray first = engine.handleVersionRequest();

    // What one refresh of the same unchanged cards asks of the service: the least a scan can.
    const Calls beforeRefresh;
    buffer.refreshCards();
    const Calls refresh = beforeRefresh.since();

    const Calls beforeAnswer;
    const QByteArray second = engine.handleVersionRequest();
    const Calls answer = beforeAnswer.since();

    const QJsonObject firstAnswer = json(first);
    const QJsonObject secondAnswer = json(second);
    EXPECT_EQ(secondAnswer, firstAnswer);
    EXPECT_FALSE(secondAnswer.value("applicationOIDs").toString().isEmpty()) << second.toStdString();
    EXPECT_EQ(answer.contexts, 1);
    EXPECT_EQ(answer.listings, refresh.listings);
    EXPECT_EQ(answer.statusQueries, refresh.statusQueries);
}

} // namespace versioncost_test
