#pragma once

#include <QString>
#include <QStringList>

#include <functional>

// The end of the process when it cannot go back to its event loop: the
// toolkit lost the display and is about to call exit(), or calls exit()
// while the loop runs. Static destructors would then run under workers
// that still use what they destroy. Instead the workers of every
// CMThreadOwner get a bounded time to finish, temporary files still being
// written are removed, the program's last steps run (its line, the
// settings, the lock), the owners of the final stage (the settings writer)
// get a bounded time too, and the process ends without static destructors.
// A watchdog ends it after LIMIT_MSEC whatever blocks.
class CMAbruptEnd
{
public:
    static constexpr int WORKER_WAIT_MSEC = 3000;
    static constexpr int FINAL_WAIT_MSEC = 1000;
    static constexpr int LIMIT_MSEC = 6000;
    static constexpr int EXIT_CODE = 1;

    // Arms the end: steps run on the ending thread; leftovers are the files
    // the watchdog removes when the steps do not end in time (the lock, the
    // socket).
    static void Arm(std::function<void(int exitCode)> steps, const QStringList& leftovers);
    // Nothing more to do at an end: the orderly end is complete.
    static void Disarm();
    // An exit() called while armed ends the process here too.
    static void CatchExit();

    // Ends the process when armed (never returns then); returns at once
    // when not armed.
    static void Run(const QString& reason);

    // Its first part: every owned worker stops within waitMsec, and files
    // still being written are removed; report says what was left. True when
    // every worker ended.
    static bool StopWorkers(int waitMsec, QString* report);
};
