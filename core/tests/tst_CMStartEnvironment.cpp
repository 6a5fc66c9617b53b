#include "core/CMStartEnvironment.h"

#include "testsupport/KxTestMain.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusReply>
#include <QDir>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <signal.h>

// The environment as the program takes it: relative XDG paths are ignored,
// and no session bus is started where there is none.
class TestCMStartEnvironment : public QObject
{
    Q_OBJECT

private slots:
    void relativeXdgPathsAreIgnored_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("kept");  // empty: the variable is gone
        QTest::newRow("data home") << "XDG_DATA_HOME" << "share" << "";
        QTest::newRow("data home, dot") << "XDG_DATA_HOME" << "./share" << "";
        QTest::newRow("config home") << "XDG_CONFIG_HOME" << "config" << "";
        QTest::newRow("cache home") << "XDG_CACHE_HOME" << "cache" << "";
        QTest::newRow("state home") << "XDG_STATE_HOME" << "state" << "";
        QTest::newRow("runtime folder") << "XDG_RUNTIME_DIR" << "run" << "";
        QTest::newRow("data folders") << "XDG_DATA_DIRS" << "share:/usr/share:more" << "/usr/share";
        QTest::newRow("config folders") << "XDG_CONFIG_DIRS" << "etc" << "";
        QTest::newRow("absolute stays") << "XDG_CACHE_HOME" << "/var/cache/x" << "/var/cache/x";
    }

    void relativeXdgPathsAreIgnored()
    {
        QFETCH(QString, name);
        QFETCH(QString, value);
        QFETCH(QString, kept);
        const QByteArray key = name.toLatin1();
        const QByteArray before = qgetenv(key.constData());
        qputenv(key.constData(), value.toLocal8Bit());
        CMStartEnvironment::Apply();
        QCOMPARE(qEnvironmentVariable(key.constData()), kept);
        if (name == "XDG_DATA_HOME") {
            // The data folder is the home's, never under the current folder.
            QCOMPARE(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation),
                     QDir::homePath() + "/.local/share");
        }
        if (before.isNull()) {
            qunsetenv(key.constData());
        } else {
            qputenv(key.constData(), before);
        }
    }

    // With an X display but no session bus, the bus library would start a
    // bus of its own through the display (autolaunch) and leave it running.
    // A real X server is started here; the bus is asked in a child, whose
    // bus library has not been used yet.
    void noSessionBusIsStarted()
    {
        if (QStandardPaths::findExecutable("Xvfb").isEmpty() ||
            QStandardPaths::findExecutable("dbus-launch").isEmpty()) {
            QSKIP("Xvfb or dbus-launch (dbus-x11) is not installed");
        }
        QProcess server;
        server.start("Xvfb", {"-displayfd", "1", "-nolisten", "tcp", "-screen", "0", "640x480x24"});
        QVERIFY(server.waitForStarted(-1));
        QByteArray display;
        while (!display.endsWith('\n')) {
            QVERIFY2(server.waitForReadyRead(-1), "Xvfb gave no display");
            display += server.readAllStandardOutput();
        }
        QTemporaryDir runtime;
        QVERIFY(runtime.isValid());
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("DISPLAY", ":" + QString::fromLatin1(display.trimmed()));
        env.remove("DBUS_SESSION_BUS_ADDRESS");
        env.insert("XDG_RUNTIME_DIR", runtime.path());
        env.insert("KX_BUS_CHILD", "1");
        QProcess child;
        child.setProcessEnvironment(env);
        child.setProcessChannelMode(QProcess::ForwardedChannels);
        child.start(QCoreApplication::applicationFilePath(), {"noSessionBusIsStartedChild", "-silent"});
        QVERIFY(child.waitForFinished(-1));
        // A bus started through the display ends with it.
        server.terminate();
        QVERIFY(server.waitForFinished(-1));
        QCOMPARE(child.exitStatus(), QProcess::NormalExit);
        QCOMPARE(child.exitCode(), 0);
    }

    void noSessionBusIsStartedChild()
    {
        if (qEnvironmentVariableIsEmpty("KX_BUS_CHILD")) {
            QSKIP("run by noSessionBusIsStarted");
        }
        // The test main names a bus of its own; the program starts without.
        qunsetenv("DBUS_SESSION_BUS_ADDRESS");
        CMStartEnvironment::Apply();
        QDBusConnection bus = QDBusConnection::sessionBus();
        if (bus.isConnected()) {
            const QDBusReply<uint> pid = bus.interface()->servicePid(QStringLiteral("org.freedesktop.DBus"));
            if (pid.isValid() && pid.value() > 1) {
                ::kill(pid_t(pid.value()), SIGTERM);
            }
            QFAIL("a session bus was started");
        }
        QCOMPARE(qgetenv("DBUS_SESSION_BUS_ADDRESS"), QByteArray(CMStartEnvironment::NO_SESSION_BUS));
    }
};

KX_TEST_GUILESS_MAIN(TestCMStartEnvironment)
#include "tst_CMStartEnvironment.moc"
