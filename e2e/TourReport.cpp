/*
 * Parses the program's widget report and answers queries on it. Each line holds a path, x, y,
 * width, height and an on/off flag; Find looks a widget up by name, and Satisfies checks a list
 * where ! means absent and + means enabled.
 */
#include "e2e/TourReport.h"

#include <QFile>
#include <QStringList>

TourReport::TourReport(const QByteArray& text)
{
    const QStringList lines = QString::fromUtf8(text).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (const QString& line : lines) {
        const QStringList parts = line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
        // Lines without exactly six space-separated fields are skipped silently.
        if (parts.size() != 6) {
            continue;
        }
        Widget widget;
        widget.path = parts.at(0);
        // A field that is not a number becomes 0.
        widget.rect = QRect(parts.at(1).toInt(), parts.at(2).toInt(), parts.at(3).toInt(), parts.at(4).toInt());
        // Any flag other than "on" means disabled.
        widget.enabled = parts.at(5) == QLatin1String("on");
        m_Widgets << widget;
    }
}

TourReport TourReport::ReadFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return TourReport();
    }
    return TourReport(file.readAll());
}

// Returns the first widget whose Name matches; within must equal a whole component of its path, so
// "ConnectTest" matches a/ConnectTest/btnOK but "Connect" does not.
std::optional<TourReport::Widget> TourReport::Find(const QString& name, const QString& within) const
{
    for (const Widget& widget : m_Widgets) {
        if (widget.Name() != name) {
            continue;
        }
        if (within.isEmpty() || widget.path.split(QLatin1Char('/')).contains(within)) {
            return widget;
        }
    }
    return std::nullopt;
}

bool TourReport::Satisfies(const QStringList& expected, QString* missing) const
{
    for (const QString& item : expected) {
        QString name = item;
        const bool absent = name.startsWith(QLatin1Char('!'));
        const bool enabled = name.endsWith(QLatin1Char('+'));
        if (absent) {
            name.remove(0, 1);
        }
        if (enabled) {
            name.chop(1);
        }
        // "!ConnectTest/btnOK+" is absent and enabled, with within ConnectTest and name btnOK;
        // only the first and last components are used.
        const QString within = name.contains(QLatin1Char('/')) ? name.section(QLatin1Char('/'), 0, 0) : QString();
        const std::optional<Widget> widget = Find(name.section(QLatin1Char('/'), -1), within);
        // An absent item passes when nothing matches; otherwise the widget must exist and, with +,
        // be enabled.
        const bool ok = absent ? !widget : widget && (!enabled || widget->enabled);
        if (!ok) {
            if (missing != nullptr) {
                *missing = item;
            }
            return false;
        }
    }
    return true;
}
