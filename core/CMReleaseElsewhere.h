#pragma once

#include <QThreadPool>

#include <utility>

// Hands a container that may hold a whole listing (100,000 records, keys or
// index entries) to a pool thread, which frees it there: the caller pays for
// a move, not for one free per element. The values must be safe to free on
// another thread (implicitly shared Qt values, shared pointers to records;
// no pixmaps). A pool job, not a thread owner's: it frees memory only, has
// nothing to stop, and an abrupt end may cut it off.
template <typename Container>
void CMReleaseElsewhere(Container& container)
{
    if (container.isEmpty()) {
        container.clear();
        return;
    }
    Container held;
    held.swap(container);
    QThreadPool::globalInstance()->start([held = std::move(held)]() mutable { held.clear(); });
}
