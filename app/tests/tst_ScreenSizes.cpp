#include "core/CMCommonDef.h"
#include "core/CMStatusKeyDef.h"
#include "core/CMStatusManager.h"
#include "resources/KxResources.h"
#include "app/CMMainFormWidget.h"
#include "app/tests/InProgramTest.h"
#include "screens/live/CMMainWidget.h"
#include "screens/live/LiveViewWidget.h"
#include "testsupport/KxAwait.h"
#include "testsupport/KxDarkDesktop.h"
#include "testsupport/KxTestMain.h"
#include "testsupport/KxTouchDrag.h"
#include "ui/CMFocusMark.h"
#include "ui/CMPalette.h"
#include "ui/CMPopupMessage.h"
#include "ui/CMScale.h"

#include <QDir>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QScrollArea>
#include <QScopeGuard>
#include <QScreen>

#include <memory>

namespace
{
QString g_DesktopError;
}

// The main window on the X server's own screen (run at 1024 x 600, 1280 x 800,
// and on a screen that changes while the window is shown,
// the 7-inch 800 x 480, 800 x 600, 960 x 540, 1920 x 1080 at 200 % and the
// portrait 800 x 1280): it never grows past the screen, the tab bar's Minimise
// and Exit and each screen lie on it, and on the live view the shoot and
// brightness buttons and the zoom badge stay on it: the picture gives way.
// Pictures of the screen as shown go to
// <build>/screen-sizes/<width>x<height>[@<scale>]-<screen>.png.
class TestScreenSizes : public QObject
{
    Q_OBJECT

private:
    CMMainFormWidget* m_Window = nullptr;

    static QScreen* Screen() { return QGuiApplication::primaryScreen(); }
    static QRect GlobalRect(const QWidget* widget)
    {
        return QRect(widget->mapToGlobal(QPoint(0, 0)), widget->size());
    }
    static void Save(const QString& name)
    {
        const QSize size = Screen()->geometry().size();
        const QString dir = QString::fromLocal8Bit(qgetenv("KX_BINARY_DIR")) + QStringLiteral("/screen-sizes");
        QDir().mkpath(dir);
        const qreal scale = Screen()->devicePixelRatio();
        const QString scaled = scale != 1.0 ? QStringLiteral("@%1").arg(scale) : QString();
        const QString dark = qEnvironmentVariableIsSet("KX_DARK_DESKTOP") ? QStringLiteral("-dark") : QString();
        const QString changed = qEnvironmentVariableIsSet("KX_SCREEN_CHANGE_TO") ? QStringLiteral("-changed") : QString();
        const QString file = QStringLiteral("%1/%2x%3%4-%5%6%7.png")
                                 .arg(dir)
                                 .arg(size.width())
                                 .arg(size.height())
                                 .arg(scaled, name, dark, changed);
        QVERIFY(Screen()->grabWindow(0).save(file));
    }

private slots:
    void initTestCase()
    {
        if (QGuiApplication::platformName() != QLatin1String("xcb")) {
            QSKIP("needs an X server");
        }
        QVERIFY2(g_DesktopError.isEmpty(), qPrintable(g_DesktopError));
        // The program's own start (qMain), with no address chosen: the live
        // view makes no connection.
        m_Window = InProgramTest::MainWindow();
        QVERIFY2(m_Window != nullptr && m_Window->isVisible(), "the program shows no main window");
        QVERIFY(QTest::qWaitForWindowExposed(m_Window));
        // KX_SCREEN_CHANGE_TO=<width>x<height>: the screen changes under the
        // running window (testsupport/with-desktop.sh), which must follow.
        const QString changeTo = qEnvironmentVariable("KX_SCREEN_CHANGE_TO");
        if (!changeTo.isEmpty()) {
            const QSize size(changeTo.section('x', 0, 0).toInt(), changeTo.section('x', 1, 1).toInt());
            QVERIFY(size.isValid() && size != Screen()->geometry().size());
            QCOMPARE(QProcess::execute(qEnvironmentVariable("KX_WITH_DESKTOP"), {"--resize", changeTo}), 0);
            QTRY_COMPARE_WITH_TIMEOUT(Screen()->geometry().size(), size, KX_AWAIT_MSEC);
            QTRY_COMPARE_WITH_TIMEOUT(m_Window->geometry(), Screen()->geometry(), KX_AWAIT_MSEC);
        }
    }

