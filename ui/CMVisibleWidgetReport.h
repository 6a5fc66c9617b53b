#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QTimer>

class QWidget;

// Test hook for the screen tour, off unless KX_WIDGET_REPORT names a file:
// then the visible widgets that have a name or a class of our own are
// written there, one a line, whenever that set changes:
//   <names from the window down, joined by '/'> <x> <y> <width> <height> <on|off>
// with global geometry and whether the widget is enabled.
class CMVisibleWidgetReport : public QObject
{
    Q_OBJECT
public:
    static constexpr const char* ENVIRONMENT_VARIABLE = "KX_WIDGET_REPORT";
    static constexpr int INTERVAL_MSEC = 100;

    // A report on the file the variable names, or null when it is unset.
    static CMVisibleWidgetReport* StartFromEnvironment(QObject* parent);

    CMVisibleWidgetReport(const QString& path, QObject* parent);

    // The report's text for the visible top-level widgets as they are now.
    static QByteArray Describe();

private:
    static void DescribeWidget(QWidget* widget, const QString& parentPath, QList<QByteArray>& lines);
    void Write();

    QString m_Path;
    QByteArray m_Last;
    QTimer m_Timer;
};
