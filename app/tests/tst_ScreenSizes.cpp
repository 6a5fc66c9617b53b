#include "core/CMCommonDef.h"
#include "core/CMStatusKeyDef.h"
#include "core/CMStatusManager.h"
#include "resources/KxResources.h"
#include "app/CMMainFormWidget.h"
#include "testsupport/KxAwait.h"
#include "testsupport/KxTestMain.h"
#include "ui/CMScale.h"

#include <QDir>
#include <QPushButton>
#include <QScreen>

#include <memory>

// The main window on the X server's own screen (run at 1024 x 600 and at
// 1280 x 800): it never grows past the screen, the tab bar's Minimise and
// Exit and each screen lie on it. Pictures of the screen as shown go to
// <build>/screen-sizes/<width>x<height>-<screen>.png.
class TestScreenSizes : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<CMMainFormWidget> m_Window;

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
        const QString file =
            QStringLiteral("%1/%2x%3-%4.png").arg(dir).arg(size.width()).arg(size.height()).arg(name);
        QVERIFY(Screen()->grabWindow(0).save(file));
    }

private slots:
    void initTestCase()
    {
        if (QGuiApplication::platformName() != QLatin1String("xcb")) {
            QSKIP("needs an X server");
        }
        KxInitResources();
        QCoreApplication::setApplicationVersion(DEF_APPLICATION_VERSION);
        CMScale::GetInstance()->CalcDPI();
        CMStatusManager* status = CMStatusManager::GetInstance();
        status->InitData();
        // No address chosen: the live view makes no connection.
        status->SetValue(STATUS_SELECT_CONNECT_NO, 0, false);
        m_Window.reset(new CMMainFormWidget(nullptr));
        m_Window->setGeometry(Screen()->geometry());
        m_Window->showFullScreen();
        m_Window->Initialize();
        QVERIFY(QTest::qWaitForWindowExposed(m_Window.get()));
    }

    void cleanupTestCase() { m_Window.reset(); }

    void windowFitsTheScreen()
    {
        const QRect available = Screen()->availableGeometry();
        QVERIFY(m_Window->minimumWidth() <= available.width());
        QVERIFY(m_Window->minimumHeight() <= available.height());
        QTRY_VERIFY_WITH_TIMEOUT(Screen()->geometry().contains(m_Window->frameGeometry()), KX_AWAIT_MSEC);
    }

    void exitAndMinimiseOnTheScreen()
    {
        for (const char* name : {"btnExit", "btnMinimum"}) {
            auto* button = m_Window->findChild<QPushButton*>(QLatin1String(name));
            QVERIFY2(button != nullptr && button->isVisible(), name);
            QVERIFY2(Screen()->availableGeometry().contains(GlobalRect(button)), name);
        }
    }

    void screensOnTheScreen_data()
    {
        QTest::addColumn<QStringList>("taps");
        QTest::addColumn<QString>("screen");
        QTest::newRow("live view") << QStringList{"btnMain"} << "CMMainWidget";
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
        QVERIFY(QTest::qWaitForWindowExposed(m_Window.get()));
        QCoreApplication::processEvents();
        Save(QString(QTest::currentDataTag()).replace(QLatin1Char(' '), QLatin1Char('-')));
    }
};

KX_TEST_MAIN(TestScreenSizes)
#include "tst_ScreenSizes.moc"
