#pragma once

#include <functional>
#include <utility>

// Ends a session's operation when the data call that holds it returns or throws, unless the call
// keeps the operation (a length query, CKR_BUFFER_TOO_SMALL, a successful part).
class EndGuard {
public:
    explicit EndGuard(std::function<void()> end) : endOperation(std::move(end)) {}
    ~EndGuard() {
        if (armed) {
            try {
                endOperation();
            } catch (...) {
            }
        }
    }
    EndGuard(const EndGuard&) = delete;
    EndGuard& operator=(const EndGuard&) = delete;

    void keepIf(bool keep) { armed = !keep; }

private:
    std::function<void()> endOperation;
    bool armed = true;
};
