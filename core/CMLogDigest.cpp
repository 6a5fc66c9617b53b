/*
 * Collapses repeated log lines into periodic sums, keeping all counts in one process-wide
 * DigestState behind a mutex. Repeat decides for each kind: an unknown kind is written and, while
 * fewer than MAX_KINDS are kept, remembered; a known kind is counted. Whichever call finds that
 * sumMsec has passed since the last sum builds the sum line through TakeSum, which also resets the
 * counts, and writes it after the lock is released. StateChanged also forgets every kind, so each
 * one is written whole once more; Flush keeps them.
 */
#include "core/CMLogDigest.h"

#include "core/CMLog.h"

#include <QElapsedTimer>
#include <QMap>
#include <QMutex>
#include <QMutexLocker>
#include <QStringList>

#include <algorithm>

namespace
{
struct Kind
{
    qint64 count = 0;   // lines counted, not written
    qint64 amount = 0;  // summed over them
    // Sort key for the sum line, so kinds appear in the order they were first seen rather than in
    // QMap's key order.
    int order = 0;      // when the kind was first seen
};

struct DigestState
{
    QMutex mutex;
    QMap<QString, Kind> kinds;
    QElapsedTimer since;  // the start of the counts
    int sumMsec = CMLogDigest::SUM_MSEC;
    // Lets TakeSum skip building a sum when no kind was counted.
    int counted = 0;      // kinds with a count
};

DigestState& State()
{
    static DigestState* state = new DigestState;  // never destroyed: lines may come late at exit
    return *state;
}

// The sum line of what was counted, empty when nothing was; clears the
// counts. Under the lock.
QString TakeSum(DigestState& state)
{
    if (state.counted == 0) {
        // Restarting the timer even with nothing counted keeps an idle stretch from making every
        // later line call TakeSum.
        state.since.start();
        return QString();
    }
    QList<QPair<int, QString>> parts;
    for (auto it = state.kinds.begin(); it != state.kinds.end(); ++it) {
        Kind& kind = it.value();
        // Kinds written once but not repeated since then stay out of the sum.
        if (kind.count == 0) {
            continue;
        }
        // Example: kind "poll" counted 12 times with an amount of 100 each gives 12 x "poll" (1200
        // bytes).
        QString part = QStringLiteral("%1 x \"%2\"").arg(kind.count).arg(it.key());
        if (kind.amount != 0) {
            part += QStringLiteral(" (%1 bytes)").arg(kind.amount);
        }
        parts.append({kind.order, part});
        kind.count = 0;
        kind.amount = 0;
    }
    // Pairs sort by order first; orders are unique because kinds are only ever cleared all at
    // once.
    std::sort(parts.begin(), parts.end());
    QStringList texts;
    for (const auto& part : qAsConst(parts)) {
        texts << part.second;
    }
    const double seconds = state.since.elapsed() / 1000.0;
    state.since.start();
    state.counted = 0;
    // Example: 61234 ms since the last sum reads "Repeated lines in 61.2 s: ...".
    return QStringLiteral("Repeated lines in %1 s: %2").arg(seconds, 0, 'f', 1).arg(texts.join(QStringLiteral("; ")));
}

void WriteSum(const QString& sum)
{
    if (!sum.isEmpty()) {
        // Sent at TRACE through the plain log, not through Log, so the sum itself is never counted
        // as a kind.
        LogTrace(sum, "void CMLogDigest::Sum()", LOG_INDENT);
    }
}
}

bool CMLogDigest::Repeat(const QString& kind, qint64 amount)
{
    DigestState& state = State();
    QString sum;
    bool write = false;
    {
        QMutexLocker lock(&state.mutex);
        if (!state.since.isValid()) {
            state.since.start();
        }
        auto it = state.kinds.find(kind);
        if (it == state.kinds.end()) {
            // Past MAX_KINDS the kind is not kept, so every line of it is written whole.
            if (state.kinds.size() < MAX_KINDS) {
                Kind fresh;
                // The size before insertion, so the first kind gets 0 and the next gets 1.
                fresh.order = state.kinds.size();
                state.kinds.insert(kind, fresh);
            }
            write = true;
        } else {
            // The first count of a kind since the last sum raises counted by one.
            if (it->count == 0) {
                ++state.counted;
            }
            ++it->count;
            it->amount += amount;
        }
        // Checked only when a line arrives, so a quiet program leaves its counts pending until a
        // later line, Flush or StateChanged.
        if (state.since.elapsed() >= state.sumMsec) {
            sum = TakeSum(state);
        }
    }
    // Written outside the lock: the log may call back into nothing here,
    // but a line must not wait for another thread's sum.
    WriteSum(sum);
    return write;
}

void CMLogDigest::Log(int level, const QString& message, const char* signature, const QString& kind)
{
    // Example: an empty kind and message with signature "void Foo()" give the key "(void Foo())".
    const QString key = !kind.isEmpty()       ? kind
                        : !message.isEmpty() ? message
                                             : QStringLiteral("(%1)").arg(QString::fromLatin1(signature));
    if (!Repeat(key)) {
        return;
    }
    switch (level) {
    case LOG_LEVEL_TRACE: LogTrace(message, signature, LOG_INDENT); break;
    case LOG_LEVEL_DEBUG: LogDebug(message, signature, LOG_INDENT); break;
    case LOG_LEVEL_INFO: LogInfo(message, signature, LOG_INDENT); break;
    case LOG_LEVEL_WARN: LogWarn(message, signature, LOG_INDENT); break;
    case LOG_LEVEL_ERROR: LogError(message, signature, LOG_INDENT); break;
    // Any level not listed above is written as fatal.
    default: LogFatal(message, signature, LOG_INDENT); break;
    }
}

void CMLogDigest::StateChanged()
{
    DigestState& state = State();
    QString sum;
    {
        QMutexLocker lock(&state.mutex);
        sum = TakeSum(state);
        // Cleared after TakeSum, so the counts are summed before the kinds they belong to are
        // forgotten.
        state.kinds.clear();
    }
    WriteSum(sum);
}

void CMLogDigest::Flush()
{
    DigestState& state = State();
    QString sum;
    {
        QMutexLocker lock(&state.mutex);
        sum = TakeSum(state);
    }
    WriteSum(sum);
}

void CMLogDigest::SetSumMsec(int msec)
{
    DigestState& state = State();
    QMutexLocker lock(&state.mutex);
    // A value below 1 is raised to 1.
    state.sumMsec = qMax(1, msec);
}
