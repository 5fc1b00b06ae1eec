#pragma once

#include <cstddef>

/** Counts heap allocations made by the current thread while a scope is open: operator new in
    every form, and malloc, calloc, realloc, aligned_alloc, posix_memalign and memalign (JUCE's
    buffers allocate through the C functions). Under AddressSanitizer or ThreadSanitizer the C
    functions are counted through the sanitizer's allocation hook instead. */
namespace allocations
{
class Scope
{
public:
    Scope() noexcept;
    ~Scope();

    /** Allocations made by this thread since the scope opened. */
    std::size_t count() const noexcept;

    Scope (const Scope&) = delete;
    Scope& operator= (const Scope&) = delete;

private:
    std::size_t start;
};
} // namespace allocations
