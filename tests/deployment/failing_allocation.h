#pragma once
// Out-of-memory on demand for the test program: while a CFailLargeAllocations lives, every allocation
// through operator new of at least the given size on the same thread throws std::bad_alloc, as it
// does when the system has no memory left. Other threads and smaller allocations are untouched.

#include <cstddef>

class CFailLargeAllocations {
public:
    explicit CFailLargeAllocations(std::size_t minBytes);
    ~CFailLargeAllocations();
    CFailLargeAllocations(const CFailLargeAllocations&) = delete;
    CFailLargeAllocations& operator=(const CFailLargeAllocations&) = delete;

    // How many allocations were refused so far.
    int Refused() const;

private:
    std::size_t m_nPrevious;
};
