#include "app/CMMainFormWidget.h"
#include "core/CMCommonDef.h"
#include "core/CMStatusKeyDef.h"
#include "core/CMStatusManager.h"
#include "resources/KxResources.h"
#include "screens/settings/SettingMenu.h"
#include "screens/settings/tests/SettingsTestSupport.h"
#include "testsupport/KxTestMain.h"

#include <QLabel>

#include <memory>

using namespace SettingsTest;

namespace
{
const QString UNIT = QStringLiteral("127.0.0.200");
}

// A unit that answers every information request as if "Camera" had been
// asked: the settings menu's reaction must stay one version request per poll
// step, not a request for every answer.
class TestInformationLoop : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
        KxInitResources();
        UiTest::ApplyDesignScreen();
    }

    void answersForAnotherRequestStartNoLoop()
    {
        auto unit = StartUnit(UNIT, "operator", "pw");
        QVERIFY(unit);
        unit->Config().bInformationAsCamera = true;
        unit->Config().strCameraName = QStringLiteral("CAM-LOOP");
        CMMainFormWidget window(nullptr);
        window.resize(1280, 800);
        CMTcpConnectionApl connection(nullptr);
        auto* menu = new SettingMenu(&window, window.GetTcpConnection());
        menu->setGeometry(0, 0, 1024, 768);
        menu->SetTcpConnection(&connection);
        // Only the menu's poll steps, driven here, ask.
        connection.SetPollInterval(24 * 3600 * 1000);
        QVERIFY(LogIn(connection, UNIT, "operator", "pw"));
        unit->ClearRecord();

        // Everything sent before it has reached the unit, and every answer
        // the unit sent before its own has been handled.
        const auto roundTrip = [&] {
            QSignalSpy folders(&connection, &CMTcpConnectionApl::RecvDirListRes);
            connection.SendDirListReq(STORAGE_INTERNAL);
            return folders.wait(KX_AWAIT_MSEC);
        };
        const auto informationRequests = [&] { return unit->ReceivedOfKind("InformationReq").size(); };

        // Showing runs the first poll step; two more by hand.
        window.show();
        menu->InfoTimer()->stop();
        const int pollSteps = 3;
        for (int i = 1; i < pollSteps; ++i) {
            QVERIFY(roundTrip());
            menu->OnTimeout();
        }
        // A request sent in reaction to an answer needs one more round trip.
        QVERIFY(roundTrip());
        QVERIFY(roundTrip());
        const int settled = informationRequests();
        // A loop goes on by itself: each round trip would see more requests.
        QVERIFY(roundTrip());
        QVERIFY(roundTrip());
        const int requests = informationRequests();
        QCOMPARE(requests, settled);
        // Each step: the unit's version, the camera, at most one camera version.
        QVERIFY2(requests <= 3 * pollSteps, qPrintable(QString::number(requests)));
        QCOMPARE(menu->findChild<QLabel*>("lblCameraName")->text(), QStringLiteral("CAM-LOOP"));
        connection.TCPClose();
    }
};

KX_TEST_MAIN(TestInformationLoop)
#include "tst_InformationLoop.moc"
