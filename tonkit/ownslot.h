// Whether an object's virtual slot holds the same function as another
// object's: how the reader and the copier tell that nobody overrode the
// handlers their shortcuts stand for. Internal: not installed.
#ifndef TONKIT_OWNSLOT_H
#define TONKIT_OWNSLOT_H

#include <cstddef>
#include <cstring>

namespace tonkit::detail {

// Read from the virtual tables, where the compiler's layout is known: the
// Itanium C++ ABI on x86 keeps an object's table pointer in its first word,
// and a pointer to a virtual member function as 1 plus the byte offset of
// its slot. Elsewhere the answer is no, and the callers take their general
// ways, which give the same results.
template <typename object, typename member>
bool sameslot(const object& mine, const object& plain, member slot)
{
#if defined(__GXX_ABI_VERSION) && (defined(__x86_64__) || defined(__i386__))
    struct memberpointer {
        std::ptrdiff_t ptr;
        std::ptrdiff_t adj;
    };
    memberpointer m;
    static_assert(sizeof slot == sizeof m, "an Itanium member function pointer");
    std::memcpy(&m, &slot, sizeof m);
    if ((m.ptr & 1) == 0)
        return false;
    const std::size_t index = static_cast<std::size_t>(m.ptr - 1) / sizeof(void*);
    void* const* table;
    void* const* base;
    std::memcpy(&table, static_cast<const void*>(&mine), sizeof table);
    std::memcpy(&base, static_cast<const void*>(&plain), sizeof base);
    return table[index] == base[index];
#else
    (void)mine;
    (void)plain;
    (void)slot;
    return false;
#endif
}

}  // namespace tonkit::detail

#endif
