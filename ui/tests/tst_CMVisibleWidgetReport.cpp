/*
 * Tests CMVisibleWidgetReport. For each visible widget it reports, the report writes one line: a
 * slash-separated path of names, the global position, the size, and on or off for enabled.
 * describesVisibleWidgets builds a small window and checks which widgets are listed and in what
 * form. writesTheFileOnlyWhenAsked checks that StartFromEnvironment returns null without the
 * environment variable, and that with it the named file follows what is shown.
 */
#include "testsupport/KxAwait.h"
#include "testsupport/KxTestMain.h"
#include "ui/CMVisibleWidgetReport.h"
#include "ui/CMWidget.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

// The screen tour's widget report: which widgets it lists and how.
class TestCMVisibleWidgetReport : public QObject
{
    Q_OBJECT

private slots:
    void describesVisibleWidgets()
    {
        QWidget window;
        window.setObjectName(QStringLiteral("Window"));
        window.setGeometry(40, 30, 300, 200);
        auto* button = new QPushButton(&window);
        button->setObjectName(QStringLiteral("btnGo"));
        button->setGeometry(10, 20, 50, 25);
        button->setEnabled(false);
        auto* hidden = new QPushButton(&window);
        hidden->setObjectName(QStringLiteral("btnHidden"));
        hidden->hide();
        auto* plain = new QWidget(&window); // no name, a Qt class: left out, its child kept
        plain->setGeometry(100, 100, 80, 60);
        auto* label = new QLabel(plain);
        // The space is expected to appear as an underscore, and the unnamed parent adds no path
        // segment.
        label->setObjectName(QStringLiteral("lbl Text"));
        label->setGeometry(5, 6, 30, 10);
        new CMWidget(&window); // no name, our own class: listed by class
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));

        const QPoint origin = window.mapToGlobal(QPoint(0, 0));
        const QString text = QString::fromUtf8(CMVisibleWidgetReport::Describe());
        const QStringList lines = text.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        // Window, btnGo, lbl_Text and the CMWidget make four lines; the hidden button and the
        // unnamed QWidget are absent.
        QCOMPARE(lines.size(), 4);
        QVERIFY2(lines.contains(QStringLiteral("Window %1 %2 300 200 on").arg(origin.x()).arg(origin.y())),
                 qPrintable(text));
        QVERIFY2(lines.contains(
                     QStringLiteral("Window/btnGo %1 %2 50 25 off").arg(origin.x() + 10).arg(origin.y() + 20)),
                 qPrintable(text));
        QVERIFY2(lines.contains(
                     QStringLiteral("Window/lbl_Text %1 %2 30 10 on").arg(origin.x() + 105).arg(origin.y() + 106)),
                 qPrintable(text));
        // The CMWidget has no set geometry, so only its path prefix is checked.
        QVERIFY2(text.contains(QStringLiteral("Window/CMWidget ")), qPrintable(text));
    }

    void writesTheFileOnlyWhenAsked()
    {
        qunsetenv(CMVisibleWidgetReport::ENVIRONMENT_VARIABLE);
        QVERIFY(CMVisibleWidgetReport::StartFromEnvironment(this) == nullptr);

        QTemporaryDir dir;
        const QString path = dir.path() + QStringLiteral("/widgets.txt");
        qputenv(CMVisibleWidgetReport::ENVIRONMENT_VARIABLE, path.toLocal8Bit());
        QWidget window;
        window.setObjectName(QStringLiteral("Shown"));
        window.show();
        std::unique_ptr<CMVisibleWidgetReport> report(CMVisibleWidgetReport::StartFromEnvironment(nullptr));
        // The variable is cleared right after the report starts, so later tests run without it.
        qunsetenv(CMVisibleWidgetReport::ENVIRONMENT_VARIABLE);
        QVERIFY(report != nullptr);
        auto content = [&path] {
            QFile file(path);
            return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
        };
        // The file is written later, so its content is polled until the timeout.
        QTRY_VERIFY_WITH_TIMEOUT(content().startsWith(QString("Shown ")), KX_AWAIT_MSEC);
        window.hide();
        // Once no window is shown, the file is expected to be empty.
        QTRY_COMPARE_WITH_TIMEOUT(content(), QString(), KX_AWAIT_MSEC);
    }
};

KX_TEST_MAIN(TestCMVisibleWidgetReport)
#include "tst_CMVisibleWidgetReport.moc"
