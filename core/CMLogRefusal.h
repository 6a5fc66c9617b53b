#pragma once

#include <QString>

// Why the log is not written, as stderr was told when the log was set up
// ("Log folder refused: ..." or "Log file refused: ..."), empty when it is
// written. Defined with the log, in CMLog.cpp.
QString LogRefusal();
