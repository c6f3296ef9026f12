// The module under load from many threads: eight workers go over both slots of two simulated cards
// (card 0 stays in, card 1 is taken out and put back by another thread the whole time), opening
// sessions, searching, reading attributes, logging in and out and signing; every signature that
// comes back is verified with OpenSSL against the certificate of the same key. Every call must
// return a Cryptoki code from the set that the situation allows (a card that goes away, a login
// that another session changed); CKR_GENERAL_ERROR, CKR_FUNCTION_FAILED or an undefined code
// fail the test. A watchdog ends the program when the run does not end within a generous bound
// (a deadlock); afterwards one thread checks that every slot still logs in and signs.
#include <gtest/gtest.h>

#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/ecdsa.h>
#include <openssl/evp.h>
#include <openssl/sha.h>
#include <openssl/x509.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/ckrnames.h"
#include "core/cryptoki.h"

namespace {

constexpr int workerCount = 8;
constexpr int roundsPerWorker = 12;
constexpr int removedCard = 1;
// Far beyond what the run needs on a loaded machine; reaching it means a hang.
constexpr auto watchdogBound = std::chrono::minutes(8);

using Bytes = std::vector<std::uint8_t>;

// Runs the simulated cards' script (insert, remove) and waits for it. Started with posix_spawn: a
// fork of this many-threaded process may copy a lock that another thread holds (the allocator's,
// under AddressSanitizer), and a child that allocated before its exec would wait for it for ever.
void cardEnv(const std::vector<std::string>& args) {
    std::vector<std::string> command{std::getenv("CARDSIM_ENV_SCRIPT")};
    command.insert(command.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& arg : command) {
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        ADD_FAILURE() << "cannot start " << argv[0] << ": " << std::strerror(spawned);
        return;
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        ADD_FAILURE() << "card script " << args.front() << " failed (status " << status << ")";
    }
}

// The results seen, per call and code, and the ones that are not allowed.
class Results {
public:
    void note(const char* call, CK_RV rv, const std::set<CK_RV>& allowed) {
        std::lock_guard lock(mutex);
        const bool defined = std::strcmp(ckrName(rv), "Invalid error code") != 0;
        const bool fine = defined && (rv == CKR_OK || allowed.count(rv) > 0);
        ++counts[std::string(call) + " " + (defined ? ckrName(rv) : "undefined")];
        if (!fine) {
            char text[160];
            std::snprintf(text, sizeof text, "%s returned %s (0x%lx)", call,
                          defined ? ckrName(rv) : "an undefined code", static_cast<unsigned long>(rv));
            faults.insert(text);
        }
    }
    void fault(const std::string& text) {
        std::lock_guard lock(mutex);
        faults.insert(text);
    }
    std::string report() {
        std::lock_guard lock(mutex);
        std::string text;
        for (const auto& [key, n] : counts) {
            text += "  " + key + ": " + std::to_string(n) + "\n";
        }
        return text;
    }
    std::set<std::string> faultList() {
        std::lock_guard lock(mutex);
        return faults;
    }

private:
    std::mutex mutex;
    std::map<std::string, int> counts;
    std::set<std::string> faults;
};

// What a card that is taken out (or a token whose login another session ended) may answer.
const std::set<CK_RV> cardGone = {
    CKR_TOKEN_NOT_PRESENT,     CKR_DEVICE_REMOVED,     CKR_SESSION_HANDLE_INVALID, CKR_SESSION_CLOSED,
    CKR_OBJECT_HANDLE_INVALID, CKR_KEY_HANDLE_INVALID, CKR_TOKEN_NOT_RECOGNIZED,   CKR_DEVICE_ERROR};

std::set<CK_RV> with(std::set<CK_RV> base, std::initializer_list<CK_RV> more) {
    base.insert(more);
    return base;
}

CK_UTF8CHAR_PTR text(std::string& value) {
    return reinterpret_cast<CK_UTF8CHAR_PTR>(value.data());
}

std::vector<CK_OBJECT_HANDLE> find(Results& results, CK_SESSION_HANDLE session, CK_ATTRIBUTE* search,
                                   CK_ULONG count) {
    std::vector<CK_OBJECT_HANDLE> found;
    CK_RV rv = C_FindObjectsInit(session, search, count);
    results.note("C_FindObjectsInit", rv, cardGone);
    if (rv != CKR_OK) {
        return found;
    }
    CK_OBJECT_HANDLE batch[16];
    CK_ULONG got = 0;
    while ((rv = C_FindObjects(session, batch, 16, &got)) == CKR_OK && got > 0 && found.size() < 256) {
        found.insert(found.end(), batch, batch + got);
    }
    results.note("C_FindObjects", rv, cardGone);
    results.note("C_FindObjectsFinal", C_FindObjectsFinal(session), cardGone);
    return found;
}

Bytes bytesAttribute(Results& results, CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object,
                     CK_ATTRIBUTE_TYPE type) {
    CK_ATTRIBUTE attribute{type, nullptr, 0};
    CK_RV rv = C_GetAttributeValue(session, object, &attribute, 1);
    results.note("C_GetAttributeValue", rv,
                 with(cardGone, {CKR_ATTRIBUTE_TYPE_INVALID, CKR_ATTRIBUTE_SENSITIVE}));
    if (rv != CKR_OK || attribute.ulValueLen == CK_UNAVAILABLE_INFORMATION) {
        return {};
    }
    Bytes value(attribute.ulValueLen);
    attribute.pValue = value.data();
    rv = C_GetAttributeValue(session, object, &attribute, 1);
    results.note("C_GetAttributeValue", rv,
                 with(cardGone, {CKR_ATTRIBUTE_TYPE_INVALID, CKR_ATTRIBUTE_SENSITIVE}));
    if (rv != CKR_OK) {
        return {};
    }
    value.resize(attribute.ulValueLen);
    return value;
}

CK_ULONG ulongAttribute(Results& results, CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object,
                        CK_ATTRIBUTE_TYPE type) {
    const Bytes value = bytesAttribute(results, session, object, type);
    CK_ULONG result = CK_UNAVAILABLE_INFORMATION;
    if (value.size() == sizeof result) {
        std::memcpy(&result, value.data(), sizeof result);
    }
    return result;
}

// Verifies a signature over the SHA-256 digest with the public key of a DER certificate.
bool verifies(const Bytes& certificate, const Bytes& digest, const Bytes& signature, bool rsa) {
    const unsigned char* pos = certificate.data();
    std::unique_ptr<X509, decltype(&X509_free)> cert(
        d2i_X509(nullptr, &pos, static_cast<long>(certificate.size())), X509_free);
    if (!cert) {
        return false;
    }
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(X509_get_pubkey(cert.get()), EVP_PKEY_free);
    if (!key) {
        return false;
    }
    Bytes der = signature;
    if (!rsa) {
        // r || s as the card gives it, DER for OpenSSL.
        if (signature.empty() || signature.size() % 2 != 0) {
            return false;
        }
        const std::size_t half = signature.size() / 2;
        ECDSA_SIG* sig = ECDSA_SIG_new();
        ECDSA_SIG_set0(sig, BN_bin2bn(signature.data(), static_cast<int>(half), nullptr),
                       BN_bin2bn(signature.data() + half, static_cast<int>(half), nullptr));
        unsigned char* out = nullptr;
        const int length = i2d_ECDSA_SIG(sig, &out);
        ECDSA_SIG_free(sig);
        if (length <= 0) {
            return false;
        }
        der.assign(out, out + length);
        OPENSSL_free(out);
    }
    std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> context(EVP_PKEY_CTX_new(key.get(), nullptr),
                                                                        EVP_PKEY_CTX_free);
    if (!context || EVP_PKEY_verify_init(context.get()) != 1 ||
        EVP_PKEY_CTX_set_signature_md(context.get(), EVP_sha256()) != 1) {
        return false;
    }
    if (rsa && EVP_PKEY_CTX_set_rsa_padding(context.get(), RSA_PKCS1_PADDING) != 1) {
        return false;
    }
    return EVP_PKEY_verify(context.get(), der.data(), der.size(), digest.data(), digest.size()) == 1;
}

const std::set<CK_RV> loginAllowed =
    with(cardGone, {CKR_USER_ALREADY_LOGGED_IN, CKR_USER_NOT_LOGGED_IN, CKR_OPERATION_NOT_INITIALIZED});
const std::set<CK_RV> operationAllowed =
    with(cardGone, {CKR_USER_NOT_LOGGED_IN, CKR_OPERATION_NOT_INITIALIZED});

struct Outcome {
    int signatures = 0;
};

// Signs with every private key of the session that may sign and checks each signature.
void signWithKeys(Results& results, CK_SESSION_HANDLE session, std::string pin, Outcome& outcome) {
    CK_OBJECT_CLASS keyClass = CKO_PRIVATE_KEY;
    CK_ATTRIBUTE search{CKA_CLASS, &keyClass, sizeof keyClass};
    for (const CK_OBJECT_HANDLE key : find(results, session, &search, 1)) {
        const Bytes id = bytesAttribute(results, session, key, CKA_ID);
        const CK_ULONG keyType = ulongAttribute(results, session, key, CKA_KEY_TYPE);
        const Bytes alwaysAuthenticate = bytesAttribute(results, session, key, CKA_ALWAYS_AUTHENTICATE);
        const Bytes canSign = bytesAttribute(results, session, key, CKA_SIGN);
        // A key whose attributes could not all be read (its card or the login that shows it went
        // meanwhile, and may have come back since) is left out: its mechanism is not known.
        if (id.empty() || canSign.empty() || canSign[0] != CK_TRUE ||
            (keyType != CKK_RSA && keyType != CKK_EC)) {
            continue;
        }
        const bool rsa = keyType == CKK_RSA;
        Bytes digest(SHA256_DIGEST_LENGTH);
        const std::string message = "stress " + std::to_string(session) + " " + std::to_string(key);
        SHA256(reinterpret_cast<const unsigned char*>(message.data()), message.size(), digest.data());
        // RSA signs a SHA-256 DigestInfo, ECDSA the digest itself.
        static const Bytes digestInfo = {0x30, 0x31, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01,
                                         0x65, 0x03, 0x04, 0x02, 0x01, 0x05, 0x00, 0x04, 0x20};
        Bytes input = rsa ? digestInfo : Bytes{};
        const std::size_t at = input.size();
        input.resize(at + digest.size());
        std::copy(digest.begin(), digest.end(), input.begin() + static_cast<std::ptrdiff_t>(at));

        CK_MECHANISM mechanism{rsa ? CKM_RSA_PKCS : CKM_ECDSA, nullptr, 0};
        CK_RV rv = C_SignInit(session, &mechanism, key);
        results.note("C_SignInit", rv, with(operationAllowed, {CKR_OPERATION_ACTIVE}));
        if (rv != CKR_OK) {
            continue;
        }
        if (!alwaysAuthenticate.empty() && alwaysAuthenticate[0] == CK_TRUE) {
            rv = C_Login(session, CKU_CONTEXT_SPECIFIC, text(pin), pin.size());
            results.note("C_Login(context)", rv, loginAllowed);
        }
        Bytes signature(1024);
        CK_ULONG length = signature.size();
        rv = C_Sign(session, input.data(), input.size(), signature.data(), &length);
        results.note("C_Sign", rv, operationAllowed);
        if (rv != CKR_OK) {
            continue;
        }
        signature.resize(length);

        // The certificate of the same key.
        CK_OBJECT_CLASS certificateClass = CKO_CERTIFICATE;
        Bytes idCopy = id;
        CK_ATTRIBUTE certificateSearch[] = {{CKA_CLASS, &certificateClass, sizeof certificateClass},
                                            {CKA_ID, idCopy.data(), idCopy.size()}};
        const auto certificates = find(results, session, certificateSearch, 2);
        if (certificates.empty()) {
            continue; // the card went meanwhile
        }
        const Bytes certificate = bytesAttribute(results, session, certificates.front(), CKA_VALUE);
        if (certificate.empty()) {
            continue;
        }
        if (!verifies(certificate, digest, signature, rsa)) {
            results.fault("a signature of " + std::to_string(signature.size()) + " bytes does not verify");
        } else {
            ++outcome.signatures;
        }
    }
}

// One pass over a slot: session, token and session information, every object and a few of its
// attributes, login, signing, logout, close.
void useSlot(Results& results, CK_SLOT_ID slot, bool authentication, bool readWrite, Outcome& outcome) {
    CK_TOKEN_INFO token{};
    results.note("C_GetTokenInfo", C_GetTokenInfo(slot, &token), cardGone);
    CK_SESSION_HANDLE session = 0;
    CK_RV rv = C_OpenSession(slot, CKF_SERIAL_SESSION | (readWrite ? CKF_RW_SESSION : 0), nullptr, nullptr,
                             &session);
    results.note("C_OpenSession", rv, cardGone);
    if (rv != CKR_OK) {
        return;
    }
    CK_SESSION_INFO info{};
    results.note("C_GetSessionInfo", C_GetSessionInfo(session, &info), cardGone);
    for (const CK_OBJECT_HANDLE object : find(results, session, nullptr, 0)) {
        (void)ulongAttribute(results, session, object, CKA_CLASS);
        (void)bytesAttribute(results, session, object, CKA_LABEL);
        (void)bytesAttribute(results, session, object, CKA_ID);
    }
    std::string pin = authentication ? "1234" : "123456";
    rv = C_Login(session, CKU_USER, text(pin), pin.size());
    results.note("C_Login", rv, loginAllowed);
    if (rv == CKR_OK || rv == CKR_USER_ALREADY_LOGGED_IN) {
        signWithKeys(results, session, pin, outcome);
        results.note("C_Logout", C_Logout(session), with(cardGone, {CKR_USER_NOT_LOGGED_IN}));
    }
    results.note("C_CloseSession", C_CloseSession(session), cardGone);
}

struct SlotUse {
    CK_SLOT_ID id;
    bool authentication;
};

class Stress : public ::testing::Test {
protected:
    void SetUp() override {
        cardEnv({"insert", std::to_string(removedCard)});
        CK_C_INITIALIZE_ARGS args{};
        args.flags = CKF_OS_LOCKING_OK;
        ASSERT_EQ(C_Initialize(&args), CKR_OK);
        CK_ULONG count = 0;
        ASSERT_EQ(C_GetSlotList(CK_FALSE, nullptr, &count), CKR_OK);
        ASSERT_EQ(count, 4u);
        std::vector<CK_SLOT_ID> ids(count);
        ASSERT_EQ(C_GetSlotList(CK_FALSE, ids.data(), &count), CKR_OK);
        // Two slots per reader: authentication, then signature.
        for (CK_ULONG i = 0; i < count; ++i) {
            slots.push_back(SlotUse{ids[i], i % 2 == 0});
        }
    }
    void TearDown() override {
        C_Finalize(nullptr);
        cardEnv({"insert", std::to_string(removedCard)});
    }