    void windowFitsTheScreen()
    {
        const QRect available = Screen()->availableGeometry();
        QVERIFY(m_Window->minimumWidth() <= available.width());
        QVERIFY(m_Window->minimumHeight() <= available.height());
        QTRY_VERIFY_WITH_TIMEOUT(Screen()->geometry().contains(m_Window->frameGeometry()), KX_AWAIT_MSEC);
    }

    // After a change of screen the window's layout follows its new size in
    // a later turn of the event loop.
    void exitAndMinimiseOnTheScreen()
    {
        for (const char* name : {"btnExit", "btnMinimum"}) {
            auto* button = m_Window->findChild<QPushButton*>(QLatin1String(name));
            QVERIFY2(button != nullptr && button->isVisible(), name);
            QTRY_VERIFY2_WITH_TIMEOUT(Screen()->availableGeometry().contains(GlobalRect(button)), name, KX_AWAIT_MSEC);
        }
    }

    // With a picture shown, the menu's buttons and the zoom badge lie whole
    // on the screen; the picture takes what is left.
    void liveControlsOnTheScreen()
    {
        QTest::mouseClick(m_Window->findChild<QPushButton*>(QStringLiteral("btnMain")), Qt::LeftButton);
        CMMainWidget* live = m_Window->MainWidget();
        QImage picture(1920, 1080, QImage::Format_RGB32);
        picture.fill(QColor(40, 90, 60));
        live->LiveView()->UpdateImage(&picture);
        QTRY_VERIFY_WITH_TIMEOUT(live->LiveView()->HasImage(), KX_AWAIT_MSEC);
        auto* badge = live->findChild<QLabel*>(QStringLiteral("lblIconZoom"));
        QVERIFY(badge != nullptr);
        QTRY_VERIFY_WITH_TIMEOUT(badge->isVisible(), KX_AWAIT_MSEC);
        QCoreApplication::processEvents();
        Save(QStringLiteral("live-view-picture"));
        const auto cleanup = qScopeGuard([live] { live->LiveView()->UpdateImage(nullptr); });
        const QRect screen = Screen()->geometry();
        for (const char* name : {"m_btnShoot", "m_btnBrightness"}) {
            auto* button = live->findChild<QPushButton*>(QLatin1String(name));
            QVERIFY2(button != nullptr && button->isVisible(), name);
            QVERIFY2(screen.contains(GlobalRect(button)), qPrintable(QStringLiteral("%1 at %2,%3 %4x%5")
                                                                      .arg(QLatin1String(name))
                                                                      .arg(GlobalRect(button).x())
                                                                      .arg(GlobalRect(button).y())
                                                                      .arg(button->width())
                                                                      .arg(button->height())));
        }
        QVERIFY(screen.contains(GlobalRect(badge)));
        QVERIFY(screen.contains(GlobalRect(live->LiveView())));
        // The picture gives way, but it does not vanish.
        QVERIFY(live->LiveView()->width() >= screen.width() / 3);
        QVERIFY(live->LiveView()->height() >= screen.height() / 2);
    }

    void screensOnTheScreen_data()
    {
        QTest::addColumn<QStringList>("taps");
        QTest::addColumn<QString>("screen");
        QTest::newRow("live view") << QStringList{"btnMain"} << "CMMainWidget";
        QTest::newRow("unit pictures") << QStringList{"btnVemraStrage"} << "ThumbViewWidget";
        QTest::newRow("local pictures") << QStringList{"btnLocalStrage"} << "ThumbViewWidget";
        QTest::newRow("settings menu") << QStringList{"btnSetting"} << "SettingMenu";
        QTest::newRow("connection settings") << QStringList{"btnSetting", "btnConnectSetting"} << "ConnectSetting";
    }

