#pragma once

#include <QtGlobal>

#include <atomic>

// Process-wide counts of work done, for tests and benchmarks: a count tells
// whether work was done (and where) without depending on the machine's
// speed. Each is a relaxed atomic: one add where the work is done, no
// ordering with anything else.
class CMWorkCounters
{
public:
    enum EN_COUNTER
    {
        NEW_FILES_ON_MAIN_THREAD = 0,  // files written by CMNewFile on the application's main thread
        EXIF_FILE_CALLS = 1,           // reads and seeks made on files by EXIF file views
        FILES_REMOVED = 2,             // removals tried by CMFileRemover's thread
        PICTURE_BUFFERS_MADE = 3,      // picture memory allocated afresh by the JPEG decoder and frame scaler
        WHOLE_PICTURE_SCALES = 4,      // live pictures scaled from a whole decoded picture (a second pass)
        COUNTER_COUNT
    };

    static void Add(EN_COUNTER counter) { s_Counts[counter].fetch_add(1, std::memory_order_relaxed); }
    static qint64 Get(EN_COUNTER counter) { return s_Counts[counter].load(std::memory_order_relaxed); }

private:
    static std::atomic<qint64> s_Counts[COUNTER_COUNT];
};
