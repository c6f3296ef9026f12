#pragma once
// Hand-overs between threads that ThreadSanitizer cannot see by itself: the waits and queues of
// the system's Qt (not built with it) order our threads' memory accesses without telling it. The
// thread that is done with an object calls release(object) and the one that takes it over calls
// acquire(object) after Qt's wait. Both do nothing in any other build.

#if defined(__SANITIZE_THREAD__)
#define VELMORA_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define VELMORA_THREAD_SANITIZER 1
#endif
#endif

#if defined(VELMORA_THREAD_SANITIZER)
extern "C" void __tsan_acquire(void* address);
extern "C" void __tsan_release(void* address);
#endif

namespace threadhandover {

inline void release([[maybe_unused]] void* object) {
#if defined(VELMORA_THREAD_SANITIZER)
    __tsan_release(object);
#endif
}

inline void acquire([[maybe_unused]] void* object) {
#if defined(VELMORA_THREAD_SANITIZER)
    __tsan_acquire(object);
#endif
}

} // namespace threadhandover