    void screensOnTheScreen()
    {
        QFETCH(QStringList, taps);
        QFETCH(QString, screen);
        for (const QString& name : taps) {
            auto* button = m_Window->findChild<QPushButton*>(name);
            QVERIFY2(button != nullptr, qPrintable(name));
            QTest::mouseClick(button, Qt::LeftButton);
        }
        QWidget* current = m_Window->CurrentScreen();
        QVERIFY(current != nullptr && current->isVisible());
        QCOMPARE(QString::fromLatin1(current->metaObject()->className()), screen);
        QTRY_VERIFY_WITH_TIMEOUT(Screen()->geometry().contains(GlobalRect(current)), KX_AWAIT_MSEC);
        QVERIFY(QTest::qWaitForWindowExposed(m_Window));
        // Every button of the screen that is shown lies whole on the screen;
        // on a screen that changed under the window, the controls keep their
        // start sizes, and a button in a scrolled list is scrolled to.
        const bool changed = qEnvironmentVariableIsSet("KX_SCREEN_CHANGE_TO");
        for (QPushButton* button : current->findChildren<QPushButton*>()) {
            if (button->isVisible()) {
                for (QWidget* above = button->parentWidget(); changed && above != nullptr; above = above->parentWidget()) {
                    if (auto* list = qobject_cast<QScrollArea*>(above)) {
                        list->ensureWidgetVisible(button, 0, 0);
                        QCoreApplication::processEvents();
                        break;
                    }
                }
                QVERIFY2(Screen()->geometry().contains(GlobalRect(button)), qPrintable(button->objectName()));
            }
        }
        // The live view's message (no connection is chosen here) lies over
        // the picture, wrapped where the picture is narrower than its line.
        if (auto* live = qobject_cast<CMMainWidget*>(current)) {
            const CMPopupMessage* popup = live->PopupMessage();
            QTRY_VERIFY_WITH_TIMEOUT(popup->isVisible() && !popup->text().isEmpty(), KX_AWAIT_MSEC);
            const QRect picture = GlobalRect(live->LiveView());
            QTRY_VERIFY2_WITH_TIMEOUT(picture.contains(GlobalRect(popup)),
                                      qPrintable(QStringLiteral("message %1x%2 at %3,%4 over the picture %5x%6 at %7,%8")
                                                     .arg(popup->width())
                                                     .arg(popup->height())
                                                     .arg(GlobalRect(popup).x())
                                                     .arg(GlobalRect(popup).y())
                                                     .arg(picture.width())
                                                     .arg(picture.height())
                                                     .arg(picture.x())
                                                     .arg(picture.y())),
                                      KX_AWAIT_MSEC);
        }
        QCoreApplication::processEvents();
        Save(QString(QTest::currentDataTag()).replace(QLatin1Char(' '), QLatin1Char('-')));
        // The last field of the connection settings is in view, or a drag of
        // the finger brings it there.
        if (screen == QLatin1String("ConnectSetting")) {
            auto* area = current->findChild<QScrollArea*>(QStringLiteral("scrollArea"));
            auto* box = current->findChild<QWidget*>(QStringLiteral("widgetPassword3"));
            QVERIFY(area != nullptr && box != nullptr);
            const QRect view = GlobalRect(area->viewport());
            const QPoint from = m_Window->mapFromGlobal(QPoint(view.center().x(), view.bottom() - view.height() / 8));
            const QPoint to = m_Window->mapFromGlobal(QPoint(view.center().x(), view.top() + view.height() / 8));
            for (int drags = 0; drags < 10 && !view.contains(GlobalRect(box)); ++drags) {
                KxTouchDrag(m_Window, from, to);
            }
            QVERIFY2(view.contains(GlobalRect(box)),
                     qPrintable(QStringLiteral("connection 3's Password at y %1-%2, the form shows %3-%4")
                                    .arg(GlobalRect(box).top())
                                    .arg(GlobalRect(box).bottom())
                                    .arg(view.top())
                                    .arg(view.bottom())));
            Save(QStringLiteral("connection-settings-dragged"));
        }
    }
};

// KX_DARK_DESKTOP=1: on a desktop with a dark scheme (pictures named -dark).
int main(int argc, char** argv)
{
    KxTestEnvironment::Setup();
    if (qEnvironmentVariableIsSet("KX_DARK_DESKTOP")) {
        KxDarkDesktop::Prepare(&g_DesktopError);
    }
    TestScreenSizes test;
    QTEST_SET_MAIN_SOURCE_PATH
    return InProgramTest::Run(&test, argc, argv, "[ConnectSetting]\nSelect_Connect_No=0\n");
}
#include "tst_ScreenSizes.moc"
