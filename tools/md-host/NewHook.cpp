/*
 * Replaces the global operator new and delete with malloc and free, so that one chosen allocation
 * can be made to fail. The array forms forward to the single-object ones, which counts each
 * request once.
 */
#include "NewHook.h"

#include <cstdlib>
#include <new>

bool newArmed = false;
long newCalls = 0;
long throwNewAt = -1;

void* operator new(std::size_t size) {
    // The count moves only while armed, and the old value is compared: 2 fails the third call, -1
    // none.
    if (newArmed && newCalls++ == throwNewAt) {
        throw std::bad_alloc();
    }
    // malloc(0) may return null, which would look like exhaustion.
    if (void* p = std::malloc(size == 0 ? 1 : size)) {
        return p;
    }
    throw std::bad_alloc();
}

void* operator new[](std::size_t size) {
    return operator new(size);
}

// The non-throwing forms fail by returning null where the throwing ones throw.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    if (newArmed && newCalls++ == throwNewAt) {
        return nullptr;
    }
    return std::malloc(size == 0 ? 1 : size);
}

void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept {
    return operator new(size, tag);
}

void operator delete(void* p, const std::nothrow_t&) noexcept {
    std::free(p);
}

void operator delete[](void* p, const std::nothrow_t&) noexcept {
    std::free(p);
}

void operator delete(void* p) noexcept {
    std::free(p);
}

void operator delete[](void* p) noexcept {
    std::free(p);
}

void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}

void operator delete[](void* p, std::size_t) noexcept {
    std::free(p);
}
