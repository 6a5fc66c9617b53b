/*
 * Checks the window CMSplashScreen builds: its fixed size, the text, fonts and colours of its
 * named labels, which resource picture it picks for the screen density, how it grows on a larger
 * screen, where it is shown, and that Reset lays it out again. init applies the design screen
 * before every test, so a screen set by one test does not carry into the next. Labels are found by
 * object name, so renaming a child in CMSplashScreen breaks these lookups.
 */
#include "core/CMResourceDef.h"
#include "resources/KxResources.h"
#include "testsupport/KxTestMain.h"
#include "ui/CMSplashScreen.h"
#include "ui/tests/UiTestSupport.h"

#include <QGuiApplication>
#include <QLabel>
#include <QScreen>

using namespace UiTest;

class TestCMSplashScreen : public QObject
{
    Q_OBJECT

private:
    // Searches all descendants by object name and returns null when none matches.
    static QLabel* Label(CMSplashScreen* splash, const char* name)
    {
        return splash->findChild<QLabel*>(QString::fromLatin1(name));
    }

private slots:
    void initTestCase()
    {
        KxInitResources();
        QCoreApplication::setApplicationVersion(QStringLiteral("1.0.2.0"));
    }

    void init() { ApplyDesignScreen(); }

    void layoutAndTexts()
    {
        QWidget mainWindow;
        CMSplashScreen splash(&mainWindow, QPixmap());
        QCOMPARE(splash.objectName(), QStringLiteral("CMSplashScreen"));
        // At the design screen the size, minimum and maximum are all 600 by 330, so the window
        // cannot be resized.
        QCOMPARE(splash.size(), QSize(600, 330));
        QCOMPARE(splash.minimumSize(), QSize(600, 330));
        QCOMPARE(splash.maximumSize(), QSize(600, 330));

        QCOMPARE(Label(&splash, "m_lblVersion")->text(), QStringLiteral("Ver1.0.2.0"));
        QVERIFY(Label(&splash, "m_lblIcon")->text().isEmpty());
        QVERIFY(Label(&splash, "m_lblOrvexIcon")->text().isEmpty());
        QVERIFY(Label(&splash, "m_AppNameIcon")->text().isEmpty());
        QVERIFY(!Label(&splash, "m_lblMsg")->text().isEmpty());

        // Both point sizes are compared exactly, so any rounding in the font setup shows here.
        QCOMPARE(Label(&splash, "m_lblMsg")->font().pointSizeF(), 6.75);
        QCOMPARE(Label(&splash, "m_lblVersion")->font().pointSizeF(), 15.0);
        for (const char* name : {"m_lblMsg", "m_lblVersion"}) {
            QLabel* label = Label(&splash, name);
            QCOMPARE(label->palette().color(QPalette::Disabled, QPalette::WindowText), QColor(Qt::white));
            QCOMPARE(label->styleSheet(), QStringLiteral("background-color: Transparent;"));
        }
        QCOMPARE(Label(&splash, "m_lblOrvexIcon")->height(), 142);
        QCOMPARE(splash.findChild<QWidget*>(QStringLiteral("m_wdtBottom0"))->maximumHeight(), 142);
        QCOMPARE(Label(&splash, "m_AppNameIcon")->maximumSize(), QSize(10, 85));
        QCOMPARE(Label(&splash, "m_lblIcon")->maximumSize(), QSize(10, 10));

        // The picture is stretched to the window.
        QCOMPARE(splash.pixmap().size(), QSize(600, 330));
    }

    void pictureByDensity_data()
    {
        QTest::addColumn<double>("dpi");
        QTest::addColumn<QString>("picture");
        // Pins the density threshold: 95 dpi picks IMG_SPLASH, and 96 dpi already picks
        // IMG_SPLASH_2X.
        QTest::newRow("below the threshold") << 95.0 << IMG_SPLASH;
        QTest::newRow("at the threshold") << 96.0 << IMG_SPLASH_2X;
    }

    void pictureByDensity()
    {
        QFETCH(double, dpi);
        QFETCH(QString, picture);
        ApplyScreen(1024, 768, dpi);
        // updateLayout traces the chosen resource name. Counting the line before and after
        // construction ignores earlier output and requires exactly one new trace.
        const QString line = QStringLiteral("TRACE - resource name = %1  (void CMSplashScreen::updateLayout())").arg(picture);
        const int before = CountLog(line);
        CMSplashScreen splash(nullptr, QPixmap());
        QCOMPARE(CountLog(line) - before, 1);
        QCOMPARE(splash.pixmap().size(), QSize(600, 330));
    }

    void scaledWithTheScreen()
    {
        // At 2048 by 1536 and 96 dpi the design size doubles: 600 by 330 becomes 1200 by 660, and
        // the pixmap follows.
        ApplyScreen(2048, 1536, 96.0);
        CMSplashScreen splash(nullptr, QPixmap());
        QCOMPARE(splash.size(), QSize(1200, 660));
        QCOMPARE(splash.pixmap().size(), QSize(1200, 660));
    }

    void centredOnTheFirstScreen()
    {
        CMSplashScreen splash(nullptr, QPixmap());
        splash.ShowSplash();
        QVERIFY(splash.isVisible());
        const QSize screen = QGuiApplication::screens().first()->size();
        // Integer division centres the window; on 1024 by 768 this gives (212, 219).
        QCOMPARE(splash.pos(), QPoint((screen.width() - 600) / 2, (screen.height() - 330) / 2));
        splash.close();
    }

    void resetLaysOutAgain()
    {
        // The window is built while the design screen is still applied, and the screen changes
        // only afterwards, so the 1200 by 660 size can only come from Reset.
        CMSplashScreen splash{QPixmap()};
        ApplyScreen(2048, 1536, 96.0);
        splash.Reset();
        QCOMPARE(splash.size(), QSize(1200, 660));
        QCOMPARE(Label(&splash, "m_lblVersion")->text(), QStringLiteral("Ver1.0.2.0"));
    }

    void widgetColour()
    {
        QWidget w;
        CMSplashScreen::SetWidgetColor(&w, QPalette::Window, QColor(1, 2, 3));
        QCOMPARE(w.palette().color(QPalette::Inactive, QPalette::Window), QColor(1, 2, 3));
        // A null widget must be accepted; the test passes if the call returns.
        CMSplashScreen::SetWidgetColor(nullptr, QPalette::Window, QColor(1, 2, 3));
    }
};

KX_TEST_MAIN(TestCMSplashScreen)
#include "tst_CMSplashScreen.moc"
