#pragma once

#include "core/CMSecretBackend.h"

#include <QList>
#include <QMap>
#include <QPair>
#include <QMetaObject>
#include <QMutex>
#include <QMutexLocker>
#include <QSemaphore>
#include <QString>
#include <QStringList>

// A secret store for tests: what it holds and how it behaves, shared with
// the backend, which lives in the store's worker thread.
struct KxFakeSecretState
{
    enum Mode
    {
        ANSWER,
        FAIL_READS,
        NEVER_ANSWER,
        HOLD_READS,  // reads are kept unanswered until KxAnswerHeldReads
        FAIL_WRITES,  // reads answer, writes fail and change nothing
        HOLD_WRITES,  // writes are kept unanswered until KxAnswerHeldWrites
    };

    QMutex mutex;
    Mode mode = ANSWER;
    QMap<QString, QString> entries;
    QStringList writes;  // "key=value" in the order they reached the store
    int reads = 0;
    QSemaphore* pReadGate = nullptr;   // when set, each read waits for a release
    QSemaphore* pWriteGate = nullptr;  // when set, each write waits for a release
    CMSecretBackend* pHolder = nullptr;  // the backend holding the reads below
    QStringList held;                    // keys of the reads held unanswered
    QList<QPair<QString, QString>> heldWrites;  // writes held unanswered (key, value)
};

class KxFakeSecretBackend : public CMSecretBackend
{
public:
    explicit KxFakeSecretBackend(KxFakeSecretState* state)
        : m_pState(state)
    {
    }

    void StartRead(const QString& key) override
    {
        QSemaphore* gate = nullptr;
        {
            QMutexLocker lock(&m_pState->mutex);
            gate = m_pState->pReadGate;
        }
        if (gate != nullptr) {
            gate->acquire();
        }
        QMutexLocker lock(&m_pState->mutex);
        ++m_pState->reads;
        if (m_pState->mode == KxFakeSecretState::NEVER_ANSWER) {
            return;
        }
        if (m_pState->mode == KxFakeSecretState::HOLD_READS) {
            m_pState->pHolder = this;
            m_pState->held.append(key);
            return;
        }
        int result = READ_FAILED;
        QString value;
        if (m_pState->mode == KxFakeSecretState::ANSWER || m_pState->mode == KxFakeSecretState::FAIL_WRITES) {
            result = m_pState->entries.contains(key) ? READ_FOUND : READ_MISSING;
            value = m_pState->entries.value(key);
        }
        QMetaObject::invokeMethod(
            this, [this, key, result, value]() { emit ReadDone(key, result, value); }, Qt::QueuedConnection);
    }

    void StartWrite(const QString& key, const QString& value) override
    {
        QSemaphore* gate = nullptr;
        {
            QMutexLocker lock(&m_pState->mutex);
            if (m_pState->mode == KxFakeSecretState::NEVER_ANSWER) {
                return;
            }
            gate = m_pState->pWriteGate;
        }
        if (gate != nullptr) {
            gate->acquire();
        }
        QMutexLocker lock(&m_pState->mutex);
        if (m_pState->mode == KxFakeSecretState::HOLD_WRITES) {
            m_pState->pHolder = this;
            m_pState->heldWrites.append(qMakePair(key, value));
            return;
        }
        if (m_pState->mode == KxFakeSecretState::FAIL_WRITES) {
            QMetaObject::invokeMethod(
                this, [this, key]() { emit WriteDone(key, false); }, Qt::QueuedConnection);
            return;
        }
        m_pState->writes.append(key + "=" + value);
        if (value.isEmpty()) {
            m_pState->entries.remove(key);
        } else {
            m_pState->entries.insert(key, value);
        }
        QMetaObject::invokeMethod(
            this, [this, key]() { emit WriteDone(key, true); }, Qt::QueuedConnection);
    }

private:
    KxFakeSecretState* m_pState;
};

// Answers the held reads late, from what the store holds now (call from
// any thread after switching the mode away from HOLD_READS).
inline void KxAnswerHeldReads(KxFakeSecretState* state)
{
    QMutexLocker lock(&state->mutex);
    for (const QString& key : qAsConst(state->held)) {
        const bool found = state->entries.contains(key);
        const QString value = state->entries.value(key);
        CMSecretBackend* backend = state->pHolder;
        QMetaObject::invokeMethod(
            backend,
            [backend, key, found, value]() {
                emit backend->ReadDone(key, found ? CMSecretBackend::READ_FOUND : CMSecretBackend::READ_MISSING,
                                       value);
            },
            Qt::QueuedConnection);
    }
    state->held.clear();
}

// Answers the held writes late, as a person who confirms (taken) or refuses
// (not taken) after the program's wait (call from any thread).
inline void KxAnswerHeldWrites(KxFakeSecretState* state, bool taken)
{
    QMutexLocker lock(&state->mutex);
    for (const auto& write : qAsConst(state->heldWrites)) {
        const QString key = write.first;
        if (taken) {
            state->writes.append(key + "=" + write.second);
            if (write.second.isEmpty()) {
                state->entries.remove(key);
            } else {
                state->entries.insert(key, write.second);
            }
        }
        CMSecretBackend* backend = state->pHolder;
        QMetaObject::invokeMethod(
            backend, [backend, key, taken]() { emit backend->WriteDone(key, taken); }, Qt::QueuedConnection);
    }
    state->heldWrites.clear();
}
