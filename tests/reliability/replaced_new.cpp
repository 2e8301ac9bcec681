// Every form of the replaceable global allocation functions, routed to the
// test's policy (test_allocator.hpp).
#include <cstdint>
#include <cstdlib>
#include <new>

#include "test_allocator.hpp"

namespace zorvane::test {
namespace {

struct Header {
    void* base;
    std::size_t size;
};
constexpr std::size_t kHeader = 16;
static_assert(sizeof(Header) <= kHeader);

}  // namespace

void* RawAllocate(std::size_t size, std::size_t alignment) noexcept {
    if (alignment < kHeader) {
        alignment = kHeader;
    }
    if (size > SIZE_MAX - kHeader - alignment) {
        return nullptr;
    }
    void* base = std::malloc(size + kHeader + alignment);
    if (base == nullptr) {
        return nullptr;
    }
    auto at = reinterpret_cast<std::uintptr_t>(base) + kHeader;
    at = (at + alignment - 1) / alignment * alignment;
    auto* header = reinterpret_cast<Header*>(at - kHeader);
    header->base = base;
    header->size = size;
    return reinterpret_cast<void*>(at);
}

std::size_t RawSize(const void* block) noexcept {
    return reinterpret_cast<const Header*>(static_cast<const unsigned char*>(block) - kHeader)->size;
}

void RawFree(void* block) noexcept {
    std::free(reinterpret_cast<Header*>(static_cast<unsigned char*>(block) - kHeader)->base);
}

}  // namespace zorvane::test

namespace {

void* NewOrThrow(std::size_t size, std::size_t alignment) {
    void* p = zorvane::test::Allocate(size, alignment);
    if (p == nullptr) {
        throw std::bad_alloc();
    }
    return p;
}

constexpr std::size_t kDefault = __STDCPP_DEFAULT_NEW_ALIGNMENT__;

}  // namespace

void* operator new(std::size_t n) { return NewOrThrow(n, kDefault); }
void* operator new[](std::size_t n) { return NewOrThrow(n, kDefault); }
void* operator new(std::size_t n, std::align_val_t a) { return NewOrThrow(n, static_cast<std::size_t>(a)); }
void* operator new[](std::size_t n, std::align_val_t a) { return NewOrThrow(n, static_cast<std::size_t>(a)); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept { return zorvane::test::Allocate(n, kDefault); }
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept { return zorvane::test::Allocate(n, kDefault); }
void* operator new(std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept {
    return zorvane::test::Allocate(n, static_cast<std::size_t>(a));
}
void* operator new[](std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept {
    return zorvane::test::Allocate(n, static_cast<std::size_t>(a));
}

void operator delete(void* p) noexcept { zorvane::test::Release(p); }
void operator delete[](void* p) noexcept { zorvane::test::Release(p); }
void operator delete(void* p, std::size_t) noexcept { zorvane::test::Release(p); }
void operator delete[](void* p, std::size_t) noexcept { zorvane::test::Release(p); }
void operator delete(void* p, std::align_val_t) noexcept { zorvane::test::Release(p); }
void operator delete[](void* p, std::align_val_t) noexcept { zorvane::test::Release(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { zorvane::test::Release(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { zorvane::test::Release(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { zorvane::test::Release(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { zorvane::test::Release(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { zorvane::test::Release(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { zorvane::test::Release(p); }
