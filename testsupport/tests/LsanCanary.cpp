// Leaks on purpose, from code of ours run by the event loop, so that the
// test command can tell the leak suppressions never hide a leak of ours.
#include <QGuiApplication>
#include <QTimer>

#include <cstdio>

namespace
{
char* volatile g_Kept = nullptr;

void LeakFromSlot()
{
    g_Kept = new char[4242];
    g_Kept[0] = 1;
    g_Kept = nullptr;
}
}

int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    QTimer::singleShot(0, &app, [] {
        LeakFromSlot();
        QMetaObject::invokeMethod(qApp, &QCoreApplication::quit, Qt::QueuedConnection);
    });
    const int result = app.exec();
    std::printf("canary done\n");
    return result;
}
