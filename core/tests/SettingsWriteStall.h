#pragma once

#include "core/CMSettingsWriter.h"

#include <QMutex>
#include <QMutexLocker>
#include <QWaitCondition>

// Holds each settings write at its sync of the temporary file, as a stalled
// disk does, until Release(). The hook goes with the object; a write still
// held then is let go first.
class SettingsWriteStall
{
public:
    SettingsWriteStall()
    {
        CMSettingsWriter::SetStepHook([this](CMSettingsWriter::Step step, const QString&) {
            if (step != CMSettingsWriter::Step::SyncTemp) {
                return;
            }
            QMutexLocker lock(&m_Mutex);
            ++m_iWaiting;
            while (m_bHeld) {
                m_Released.wait(&m_Mutex);
            }
        });
    }
    ~SettingsWriteStall()
    {
        Release();
        CMSettingsWriter::SetStepHook(nullptr);
    }
    SettingsWriteStall(const SettingsWriteStall&) = delete;
    SettingsWriteStall& operator=(const SettingsWriteStall&) = delete;

    void Release()
    {
        QMutexLocker lock(&m_Mutex);
        m_bHeld = false;
        m_Released.wakeAll();
    }
    // Whether a write reached the disk and waits (or waited) there.
    bool Reached()
    {
        QMutexLocker lock(&m_Mutex);
        return m_iWaiting > 0;
    }

private:
    QMutex m_Mutex;
    QWaitCondition m_Released;
    bool m_bHeld = true;
    int m_iWaiting = 0;
};
