// The test program's own operator new and delete (every plain and nothrow form; the aligned forms
// keep the library's): malloc and free, with a per-thread size from which an allocation fails.

#include "tests/deployment/failing_allocation.h"

#include <cstdlib>
#include <new>

namespace {

// 0: nothing fails.
thread_local std::size_t t_failFrom = 0;
thread_local int t_refused = 0;

void* Allocate(std::size_t size) {
    if (t_failFrom != 0 && size >= t_failFrom) {
        ++t_refused;
        return nullptr;
    }
    return std::malloc(size == 0 ? 1 : size);
}

void* AllocateOrThrow(std::size_t size) {
    void* p = Allocate(size);
    if (p == nullptr) throw std::bad_alloc();
    return p;
}

}  // namespace

CFailLargeAllocations::CFailLargeAllocations(std::size_t minBytes) : m_nPrevious(t_failFrom) {
    t_failFrom = minBytes;
    t_refused = 0;
}

CFailLargeAllocations::~CFailLargeAllocations() { t_failFrom = m_nPrevious; }

int CFailLargeAllocations::Refused() const { return t_refused; }

void* operator new(std::size_t size) { return AllocateOrThrow(size); }
void* operator new[](std::size_t size) { return AllocateOrThrow(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return Allocate(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return Allocate(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
