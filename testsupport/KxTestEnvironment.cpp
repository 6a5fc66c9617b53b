/*
 * Gives each test process its own temporary home: Setup creates the folder once, builds the
 * standard subfolders, points HOME and the XDG variables at them, and registers RemoveHome to
 * delete it at exit unless KX_KEEP_TEST_HOME is set. Later Setup calls return at once because
 * g_home is already set.
 */
#include "testsupport/KxTestEnvironment.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstdlib>

namespace
{
QTemporaryDir* g_home = nullptr;

void RemoveHome()
{
    if (g_home != nullptr && qEnvironmentVariableIsEmpty("KX_KEEP_TEST_HOME")) {
        g_home->remove();
    }
}
}

void KxTestEnvironment::Setup()
{
    if (g_home != nullptr) {
        return;
    }
    g_home = new QTemporaryDir(QDir::tempPath() + QStringLiteral("/kx-test-XXXXXX"));
    // Deletion is left to RemoveHome at exit, so the folder outlives this object and can be kept
    // on request.
    g_home->setAutoRemove(false);
    const QString home = g_home->path();
    const QString config = home + QStringLiteral("/.config");
    const QString runtime = home + QStringLiteral("/runtime");
    QDir().mkpath(config);
    QDir().mkpath(home + QStringLiteral("/.local/share"));
    QDir().mkpath(home + QStringLiteral("/.cache"));
    QDir().mkpath(home + QStringLiteral("/Pictures"));
    QDir().mkpath(runtime);
    // Owner-only access, which the XDG base directory rules ask of the runtime folder.
    QFile::setPermissions(runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);

    QFile dirs(config + QStringLiteral("/user-dirs.dirs"));
    if (dirs.open(QIODevice::WriteOnly)) {
        dirs.write("XDG_PICTURES_DIR=\"$HOME/Pictures\"\n");
    }

    qputenv("HOME", home.toLocal8Bit());
    qputenv("XDG_DATA_HOME", (home + QStringLiteral("/.local/share")).toLocal8Bit());
    qputenv("XDG_CONFIG_HOME", config.toLocal8Bit());
    qputenv("XDG_CACHE_HOME", (home + QStringLiteral("/.cache")).toLocal8Bit());
    qputenv("XDG_RUNTIME_DIR", runtime.toLocal8Bit());
    // No test reaches the desktop's session bus, shared by every test and
    // holding the user's own secret store: only the keyring wrapper gives a
    // test a bus, private to it.
    if (qEnvironmentVariableIsEmpty("KX_SECRET_STORE_EXPECTED")) {
        // Aims the session bus at a socket path in the runtime folder that Setup never creates, so
        // a test's bus connection does not reach a real bus.
        qputenv("DBUS_SESSION_BUS_ADDRESS", (QStringLiteral("unix:path=") + runtime + "/no-session-bus").toLocal8Bit());
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    // Registered once, since a repeated Setup returns before this line.
    std::atexit(RemoveHome);
}

QString KxTestEnvironment::Home()
{
    return g_home != nullptr ? g_home->path() : QString();
}
