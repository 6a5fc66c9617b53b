#pragma once

#include <QDateTime>
#include <QObject>
#include <QString>

// File-time operation: stamps a file with a given local date and time.
class CMFileOpe : public QObject
{
    Q_OBJECT
public:
    explicit CMFileOpe(QObject* parent = nullptr);

    // Returns true only when the times were actually set.
    static bool ChangeTimeStampForWindows(QString path, const QDateTime& time);
    static bool ChangeTimeStamp(const QString& path, const QDateTime& time);
};
