/*
 * Exercises the settings menu on its own, parented to a plain window and given a control
 * connection the test owns. init stores a fixed set of choices in the shared status manager before
 * each menu is built, so every test starts from the same replay, and cleanup tears down the menu,
 * then the connection, then the window. The small helpers find child widgets by object name and
 * read stylesheet text or hidden state, so the checks go by names and styling rather than screen
 * positions. The information tests drive the poll either through a simulated unit reached over the
 * connection, or by calling the menu's timer and answer slots directly.
 */
#include "core/CMStatusKeyDef.h"
#include "core/CMStatusManager.h"
#include "device/CMTcpConnectionApl.h"
#include "resources/KxResources.h"
#include "screens/settings/SettingMenu.h"
#include "screens/settings/tests/SettingsTestSupport.h"
#include "testsupport/KxAwait.h"
#include "testsupport/KxTestMain.h"
#include "ui/CMWidget.h"

#include <QGraphicsDropShadowEffect>
#include <QLabel>
#include <QPushButton>
#include <QTimer>

#include <memory>

using namespace SettingsTest;

// The settings menu: replay of the stored choices, the toggles, navigation
// and the information block fed by the simulated unit.
class TestSettingMenu : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<QWidget> m_Window;
    std::unique_ptr<CMTcpConnectionApl> m_Connection;
    SettingMenu* m_Menu = nullptr;

    static CMStatusManager* Status() { return CMStatusManager::GetInstance(); }
    QPushButton* Button(const char* name) const { return m_Menu->findChild<QPushButton*>(QLatin1String(name)); }
    QLabel* Label(const char* name) const { return m_Menu->findChild<QLabel*>(QLatin1String(name)); }
    // Lime and Grey only look for an rgb triple in the base label's stylesheet, written with
    // spaces around the commas; the toggle test expects exactly one of the two to match.
    bool Lime(const char* base) const { return Label(base)->styleSheet().contains("208 , 224 , 110"); }
    bool Grey(const char* base) const { return Label(base)->styleSheet().contains("153 , 153 , 153"); }
    // Lists the seven information labels not hidden, in this fixed order. isHidden is used rather
    // than isVisible so the answer reflects the menu's own hide calls and does not depend on
    // whether the window itself is shown.
    QStringList Shown() const
    {
        QStringList shown;
        for (const char* name : {"lblKXM9ViewerVer1", "lblKXM9ViewerVerValue", "lblKXM9Ver1", "lblKXM9VerValue",
                                 "lblCameraName", "lblCamera2", "lblCameraVer"}) {
            if (!Label(name)->isHidden()) {
                shown << QLatin1String(name);
            }
        }
        return shown;
    }

