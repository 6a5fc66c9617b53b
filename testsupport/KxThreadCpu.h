#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QList>
#include <QMap>
#include <QString>
#include <QtGlobal>

#include <ctime>
#include <unistd.h>

// The calling thread's CPU time, in ns: the machine's load is not in it.
inline qint64 KxThreadCpuNsec()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return qint64(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

// utime + stime of a /proc/.../stat line, in seconds; -1 when unreadable.
inline double KxStatCpuSeconds(const QString& statPath, QString* name = nullptr)
{
    QFile file(statPath);
    if (!file.open(QIODevice::ReadOnly)) {
        return -1;
    }
    const QByteArray stat = file.readAll();
    const int open = stat.indexOf('(');
    const int close = stat.lastIndexOf(')');
    const QList<QByteArray> fields = stat.mid(close + 2).split(' ');
    if (open < 0 || close < open || fields.size() < 13) {
        return -1;
    }
    if (name != nullptr) {
        *name = QString::fromUtf8(stat.mid(open + 1, close - open - 1));
    }
    // Fields 14 and 15 of the line, 12 and 13 after the name.
    return (fields.at(11).toDouble() + fields.at(12).toDouble()) / sysconf(_SC_CLK_TCK);
}

// CPU seconds of another process so far; -1 when it is gone.
inline double KxProcessCpuSeconds(qint64 pid)
{
    return KxStatCpuSeconds(QStringLiteral("/proc/%1/stat").arg(pid));
}

// CPU seconds of each thread of this process, by thread name; "window" is
// the window's (the main) thread.
inline QMap<QString, double> KxThreadCpuByName()
{
    QMap<QString, double> byName;
    for (const QString& task : QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QString name;
        const double cpu = KxStatCpuSeconds(QStringLiteral("/proc/self/task/%1/stat").arg(task), &name);
        if (cpu < 0) {
            continue;
        }
        byName[task.toLongLong() == getpid() ? QStringLiteral("window") : name] += cpu;
    }
    return byName;
}
