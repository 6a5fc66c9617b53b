#pragma once

#include <QRegularExpression>
#include <QString>

// Times a line with this message was logged in log: whole, or counted in a
// sum of repeated lines ("Repeated lines in 60.0 s: 12 x "message"; ...").
inline int KxTimesLogged(const QString& log, const QString& message)
{
    int count = log.count(QStringLiteral(" - ") + message + QStringLiteral(" ("));
    const QRegularExpression counted(QStringLiteral("(\\d+) x \"%1\"").arg(QRegularExpression::escape(message)));
    QRegularExpressionMatchIterator it = counted.globalMatch(log);
    while (it.hasNext()) {
        count += it.next().captured(1).toInt();
    }
    return count;
}
