#pragma once

#include <QStringList>

// The environment the program takes before anything reads it.
class CMStartEnvironment
{
public:
    // Drops every XDG variable that names a relative path (desktops ignore
    // such values; they would put the data folder under the current
    // folder), and relative entries of the
    // XDG_*_DIRS lists. Without a session bus address, names the user's
    // bus in XDG_RUNTIME_DIR when there is one, and else an address that
    // reaches nothing, so that the bus library never starts a bus of its
    // own (which would be left running after the exit). Returns one line
    // per change, for the log. Call before any thread starts.
    static QStringList Apply();

    // The address given when there is no session bus.
    static const char* const NO_SESSION_BUS;
};
