#include "NewHook.h"

#include <cstdlib>
#include <new>

bool newArmed = false;
long newCalls = 0;
long throwNewAt = -1;

void* operator new(std::size_t size) {
    if (newArmed && newCalls++ == throwNewAt) {
        throw std::bad_alloc();
    }
    if (void* p = std::malloc(size == 0 ? 1 : size)) {
        return p;
    }
    throw std::bad_alloc();
}

void* operator new[](std::size_t size) {
    return operator new(size);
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
