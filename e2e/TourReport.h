#pragma once

#include <QByteArray>
#include <QList>
#include <QRect>
#include <QString>

#include <optional>

// The program's report of its visible widgets (one line each: path of names,
// global x, y, width, height, "on" or "off" for enabled).
class TourReport
{
public:
    struct Widget
    {
        QString path;
        QRect rect;
        bool enabled = false;
        QString Name() const { return path.section(QLatin1Char('/'), -1); }
    };

    TourReport() = default;
    explicit TourReport(const QByteArray& text);
    static TourReport ReadFile(const QString& path);

    // The first visible widget whose own name is name and, when within is
    // given, that has an ancestor of that name.
    std::optional<Widget> Find(const QString& name, const QString& within = QString()) const;

    // Every expectation holds: "name" or "within/name" is visible, "!name"
    // is not ("name+" also asks for it to be enabled). missing gets the
    // first that fails.
    bool Satisfies(const QStringList& expected, QString* missing = nullptr) const;

    bool IsEmpty() const { return m_Widgets.isEmpty(); }

private:
    QList<Widget> m_Widgets;
};