private slots:
    void initTestCase()
    {
        KxInitResources();
        UiTest::ApplyDesignScreen();
        QCoreApplication::setApplicationVersion(QStringLiteral("1.0.2.0"));
    }

    void init()
    {
        // These values are written before the menu is built, because the menu reads them when it
        // is shown; tests that need other values overwrite them before calling show.
        Status()->SetValue(STATUS_SELECT_CONNECT_NO, 1, false);
        Status()->SetValue(STATUS_CONNECTION1_NAME, QStringLiteral("Lab"), false);
        Status()->SetValue(STATUS_SELECT_IMAGE_FORMAT_TYPE, QStringLiteral("Jpeg"), false);
        Status()->SetValue(STATUS_SELECT_OVERLAY, false, false);
        Status()->SetValue(STATUS_LIVE_SPEED, false, false);
        // The menu alone in a window, with a control connection of the test's.
        m_Window.reset(new QWidget);
        m_Window->resize(1280, 800);
        m_Connection.reset(new CMTcpConnectionApl(nullptr));
        m_Menu = new SettingMenu(m_Window.get(), m_Connection.get());
        m_Menu->setGeometry(0, 0, 1024, 768);
    }

    void cleanup()
    {
        // The menu is deleted before the connection it was given, so it never holds a pointer to a
        // destroyed connection. Deleting it before the window also takes it out of the window's
        // children, so the window does not delete it a second time.
        delete m_Menu;
        m_Menu = nullptr;
        m_Connection.reset();
        m_Window.reset();
    }

    void showReplaysStoredChoices_data()
    {
        QTest::addColumn<QString>("format");
        QTest::addColumn<bool>("overlay");
        QTest::addColumn<bool>("low");
        QTest::addColumn<QStringList>("checked");
        QTest::newRow("defaults") << "Jpeg" << false << false << QStringList{"btnJpeg", "btnOff", "btnHigh"};
        QTest::newRow("tiff, overlay, low") << "Tiff" << true << true << QStringList{"btnTiff", "btnOn", "btnLow"};
        // A format that matches neither button leaves both format buttons unchecked, while overlay
        // and speed are still replayed.
        QTest::newRow("unknown format") << "Png" << false << true << QStringList{"btnOff", "btnLow"};
    }

    void showReplaysStoredChoices()
    {
        QFETCH(QString, format);
        QFETCH(bool, overlay);
        QFETCH(bool, low);
        QFETCH(QStringList, checked);
        Status()->SetValue(STATUS_SELECT_IMAGE_FORMAT_TYPE, format, false);
        Status()->SetValue(STATUS_SELECT_OVERLAY, overlay, false);
        Status()->SetValue(STATUS_LIVE_SPEED, low, false);
        QSignalSpy reconnect(m_Menu, &SettingMenu::ReConnectRequested);
        m_Window->show();
        QStringList actual;
        for (const char* name : {"btnTiff", "btnJpeg", "btnOff", "btnOn", "btnHigh", "btnLow"}) {
            if (Button(name)->isChecked()) {
                actual << QLatin1String(name);
            }
        }
        QCOMPARE(actual, checked);
        // The replay writes the values back unchanged and asks no new log-in.
        QCOMPARE(Status()->GetValue(STATUS_SELECT_IMAGE_FORMAT_TYPE).toString(), format);
        QCOMPARE(Status()->GetValue(STATUS_LIVE_SPEED).toBool(), low);
        QCOMPARE(reconnect.count(), 0);
        // A press afterwards does.
        Button(low ? "btnLow" : "btnHigh")->click();
        QCOMPARE(reconnect.count(), 1);
        QCOMPARE(Status()->GetValue(STATUS_LIVE_SPEED).toBool(), low);
    }

    void togglesStoreAndStyle_data()
    {
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("base");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<bool>("lime");
        QTest::newRow("tiff") << "btnTiff" << "lblRecTypeBase" << STATUS_SELECT_IMAGE_FORMAT_TYPE << QVariant("Tiff")
                              << true;
        QTest::newRow("jpeg") << "btnJpeg" << "lblRecTypeBase" << STATUS_SELECT_IMAGE_FORMAT_TYPE << QVariant("Jpeg")
                              << true;
        // Off is the one row whose chosen state keeps the grey base and the plain button colour;
        // every other row turns both lime.
        QTest::newRow("off") << "btnOff" << "lblOverlayBase" << STATUS_SELECT_OVERLAY << QVariant(false) << false;
        QTest::newRow("on") << "btnOn" << "lblOverlayBase" << STATUS_SELECT_OVERLAY << QVariant(true) << true;
        QTest::newRow("high") << "btnHigh" << "lblLiveSpeedBase" << STATUS_LIVE_SPEED << QVariant(false) << true;
        QTest::newRow("low") << "btnLow" << "lblLiveSpeedBase" << STATUS_LIVE_SPEED << QVariant(true) << true;
    }

    void togglesStoreAndStyle()
    {
        QFETCH(QString, button);
        QFETCH(QString, base);
        QFETCH(QString, key);
        QFETCH(QVariant, value);
        QFETCH(bool, lime);
        m_Window->show();
        Button(qPrintable(button))->click();
        QVERIFY(Button(qPrintable(button))->isChecked());
        QCOMPARE(Status()->GetValue(key), value);
        QCOMPARE(Lime(qPrintable(base)), lime);
        QCOMPARE(Grey(qPrintable(base)), !lime);
        QVERIFY(Button(qPrintable(button))->styleSheet().contains(lime ? "208, 224, 110" : "241 , 241 , 241"));
        // The base's stylesheet must not carry the literal text [16dp] once it is styled.
        QVERIFY(!Label(qPrintable(base))->styleSheet().contains("[16dp]"));
        // The chosen button carries the lowered shadow.
        auto* shadow = qobject_cast<QGraphicsDropShadowEffect*>(Button(qPrintable(button))->graphicsEffect());
        QVERIFY(shadow != nullptr);
        QVERIFY(shadow->yOffset() > 0);
    }

    void toggleButtonsLieAboveTheirBase()
    {
        m_Window->show();
        // Qt keeps children in stacking order, so a label first and a push button last means the
        // base lies at the bottom and a button is painted on top of it.
        for (const char* widget : {"widgetRecType", "widgetOverlay", "widgetLiveSpeed"}) {
            const QObjectList children = m_Menu->findChild<QWidget*>(QLatin1String(widget))->children();
            QVERIFY(children.size() >= 3);
            QVERIFY(qobject_cast<QLabel*>(children.at(0)) != nullptr);
            QVERIFY(qobject_cast<QPushButton*>(children.at(children.size() - 1)) != nullptr);
        }
    }

    void connectionRow_data()
    {
        QTest::addColumn<int>("selected");
        QTest::addColumn<QString>("shown");
        QTest::newRow("first") << 1 << "Lab";
        // The name is stored as markup; the label uses plain text, so the tags appear as written.
        QTest::newRow("third") << 3 << "<b>Far</b>";
        QTest::newRow("none") << 0 << "No Select";
        // A selection of 0, or of 4, which is past the connections this test sets up, both fall
        // back to the No Select text.
        QTest::newRow("out of range") << 4 << "No Select";
    }

    void connectionRow()
    {
        QFETCH(int, selected);
        QFETCH(QString, shown);
        Status()->SetValue(STATUS_CONNECTION3_NAME, QStringLiteral("<b>Far</b>"), false);
        Status()->SetValue(STATUS_SELECT_CONNECT_NO, selected, false);
        m_Window->show();
        QCOMPARE(Label("lblConnection")->text(), shown);
        QCOMPARE(Label("lblConnection")->textFormat(), Qt::PlainText);
    }

    void navigation()
    {
        m_Window->show();
        QSignalSpy forms(m_Menu, &SettingMenu::changedFormEvent);
        // A release on the row, away from its arrow button.
        auto* row = m_Menu->findChild<CMWidget*>("ConnectSettingWidget");
        // The press and release at (3, 3) land on the row itself; the spy then expects the row's
        // signal first (5) and the folder button's second (4).
        UiTest::SendMouse(row, QEvent::MouseButtonPress, QPoint(3, 3));
        UiTest::SendMouse(row, QEvent::MouseButtonRelease, QPoint(3, 3));
        Button("btnViewFolderSetting")->click();
        QCOMPARE(forms.count(), 2);
        QCOMPARE(forms.at(0).at(0).toInt(), 5);
        QCOMPARE(forms.at(1).at(0).toInt(), 4);
    }

    void notLoggedInShowsViewerVersionOnly()
    {
        m_Window->show();
        QCOMPARE(Shown(), (QStringList{"lblKXM9ViewerVer1", "lblKXM9ViewerVerValue"}));
        QCOMPARE(Label("lblKXM9ViewerVerValue")->text(), QStringLiteral("1.0.2.0"));
        QCOMPARE(Label("lblCameraName")->text(), QStringLiteral("No camera"));
        QCOMPARE(Label("lblCameraVer")->text(), QStringLiteral("-.-.-.-"));
        QVERIFY(m_Menu->InfoTimer()->isActive());
        QCOMPARE(m_Menu->InfoTimer()->interval(), SettingMenu::INFO_POLL_FIRST_MSEC);
        // Without a log-in, a tick keeps the first, faster interval; hiding the window then stops
        // the poll.
        m_Menu->OnTimeout();
        QCOMPARE(m_Menu->InfoTimer()->interval(), SettingMenu::INFO_POLL_FIRST_MSEC);
        m_Window->hide();
        QVERIFY(!m_Menu->InfoTimer()->isActive());
    }

    void versionsFromTheUnit()
    {
        auto unit = StartUnit("127.0.0.75", "operator", "pw");
        QVERIFY(unit);
        unit->Config().strUnitVersion = QStringLiteral("2.3.4");
        unit->Config().strCameraName = QStringLiteral("CAM-7");
        unit->Config().strCameraVersion = QStringLiteral("9.8.7");
        QVERIFY(LogIn(*m_Connection, "127.0.0.75", "operator", "pw"));
        // Clearing the unit's record drops the log-in traffic, so only the poll's requests are
        // counted below.
        unit->ClearRecord();
        m_Window->show();
        QCOMPARE(m_Menu->InfoTimer()->interval(), SettingMenu::INFO_POLL_FIRST_MSEC);
        QTRY_COMPARE_WITH_TIMEOUT(Label("lblCameraVer")->text(), QString("9.8.7"), KX_AWAIT_MSEC);
        QCOMPARE(Label("lblKXM9VerValue")->text(), QStringLiteral("2.3.4"));
        QCOMPARE(Label("lblCameraName")->text(), QStringLiteral("CAM-7"));
        QCOMPARE(Shown(), (QStringList{"lblKXM9ViewerVer1", "lblKXM9ViewerVerValue", "lblKXM9Ver1", "lblKXM9VerValue",
                                       "lblCameraName", "lblCamera2", "lblCameraVer"}));
        // Each tick of the poll asks for the unit's version and the camera,
        // together and in this order, and for the camera's version once the
        // camera answered. How many ticks ran by now depends on the machine.
        QStringList requests;
        for (const QVariantMap& map : unit->ReceivedOfKind("InformationReq")) {
            requests << map.value("Request").toString();
        }
        const QByteArray asked = requests.join(QLatin1Char(' ')).toUtf8();
        QVERIFY2(requests.mid(0, 2) == (QStringList{"KXM9Ver", "Camera"}), asked.constData());
        // The walk checks the order as it goes: each Camera follows a KXM9Ver, and at most one
        // KXM9Ver is waiting for its Camera. For example, KXM9Ver Camera CameraVer KXM9Ver passes,
        // ending with 2, 1 and 1.
        int unitVersions = 0;
        int cameras = 0;
        int cameraVersions = 0;
        for (const QString& request : qAsConst(requests)) {
            if (request == QLatin1String("KXM9Ver")) {
                ++unitVersions;
            } else if (request == QLatin1String("Camera")) {
                ++cameras;
            } else if (request == QLatin1String("CameraVer")) {
                ++cameraVersions;
            } else {
                QFAIL(asked.constData());
            }
            QVERIFY2(cameras <= unitVersions && unitVersions <= cameras + 1, asked.constData());
            QVERIFY2(cameraVersions <= cameras, asked.constData());
        }
        QVERIFY2(cameraVersions >= 1, asked.constData());
        // Logged in, the poll slows down after its first tick.
        QTRY_COMPARE_WITH_TIMEOUT(m_Menu->InfoTimer()->interval(), SettingMenu::INFO_POLL_MSEC, KX_AWAIT_MSEC);

        // A camera that goes away: its row hides and its placeholders return.
        m_Menu->OnRecvInformation("Camera", QString());
        QCOMPARE(Label("lblCameraName")->text(), QStringLiteral("No camera"));
        QCOMPARE(Label("lblCameraVer")->text(), QStringLiteral("-.-.-.-"));
        QVERIFY(Label("lblCameraName")->isHidden());
        QVERIFY(Label("lblCameraVer")->isHidden());
    }

    void unitTextsAreCutAndPlain()
    {
        m_Window->show();
        // The value starts with markup, a newline and a control character, followed by 500
        // letters. The checks below expect plain text, a length of exactly MAX_INFO_LENGTH, and
        // the newline and the control character each turned into a space.
        const QString hostile = QStringLiteral("<img src=x>\n\x01") + QString(500, QLatin1Char('v'));
        m_Menu->OnRecvInformation("KXM9Ver", hostile);
        m_Menu->OnRecvInformation("CameraVer", hostile);
        for (const char* name : {"lblKXM9VerValue", "lblCameraVer"}) {
            QLabel* label = Label(name);
            QCOMPARE(label->textFormat(), Qt::PlainText);
            QCOMPARE(label->text().size(), SettingMenu::MAX_INFO_LENGTH);
            QVERIFY(label->text().startsWith(QStringLiteral("<img src=x>  ")));
        }
        // Answers while hidden change nothing.
        m_Window->hide();
        m_Menu->OnRecvInformation("KXM9Ver", "1.1");
        QVERIFY(Label("lblKXM9VerValue")->text() != QStringLiteral("1.1"));
    }
};

KX_TEST_MAIN(TestSettingMenu)
#include "tst_SettingMenu.moc"
