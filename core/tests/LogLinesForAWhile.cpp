// Writes a log line every 250 ms until the clock passes the time its
// argument gives (seconds since the epoch; at most 400 lines), then prints
// its log (its home goes at the end). Run under a fake clock to see the
// stamps it gets.
#include "core/CMLog.h"
#include "testsupport/KxTestEnvironment.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QThread>

#include <cstdio>

int main(int argc, char** argv)
{
    KxTestEnvironment::Setup();
    QCoreApplication app(argc, argv);
    const qint64 until = argc > 1 ? QString::fromLocal8Bit(argv[1]).toLongLong() : 0;
    SetLogFileName(QStringLiteral("/KXM9Viewer.log"));
    for (int i = 0; i < 400 && QDateTime::currentSecsSinceEpoch() <= until; ++i) {
        LogInfo(QStringLiteral("line %1").arg(i), "int main(int, char**)", LOG_INDENT);
        QThread::msleep(250);
    }
    QFile file(LogFilePath());
    if (!file.open(QIODevice::ReadOnly)) {
        return 1;
    }
    const QByteArray log = file.readAll();
    std::fwrite(log.constData(), 1, static_cast<size_t>(log.size()), stdout);
    return 0;
}
