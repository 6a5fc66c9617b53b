#pragma once

#include "core/CMLog.h"

#include <QString>

// Sums up the lines that a program at rest writes again and again: timer
// ticks, the camera poll and its answer, the steps of each retry. The first
// line of each kind after a change of state is written whole; the others of
// that kind are only counted, and one line every SUM_MSEC says how many of
// each came, each by its text. A change of state writes the counts at once,
// before its own line. One for the process; called from any thread.
class CMLogDigest
{
public:
    static constexpr int SUM_MSEC = 60000;
    // Kinds kept between two changes of state; a line of a kind beyond
    // them is written whole.
    static constexpr int MAX_KINDS = 64;

    // A line of a kind: true when it is to be written now (the first of its
    // kind since the last change of state), false when it was counted for
    // the next sum. The kind is the line's text without what changes from
    // one line to the next (a stamp); amount (bytes) is summed with it.
    static bool Repeat(const QString& kind, qint64 amount = 0);
    // A line at level that is written or counted as above;
    // its kind is the message, or the signature for an empty message,
    // unless one is given.
    static void Log(int level, const QString& message, const char* signature, const QString& kind = QString());
    static void Trace(const QString& message, const char* signature, const QString& kind = QString())
    {
        Log(LOG_LEVEL_TRACE, message, signature, kind);
    }
    // A change of state: the counts so far are written now, and the next
    // line of each kind is written whole.
    static void StateChanged();
    // Writes the counts so far, if any (at the end of the program).
    static void Flush();
    // Tests: the time between two sums.
    static void SetSumMsec(int msec);
};
