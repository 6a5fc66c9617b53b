#pragma once

#include <QDir>
#include <QFileInfo>
#include <QProcessEnvironment>
#include <QString>
#include <QTest>

// The program under test (KX_APP), run on the X server of xvfb-run, and the
// folder for its screenshots, <build>/e2e.
inline void KxFindProgram(QString& program, QString& shots)
{
    program = qEnvironmentVariable("KX_APP");
    QVERIFY2(QFileInfo(program).isExecutable(), qPrintable(program));
    QVERIFY2(!qEnvironmentVariableIsEmpty("DISPLAY"), "run under xvfb-run");
    shots = qEnvironmentVariable("KX_BINARY_DIR", QDir::tempPath()) + "/e2e";
    QDir().mkpath(shots);
}

// The real program's environment for a start in a home of its own, on an X
// server: its folders under home, the runtime folder given (none when
// empty), and its visible widgets reported to home/widgets.txt.
inline QProcessEnvironment KxProgramEnvironment(const QString& home, const QString& runtime)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("HOME", home);
    env.insert("XDG_DATA_HOME", home + "/.local/share");
    env.insert("XDG_CONFIG_HOME", home + "/.config");
    env.insert("XDG_CACHE_HOME", home + "/.cache");
    if (runtime.isEmpty()) {
        env.remove("XDG_RUNTIME_DIR");
    } else {
        env.insert("XDG_RUNTIME_DIR", runtime);
    }
    env.insert("QT_QPA_PLATFORM", "xcb");
    env.insert("KX_WIDGET_REPORT", home + "/widgets.txt");
    return env;
}
