#pragma once

#include <exception>
#include <functional>
#include <utility>

template <typename T>
class ScopeGuard;

// Runs an action at once (a precondition: when it throws, nothing else happens), then, when the
// guard's scope ends, the success callback if the scope ended normally or the failure callback if
// an exception is leaving it. The callbacks must not throw.
template <>
class ScopeGuard<void> {
public:
    ScopeGuard(const std::function<void()>& action, std::function<void()> onSuccess,
               std::function<void()> onFailure)
        : success(std::move(onSuccess)), failure(std::move(onFailure)),
          exceptionsAtStart(std::uncaught_exceptions()), armed(true) {
        action();
    }
    ScopeGuard(ScopeGuard&& other) noexcept
        : success(std::move(other.success)), failure(std::move(other.failure)),
          exceptionsAtStart(other.exceptionsAtStart), armed(std::exchange(other.armed, false)) {}
    ScopeGuard(const ScopeGuard&) = delete;
    ScopeGuard& operator=(const ScopeGuard&) = delete;
    ScopeGuard& operator=(ScopeGuard&&) = delete;

    ~ScopeGuard() {
        if (!armed) {
            return;
        }
        if (std::uncaught_exceptions() == exceptionsAtStart) {
            success();
        } else {
            failure();
        }
    }

private:
    std::function<void()> success;
    std::function<void()> failure;
    int exceptionsAtStart;
    bool armed;
};
