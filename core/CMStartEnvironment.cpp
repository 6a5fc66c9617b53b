/*
 * Cleans the process environment before anything reads it. Apply drops XDG path variables that are
 * not absolute and removes relative entries from the XDG list variables. When the session bus
 * address is empty, it sets either the user's own bus socket, found by UserBus after checks on
 * ownership and mode, or NO_SESSION_BUS. Each change is returned as one log line.
 */
#include "core/CMStartEnvironment.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QList>

#include <sys/stat.h>
#include <unistd.h>

// Not a folder, so that no one can make a socket there.
const char* const CMStartEnvironment::NO_SESSION_BUS = "unix:path=/dev/null/no-session-bus";

namespace
{
const char* const SINGLE_PATHS[] = {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME",
                                    "XDG_RUNTIME_DIR"};
const char* const PATH_LISTS[] = {"XDG_DATA_DIRS", "XDG_CONFIG_DIRS"};

// The user's own bus socket in their own runtime folder, empty when there
// is none.
QByteArray UserBus()
{
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    if (runtime.isEmpty()) {
        return QByteArray();
    }
    struct stat folder;
    const QByteArray socket = runtime + "/bus";
    struct stat bus;
    // Any failed check gives no address. The runtime folder must be a directory owned by the
    // effective user with no group or other permission bits. The bus must itself be a socket
    // (lstat, so a symlink to one fails) owned by that same user.
    if (::stat(runtime.constData(), &folder) != 0 || !S_ISDIR(folder.st_mode) || folder.st_uid != ::geteuid() ||
        (folder.st_mode & 077) != 0 || ::lstat(socket.constData(), &bus) != 0 || !S_ISSOCK(bus.st_mode) ||
        bus.st_uid != ::geteuid()) {
        return QByteArray();
    }
    return "unix:path=" + socket;
}
}

QStringList CMStartEnvironment::Apply()
{
    QStringList changes;
    for (const char* name : SINGLE_PATHS) {
        const QByteArray value = qgetenv(name);
        if (!value.isEmpty() && !value.startsWith('/')) {
            qunsetenv(name);
            changes << QStringLiteral("%1 ignored: not an absolute path").arg(QLatin1String(name));
        }
    }
    for (const char* name : PATH_LISTS) {
        const QByteArray value = qgetenv(name);
        if (value.isEmpty()) {
            continue;
        }
        QList<QByteArray> kept;
        // For "/usr/share:local::/opt", only "/usr/share" and "/opt" are kept; the empty entry
        // that "::" leaves is dropped too, as it does not start with "/".
        const QList<QByteArray> entries = value.split(':');
        for (const QByteArray& entry : entries) {
            if (entry.startsWith('/')) {
                kept << entry;
            }
        }
        if (kept.size() != entries.size()) {
            // When no entry is left, the variable is unset rather than set to an empty string.
            if (kept.isEmpty()) {
                qunsetenv(name);
            } else {
                qputenv(name, kept.join(':'));
            }
            changes << QStringLiteral("%1: entries that are not absolute paths ignored").arg(QLatin1String(name));
        }
    }
    // A set but empty address counts as missing here, so it is replaced as well.
    if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")) {
        const QByteArray bus = UserBus();
        qputenv("DBUS_SESSION_BUS_ADDRESS", bus.isEmpty() ? QByteArray(NO_SESSION_BUS) : bus);
        changes << (bus.isEmpty() ? QStringLiteral("No session bus: none is started")
                                  : QStringLiteral("Session bus: the user's own in XDG_RUNTIME_DIR"));
    }
    return changes;
}