    std::vector<SlotUse> slots;
};

TEST_F(Stress, ThreadsOverFourSlotsWhileACardComesAndGoes) {
    Results results;
    std::atomic<bool> stop{false};
    std::atomic<int> signatures{0};
    std::atomic<bool> done{false};

    // Polls rather than waits with a time limit: ThreadSanitizer does not see the clock-based
    // condition wait of this standard library.
    std::thread watchdog([&] {
        const auto deadline = std::chrono::steady_clock::now() + watchdogBound;
        while (!done.load()) {
            if (std::chrono::steady_clock::now() > deadline) {
                std::fprintf(stderr, "watchdog: the threads did not finish (deadlock?); calls so far:\n%s",
                             results.report().c_str());
                std::fflush(stderr);
                std::_Exit(3);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
    });

    std::thread remover([&] {
        int cycles = 0;
        while (!stop.load()) {
            cardEnv({"remove", std::to_string(removedCard)});
            // Out for longer than the PC/SC service's poll of the reader (0.4 s), as a hand takes:
            // a card put back before the service noticed it gone comes back unpowered to a service
            // that still counts it as powered, which no module call can see.
            std::this_thread::sleep_for(std::chrono::milliseconds(600));
            cardEnv({"insert", std::to_string(removedCard)});
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            ++cycles;
        }
        std::fprintf(stderr, "card %d taken out and put back %d times\n", removedCard, cycles);
    });

    std::vector<std::thread> workers;
    for (int w = 0; w < workerCount; ++w) {
        workers.emplace_back([&, w] {
            Outcome outcome;
            for (int round = 0; round < roundsPerWorker; ++round) {
                for (std::size_t s = 0; s < slots.size(); ++s) {
                    const SlotUse& slot = slots[(s + static_cast<std::size_t>(w)) % slots.size()];
                    useSlot(results, slot.id, slot.authentication, (round + w) % 2 == 0, outcome);
                }
            }
            signatures += outcome.signatures;
        });
    }
    for (auto& worker : workers) {
        worker.join();
    }
    stop = true;
    remover.join();
    done = true;
    watchdog.join();

    std::fprintf(stderr, "calls:\n%s%d signatures verified\n", results.report().c_str(), signatures.load());
    for (const auto& fault : results.faultList()) {
        ADD_FAILURE() << fault;
    }
    EXPECT_GT(signatures.load(), 0);

    // With the card back, every slot still opens, logs in and signs, one thread alone.
    cardEnv({"insert", std::to_string(removedCard)});
    CK_ULONG count = 0;
    ASSERT_EQ(C_GetSlotList(CK_TRUE, nullptr, &count), CKR_OK);
    Results after;
    for (const SlotUse& slot : slots) {
        Outcome outcome;
        // The card may still be coming back; a pass that found it gone is repeated.
        for (int attempt = 0; attempt < 20 && outcome.signatures == 0; ++attempt) {
            useSlot(after, slot.id, slot.authentication, true, outcome);
            if (outcome.signatures == 0) {
                std::this_thread::sleep_for(std::chrono::milliseconds(250));
            }
        }
        EXPECT_GT(outcome.signatures, 0) << "slot " << slot.id << " signs no more";
    }
    for (const auto& fault : after.faultList()) {
        ADD_FAILURE() << "after the run: " << fault;
    }
}

} // namespace
