#pragma once

// Storage for secrets (PINs, PUKs, the default PINs, commands that carry them): every byte such a
// buffer held is wiped before its storage is given back or reused.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

// Overwrites size bytes at data with zeros; the compiler does not leave the writes out.
void wipeBytes(void* data, std::size_t size) noexcept;

// Hands out heap blocks and wipes each one before it goes back to the heap.
template <typename T>
struct WipingAllocator {
    using value_type = T;

    WipingAllocator() noexcept = default;
    template <typename U>
    WipingAllocator(const WipingAllocator<U>&) noexcept {}

    T* allocate(std::size_t count) { return std::allocator<T>().allocate(count); }
    void deallocate(T* block, std::size_t count) noexcept {
        wipeBytes(block, count * sizeof(T));
        std::allocator<T>().deallocate(block, count);
    }

    template <typename U>
    bool operator==(const WipingAllocator<U>&) const noexcept {
        return true;
    }
};

// A buffer that wipes itself: its storage is wiped when it is destroyed, when a copy or a move
// replaces its content, when it is cleared or shrinks, and when growing moves it (the old block).
// A move hands the storage over and leaves nothing behind.
template <typename Element>
class SecureBuffer : public std::vector<Element, WipingAllocator<Element>> {
    using Base = std::vector<Element, WipingAllocator<Element>>;

public:
    SecureBuffer() = default;
    explicit SecureBuffer(std::size_t count, Element value = Element()) : Base(count, value) {}
    SecureBuffer(std::initializer_list<Element> values) : Base(values) {}
    template <typename Iterator>
    SecureBuffer(Iterator first, Iterator last) : Base(first, last) {}
    SecureBuffer(std::span<const Element> values) : Base(values.begin(), values.end()) {}
    SecureBuffer(const std::vector<Element>& values) : Base(values.begin(), values.end()) {}
    SecureBuffer(const SecureBuffer&) = default;
    SecureBuffer(SecureBuffer&&) noexcept = default;
    ~SecureBuffer() = default;

    SecureBuffer& operator=(const SecureBuffer& other) {
        if (this != &other) {
            wipe();
            Base::operator=(other);
        }
        return *this;
    }
    SecureBuffer& operator=(SecureBuffer&& other) noexcept {
        if (this != &other) {
            wipe();
            Base::operator=(std::move(other));
        }
        return *this;
    }

    template <typename Iterator>
    void assign(Iterator first, Iterator last) {
        wipe();
        Base::assign(first, last);
    }
    void assign(std::initializer_list<Element> values) {
        wipe();
        Base::assign(values);
    }
    void assign(std::size_t count, Element value) {
        wipe();
        Base::assign(count, value);
    }
    void clear() noexcept {
        wipe();
        Base::clear();
    }
    void resize(std::size_t count, Element value = Element()) {
        if (count < this->size()) {
            wipeBytes(this->data() + count, (this->size() - count) * sizeof(Element));
        }
        Base::resize(count, value);
    }

    std::span<const std::uint8_t> bytes() const {
        return {reinterpret_cast<const std::uint8_t*>(this->data()), this->size() * sizeof(Element)};
    }
    // The content as text (for a buffer of characters).
    std::basic_string_view<Element> view() const { return {this->data(), this->size()}; }

    friend bool operator==(const SecureBuffer& a, const SecureBuffer& b) {
        return static_cast<const Base&>(a) == static_cast<const Base&>(b);
    }
    friend bool operator==(const SecureBuffer& a, const std::vector<Element>& b) {
        return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
    }

private:
    // Wipes the whole block, the spare capacity included.
    void wipe() noexcept { wipeBytes(this->data(), this->capacity() * sizeof(Element)); }
};

// PINs, PUKs and the commands and buffers that carry them.
using SecureBytes = SecureBuffer<std::uint8_t>;
// Secret text (the default PINs read from the configuration).
using SecureString = SecureBuffer<char>;
