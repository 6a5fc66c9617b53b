#pragma once

#include <QtGlobal>

// Routes the toolkit's message output into the log: debug and info lines,
// and Qt Bluetooth's warnings, go to the log only; other warnings and worse
// go to the log and, as before, to stderr. The sound system's "Failed to
// connect" lines, one a shutter player where no sound server runs, go to the
// main log only, after one warning "No sound server: the shutter is silent".
// Until StartLogging, while the log sets itself up (and reports on it through
// the same output), lines are held in memory.
class CMQtMessageLog
{
public:
    static constexpr int MAX_HELD_LINES = 64;

    static void Install();
    // Call once the log is set up: writes the held lines, then every line.
    static void StartLogging();
    static void Uninstall();

private:
    static void Handle(QtMsgType type, const QMessageLogContext& context, const QString& message);
    static void Write(QtMsgType type, const char* signature, const QString& message);
};
