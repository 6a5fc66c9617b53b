#pragma once

#include "app/CMMainFormWidget.h"
#include "app/qMain.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QThread>
#include <QtTest>

#include <cstdio>

// Runs a QtTest object inside the program's own start: main() calls qMain,
// as the program's main does, and the test functions run in its event loop
// once the main window shows; when they are done the program ends as on a
// quit. What the start sets up (palette, focus mark, resources, scale,
// settings) is then the program's, not a copy of it.
namespace InProgramTest
{
namespace Detail
{
inline QObject*& Test()
{
    static QObject* test = nullptr;
    return test;
}
inline int& Argc()
{
    static int argc = 0;
    return argc;
}
inline char**& Argv()
{
    static char** argv = nullptr;
    return argv;
}
inline int& Result()
{
    static int result = -1;
    return result;
}
inline QByteArray& Settings()
{
    static QByteArray settings;
    return settings;
}

// Starts the test functions once the event loop runs with the main window shown.
class Starter : public QObject
{
public:
    bool eventFilter(QObject*, QEvent*) override
    {
        if (m_bStarted || QThread::currentThread()->loopLevel() == 0) {
            return false;
        }
        bool shown = false;
        for (QWidget* top : QApplication::topLevelWidgets()) {
            shown = shown || (qobject_cast<CMMainFormWidget*>(top) != nullptr && top->isVisible());
        }
        if (shown) {
            m_bStarted = true;
            QMetaObject::invokeMethod(
                this,
                []() {
                    Result() = QTest::qExec(Test(), Argc(), Argv());
                    QCoreApplication::quit();
                },
                Qt::QueuedConnection);
        }
        return false;
    }

private:
    bool m_bStarted = false;
};

inline Starter& TheStarter()
{
    static Starter starter;
    return starter;
}

// Runs as the program's application object is made, before qMain goes on.
inline void Prepare()
{
    QCoreApplication::instance()->installEventFilter(&TheStarter());
    if (Settings().isEmpty()) {
        return;
    }
    // The settings file as the user's own start leaves it: trusted (0600 in
    // a 0700 folder).
    const QString data = QStandardPaths::writableLocation(QStandardPaths::DataLocation);
    const QString folder = data + QStringLiteral("/Setting");
    QDir().mkpath(folder);
    const auto owner = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;
    QFile::setPermissions(data, owner);
    QFile::setPermissions(folder, owner);
    QFile ini(folder + QStringLiteral("/KXM9Viewer.ini"));
    if (ini.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        ini.write(Settings());
        ini.close();
        ini.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    }
}
} // namespace Detail

// The program's main window, as qMain made it.
inline CMMainFormWidget* MainWindow()
{
    for (QWidget* top : QApplication::topLevelWidgets()) {
        if (auto* window = qobject_cast<CMMainFormWidget*>(top)) {
            return window;
        }
    }
    return nullptr;
}

// Call from main() after the test environment is set up, instead of making
// an application object. settings, when not empty, is written as the
// program's settings file before it reads it. The program sees no test
// arguments. Returns the test's result.
inline int Run(QObject* test, int argc, char** argv, const QByteArray& settings)
{
    Detail::Test() = test;
    Detail::Argc() = argc;
    Detail::Argv() = argv;
    Detail::Settings() = settings;
    qAddPreRoutine(&Detail::Prepare);
    char* programArgv[] = {argv[0], nullptr};
    const int programResult = qMain(1, programArgv);
    if (Detail::Result() < 0) {
        std::fprintf(stderr, "The program ended (%d) before its main window showed: no test ran\n", programResult);
        return 1;
    }
    return Detail::Result() != 0 ? Detail::Result() : programResult;
}
} // namespace InProgramTest
