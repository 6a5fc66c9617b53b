#pragma once

#include <QString>
#include <QVariant>

// Makes texts from outside (the unit, file names) fit for one log line.
class CMLogText
{
public:
    static constexpr int MAX_LENGTH = 200;

    // Control characters escaped (\n, \r, \t, \xNN, \uNNNN), cut to maxLength
    // characters with "..." appended when cut.
    static QString Escape(const QString& text, int maxLength = MAX_LENGTH);
    static QString Escape(const QVariant& value, int maxLength = MAX_LENGTH);
};
