#include "core/CMAbruptEnd.h"

#include "core/CMLog.h"
#include "core/CMNewFile.h"
#include "core/CMQuitSignals.h"
#include "core/CMThreadOwner.h"

#include <QFile>
#include <QMutex>
#include <QMutexLocker>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

#include <unistd.h>

namespace
{
const char* const SIGNATURE = "CMAbruptEnd";
// Plain data: an exit that runs static destructors does not take these away
// from under the watchdog. Leftovers are kept as file names in a fixed list.
constexpr int MAX_LEFTOVERS = 4;
constexpr int MAX_PATH_BYTES = 4096;
QBasicMutex s_Mutex;
std::function<void(int)>* s_pSteps = nullptr;
char s_Leftovers[MAX_LEFTOVERS][MAX_PATH_BYTES] = {};
std::atomic<bool> s_bArmed{false};
std::atomic<bool> s_bEnding{false};
std::atomic<bool> s_bCatching{false};

void RemoveLeftovers()
{
    for (const char* path : s_Leftovers) {
        if (path[0] != '\0') {
            ::unlink(path);
        }
    }
}

void OnExit()
{
    CMAbruptEnd::Run(QStringLiteral("the toolkit ended the process while it ran (exit called)"));
}
}

void CMAbruptEnd::Arm(std::function<void(int)> steps, const QStringList& leftovers)
{
    QMutexLocker lock(&s_Mutex);
    // Kept for the life of the process: the end may come from an exit().
    if (s_pSteps == nullptr) {
        s_pSteps = new std::function<void(int)>();
    }
    *s_pSteps = std::move(steps);
    for (int i = 0; i < MAX_LEFTOVERS; ++i) {
        const QByteArray path = i < leftovers.size() ? QFile::encodeName(leftovers.at(i)) : QByteArray();
        if (path.size() < MAX_PATH_BYTES) {
            qstrncpy(s_Leftovers[i], path.constData(), MAX_PATH_BYTES);
        } else {
            s_Leftovers[i][0] = '\0';
        }
    }
    s_bArmed.store(true);
}

void CMAbruptEnd::Disarm()
{
    s_bArmed.store(false);
}

void CMAbruptEnd::CatchExit()
{
    if (!s_bCatching.exchange(true)) {
        std::atexit(&OnExit);
    }
}

bool CMAbruptEnd::StopWorkers(int waitMsec, QString* report)
{
    QStringList left;
    const bool all = CMThreadOwner::StopAll(waitMsec, &left);
    const int removed = CMNewFile::AbandonAll();
    if (report != nullptr) {
        *report = all ? QStringLiteral("every worker finished")
                      : QStringLiteral("not waited for: %1").arg(left.join(QStringLiteral(", ")));
        if (removed > 0) {
            *report += QStringLiteral("; %1 file(s) being written removed").arg(removed);
        }
    }
    return all;
}

void CMAbruptEnd::Run(const QString& reason)
{
    if (!s_bArmed.load()) {
        return;
    }
    if (s_bEnding.exchange(true)) {
        // Called again while ending (an exit() from the steps): the first
        // call or the watchdog ends the process.
        for (;;) {
            ::pause();
        }
    }
    // A signal from now on ends the program at once.
    CMQuitSignals::RestoreDefaults();
    // Not an owner's thread: it must outlast every stop, and ends the process.
    std::thread([]() {
        std::this_thread::sleep_for(std::chrono::milliseconds(LIMIT_MSEC));
        CMNewFile::AbandonAll();
        RemoveLeftovers();
        ::_exit(EXIT_CODE);
    }).detach();

    LogWarn(QStringLiteral("Ending at once: %1").arg(reason), SIGNATURE, LOG_INDENT);
    LogWarn(QStringLiteral("Ending at once: threads to stop: %1").arg(CMThreadOwner::Running().join(QStringLiteral(", "))),
            SIGNATURE, LOG_INDENT);
    QString report;
    StopWorkers(WORKER_WAIT_MSEC, &report);
    LogWarn(QStringLiteral("Ending at once: %1").arg(report), SIGNATURE, LOG_INDENT);
    std::function<void(int)> steps;
    {
        QMutexLocker lock(&s_Mutex);
        if (s_pSteps != nullptr) {
            steps = *s_pSteps;
        }
    }
    if (steps) {
        steps(EXIT_CODE);
    }
    // What the steps still handed over (the settings) ends before the process.
    QStringList left;
    if (!CMThreadOwner::StopAll(FINAL_WAIT_MSEC, &left, CMThreadOwner::Stage::Final)) {
        LogWarn(QStringLiteral("Ending at once: not waited for: %1").arg(left.join(QStringLiteral(", "))), SIGNATURE,
                LOG_INDENT);
    }
    FlushLog(1000);
    ::_exit(EXIT_CODE);
}
