/*
 * Polls the visible widget tree every 100 ms and renders it as sorted lines. It rewrites the
 * report file only when the text differs from the last text written.
 */
#include "ui/CMVisibleWidgetReport.h"

#include <QApplication>
#include <QSaveFile>
#include <QWidget>

#include <algorithm>

CMVisibleWidgetReport* CMVisibleWidgetReport::StartFromEnvironment(QObject* parent)
{
    // An unset variable and an empty one both give no report. A report that is made is owned by
    // the parent.
    const QString path = qEnvironmentVariable(ENVIRONMENT_VARIABLE);
    if (path.isEmpty()) {
        return nullptr;
    }
    return new CMVisibleWidgetReport(path, parent);
}

CMVisibleWidgetReport::CMVisibleWidgetReport(const QString& path, QObject* parent)
    : QObject(parent)
    , m_Path(path)
{
    m_Timer.setInterval(INTERVAL_MSEC);
    connect(&m_Timer, &QTimer::timeout, this, &CMVisibleWidgetReport::Write);
    m_Timer.start();
}

QByteArray CMVisibleWidgetReport::Describe()
{
    QList<QByteArray> lines;
    for (QWidget* top : QApplication::topLevelWidgets()) {
        if (top->isVisible()) {
            DescribeWidget(top, QString(), lines);
        }
    }
    // Sorted so that the text does not depend on the order of windows or children, and an
    // unchanged screen compares equal.
    std::sort(lines.begin(), lines.end());
    QByteArray text;
    for (const QByteArray& line : lines) {
        text += line + '\n';
    }
    return text;
}

void CMVisibleWidgetReport::DescribeWidget(QWidget* widget, const QString& parentPath, QList<QByteArray>& lines)
{
    const QString className = QString::fromLatin1(widget->metaObject()->className());
    // A class name starting with Q is taken as the toolkit's own. Such a widget without an object
    // name gives no line and no path part, yet its children are still walked under the parent's
    // path. A window Main holding an unnamed QFrame that holds okButton gives Main/okButton.
    const bool ours = !className.startsWith(QLatin1Char('Q'));
    QString name = widget->objectName();
    if (name.isEmpty() && ours) {
        name = className;
    }
    QString path = parentPath;
    if (!name.isEmpty()) {
        // Names never hold blanks, so a line splits at them.
        name.replace(QLatin1Char(' '), QLatin1Char('_'));
        path = parentPath.isEmpty() ? name : parentPath + QLatin1Char('/') + name;
        const QPoint at = widget->mapToGlobal(QPoint(0, 0));
        lines << QStringLiteral("%1 %2 %3 %4 %5 %6")
                     .arg(path)
                     .arg(at.x())
                     .arg(at.y())
                     .arg(widget->width())
                     .arg(widget->height())
                     .arg(widget->isEnabled() ? QStringLiteral("on") : QStringLiteral("off"))
                     .toUtf8();
    }
    for (QObject* child : widget->children()) {
        auto* childWidget = qobject_cast<QWidget*>(child);
        // Child windows are skipped here, since visible ones are listed among the top-level
        // widgets. A hidden child drops its whole subtree.
        if (childWidget != nullptr && !childWidget->isWindow() && childWidget->isVisible()) {
            DescribeWidget(childWidget, path, lines);
        }
    }
}

void CMVisibleWidgetReport::Write()
{
    const QByteArray text = Describe();
    // m_Last changes only after a successful commit, so a failed write is retried on the next
    // tick. QSaveFile renames the file into place on commit, so a reader never sees a half-written
    // file.
    if (text == m_Last) {
        return;
    }
    QSaveFile file(m_Path);
    if (file.open(QIODevice::WriteOnly) && file.write(text) == text.size() && file.commit()) {
        m_Last = text;
    }
}
