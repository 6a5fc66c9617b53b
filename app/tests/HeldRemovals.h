#pragma once

#include "core/CMFileRemover.h"

#include <QSemaphore>
#include <QString>

#include <memory>

// Holds the file remover's removals, the way a slow disk would, until the
// test lets them go one at a time; all go, and the hook with them, when it
// ends. The gate is shared with the hook: a removal still inside it then
// does not find it gone.
class HeldRemovals
{
public:
    HeldRemovals() : m_Gate(std::make_shared<QSemaphore>())
    {
        const std::shared_ptr<QSemaphore> gate = m_Gate;
        CMFileRemover::SetHook([gate](const QString&) { gate->acquire(); });
    }
    ~HeldRemovals()
    {
        CMFileRemover::SetHook(nullptr);
        m_Gate->release(1000);
    }
    HeldRemovals(const HeldRemovals&) = delete;
    HeldRemovals& operator=(const HeldRemovals&) = delete;

    void Let(int count = 1) { m_Gate->release(count); }

private:
    std::shared_ptr<QSemaphore> m_Gate;
};
