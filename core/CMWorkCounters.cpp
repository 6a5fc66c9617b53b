/*
 * Defines the storage behind the process-wide work counters.
 */
#include "core/CMWorkCounters.h"

// Every counter starts at zero before any Add.
std::atomic<qint64> CMWorkCounters::s_Counts[CMWorkCounters::COUNTER_COUNT] = {};
