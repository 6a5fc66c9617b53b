#pragma once

#include "platform/CMPlatform.h"

#include <QThreadPool>

#include <atomic>
#include <utility>

// Containers of at least this many elements are large: once the last large
// one handed over is freed, the allocator gives the memory it keeps free
// back to the system (else a listing's worth stays with the process).
constexpr int CM_RELEASE_LARGE_ELEMENTS = 10000;

namespace CMReleaseDetail
{
inline std::atomic<int>& LargeInHand()
{
    static std::atomic<int> count{0};
    return count;
}

// Times the free memory was given back, for tests.
inline std::atomic<int>& Trims()
{
    static std::atomic<int> count{0};
    return count;
}

inline void EndLarge()
{
    if (--LargeInHand() == 0) {
        CMPlatform::ReleaseFreeMemory();
        ++Trims();
    }
}
}

// Hands a container that may hold a whole listing (100,000 records, keys or
// index entries) to a pool thread, which frees it there: the caller pays for
// a move, not for one free per element. The values must be safe to free on
// another thread (implicitly shared Qt values, shared pointers to records;
// no pixmaps). A pool job, not a thread owner's: it frees memory only, has
// nothing to stop, and an abrupt end may cut it off. `large` says that
// freeing it frees a listing's worth (its elements may hold many names each).
template <typename Container>
void CMReleaseElsewhere(Container& container, bool large)
{
    if (container.isEmpty()) {
        container.clear();
        return;
    }
    Container held;
    held.swap(container);
    if (large) {
        ++CMReleaseDetail::LargeInHand();
    }
    QThreadPool::globalInstance()->start([held = std::move(held), large]() mutable {
        // Let go of it, not clear() it: a vector's clear() writes into data
        // that a copy the caller has since dropped may still have shared.
        held = Container();
        if (large) {
            CMReleaseDetail::EndLarge();
        }
    });
}

template <typename Container>
void CMReleaseElsewhere(Container& container)
{
    CMReleaseElsewhere(container, container.size() >= CM_RELEASE_LARGE_ELEMENTS);
}
