// With no secret store, a connection whose stored password is empty logs in
// with no password, unless the settings file says that the password is in a
// store: "in the store" and "no password" are kept apart. The unit, which
// takes no password, is simulated on 127.0.0.228.
#include "app/CMMainFormWidget.h"
#include "core/CMCommonDef.h"
#include "core/CMStatusKeyDef.h"
#include "core/CMStatusManager.h"
#include "resources/KxResources.h"
#include "screens/live/CMMainWidget.h"
#include "sim/CMSimUnit.h"
#include "testsupport/KxAwait.h"
#include "testsupport/KxTestMain.h"
#include "ui/CMPopupMessage.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>

#include <memory>

class TestLoginEmptyPassword : public QObject
{
    Q_OBJECT

private slots:
    // Read once at start, as the program reads it: one connection per case,
    // all three pointing at the same unit.
    void initTestCase()
    {
        KxInitResources();
        const QString settingDir = QStandardPaths::writableLocation(QStandardPaths::DataLocation) + "/Setting";
        QVERIFY(QDir().mkpath(settingDir));
        QFile ini(settingDir + "/KXM9Viewer.ini");
        QVERIFY(ini.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ini.write("[ConnectSetting]\nSelect_Connect_No=1\n"
                  "Connection1IPAddress=127.0.0.228\nConnection1UserID=user\nConnection1Password=\n"
                  "Connection1PasswordInStore=false\n"
                  "Connection2IPAddress=127.0.0.228\nConnection2UserID=user\nConnection2Password=\n"
                  "Connection3IPAddress=127.0.0.228\nConnection3UserID=user\nConnection3Password=\n"
                  "Connection3PasswordInStore=true\n");
        ini.close();
        CMStatusManager::GetInstance()->InitData();
    }

    void emptyPasswordWithoutStore_data()
    {
        QTest::addColumn<int>("connection");
        QTest::addColumn<bool>("logsIn");
        QTest::newRow("marked: no password") << 1 << true;
        QTest::newRow("a file of an older version") << 2 << true;
        QTest::newRow("marked: in a store") << 3 << false;
    }

    void emptyPasswordWithoutStore()
    {
        QFETCH(int, connection);
        QFETCH(bool, logsIn);
        CMSimUnitConfig config;
        config.address = QHostAddress(QStringLiteral("127.0.0.228"));
        config.strUserID = QStringLiteral("user");
        config.iUdpPort = 12328;
        config.bLiveOnLogin = false;
        CMSimUnit unit(config);
        QVERIFY2(unit.Start(), qPrintable(unit.ErrorString()));

        CMStatusManager::GetInstance()->SetValue(STATUS_SELECT_CONNECT_NO, connection, false);
        CMMainFormWidget window(nullptr);
        window.resize(1280, 800);
        window.Initialize();
        CMMainWidget* screen = window.MainWidget();
        screen->SetTimerIntervals(CMMainWidget::CAPTURE_TIMEOUT_MSEC, 60000, 40, 1500);

        if (!logsIn) {
            QTRY_COMPARE_WITH_TIMEOUT(screen->PopupMessage()->text(), QStringLiteral("Password could not be read"),
                                      KX_AWAIT_MSEC);
            QVERIFY(KxRunTimersDueWithin(40 * 10));
            QCOMPARE(unit.Connections(), 0);
            return;
        }
        QTRY_VERIFY_WITH_TIMEOUT(unit.IsLoggedIn(), KX_AWAIT_MSEC);
        const QList<QVariantMap> logins = unit.ReceivedOfKind(KIND_LOGIN_REQ);
        QVERIFY(!logins.isEmpty());
        QCOMPARE(logins.first().value(KEY_PASSWORD).toString(), QString());
        QTRY_COMPARE_WITH_TIMEOUT(screen->ConnectState(), int(CMMainWidget::CONNECT_STATUS_LIVE), KX_AWAIT_MSEC);
    }
};

KX_TEST_MAIN(TestLoginEmptyPassword)
#include "tst_LoginEmptyPassword.moc"
