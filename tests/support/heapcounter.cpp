/*
 * Replaces the C allocation functions for the whole program so that each block handed out or freed
 * moves a running byte count by its malloc_usable_size, while the highest count seen is kept
 * alongside. peakGrowth sets that highest mark to the current count, runs the work and reports how
 * far the mark rose. Under AddressSanitizer, detected through the compiler macro or __has_feature,
 * none of this is built: counting reports false, and peakGrowth runs the work and returns 0. The
 * real allocation goes to the glibc __libc_ entry points, so these replacements do not call
 * themselves.
 */
#include "heapcounter.h"

#include <algorithm>
#include <atomic>
#include <cstddef>

#if defined(__SANITIZE_ADDRESS__)
#define KOX_HEAP_NOT_COUNTED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KOX_HEAP_NOT_COUNTED 1
#endif
#endif

#ifdef KOX_HEAP_NOT_COUNTED

namespace heapcounter {

bool counting()
{
    return false;
}

qint64 peakGrowth(const std::function<void()> &work)
{
    work();
    return 0;
}

} // namespace heapcounter

#else

#include <malloc.h>

extern "C" {
void *__libc_malloc(size_t size);
void *__libc_calloc(size_t count, size_t size);
void *__libc_realloc(void *pointer, size_t size);
void *__libc_memalign(size_t alignment, size_t size);
void __libc_free(void *pointer);
}

namespace {

std::atomic<qint64> g_current{0};
std::atomic<qint64> g_peak{0};

void add(qint64 bytes)
{
    // Relaxed order is enough because only the totals matter. The loop retries until the peak is
    // at least this call's own total: two threads reaching 100 and 120 leave 120.
    const qint64 now = g_current.fetch_add(bytes, std::memory_order_relaxed) + bytes;
    qint64 peak = g_peak.load(std::memory_order_relaxed);
    while (now > peak && !g_peak.compare_exchange_weak(peak, now, std::memory_order_relaxed)) {
    }
}

void *counted(void *pointer)
{
    if (pointer)
        add(qint64(malloc_usable_size(pointer)));
    return pointer;
}

} // namespace

extern "C" {

void *malloc(size_t size)
{
    return counted(__libc_malloc(size));
}

void *calloc(size_t count, size_t size)
{
    return counted(__libc_calloc(count, size));
}

void *realloc(void *pointer, size_t size)
{
    // A failed realloc with a nonzero size leaves the old block alive, so neither branch below
    // changes the count.
    const qint64 before = pointer ? qint64(malloc_usable_size(pointer)) : 0;
    void *moved = __libc_realloc(pointer, size);
    if (moved)
        add(qint64(malloc_usable_size(moved)) - before);
    else if (pointer && size == 0)
        add(-before);
    return moved;
}

void free(void *pointer)
{
    if (!pointer)
        return;
    add(-qint64(malloc_usable_size(pointer)));
    __libc_free(pointer);
}

void *memalign(size_t alignment, size_t size)
{
    return counted(__libc_memalign(alignment, size));
}

void *aligned_alloc(size_t alignment, size_t size)
{
    return counted(__libc_memalign(alignment, size));
}

int posix_memalign(void **out, size_t alignment, size_t size)
{
    void *pointer = counted(__libc_memalign(alignment, size));
    if (!pointer)
        return 12; // ENOMEM
    *out = pointer;
    return 0;
}

} // extern "C"

namespace heapcounter {

bool counting()
{
    return true;
}

qint64 peakGrowth(const std::function<void()> &work)
{
    const qint64 before = g_current.load();
    g_peak.store(before);
    work();
    return std::max<qint64>(g_peak.load() - before, 0);
}

} // namespace heapcounter

#endif
