/*
 * Checks how the main window picks its first screen, switches screens, drives the tab bar, asks
 * before exiting, minimises, and starts or stops connection attempts as the screen and the
 * application state change. Each test builds a window through MakeWindow, which first writes the
 * selected connection and its address into the shared CMStatusManager singleton, then constructs
 * the window and calls Initialize. Status values outlive a test, so each test sets what it relies
 * on, and cleanup destroys the window after each test function and each data row. Screens are
 * identified through accessor methods or class names, tab indicators through frame style sheets,
 * and buttons through their checked state. Log checks flush the log, note the file size as an
 * offset, and read only the lines written after it.
 */
#include "core/CMLogDigest.h"
#include "core/CMStatusKeyDef.h"
#include "core/CMStatusManager.h"
#include "device/CMTcpConnectionApl.h"
#include "resources/KxResources.h"
#include "screens/bluetooth/CMBluetoothMainWidget.h"
#include "screens/browser/ImageViewWidget.h"
#include "screens/browser/ThumbViewWidget.h"
#include "screens/live/CMMainWidget.h"
#include "screens/settings/ConnectSetting.h"
#include "screens/settings/SettingMenu.h"
#include "screens/settings/ViewFolderSetting.h"
#include "testsupport/KxAwait.h"
#include "testsupport/KxLogSince.h"
#include "testsupport/KxTimesLogged.h"
#include "testsupport/KxTestMain.h"
#include "app/CMMainFormWidget.h"
#include "ui/CMScale.h"

#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QTcpServer>

#include <memory>

// Qt Test case for CMMainFormWidget; each private slot is a test function, and each _data slot
// supplies the rows its test runs once per row.
class TestCMMainFormWidget : public QObject
{
    Q_OBJECT

private:
    // Owns the window under test. MakeWindow replaces any earlier window, and cleanup resets it,
    // so no window carries over between rows.
    std::unique_ptr<CMMainFormWidget> m_Window;

    // Shortcut to the process-wide status singleton. Values written here stay for later tests
    // unless they are written again.
    static CMStatusManager* Status() { return CMStatusManager::GetInstance(); }

    // A window built the way start-up builds it, with a selected connection
    // whose address is given (empty: none).
    CMMainFormWidget* MakeWindow(const QString& address, QSignalSpy** startSpy = nullptr)
    {
        // Connection number 2 is selected when an address is given, and 0 otherwise. The address
        // is always written to connection 2's key, so an empty address also clears one left over
        // from an earlier test.
        Status()->SetValue(STATUS_SELECT_CONNECT_NO, address.isEmpty() ? 0 : 2, false);
        Status()->SetValue(STATUS_CONNECTION2_IP_ADDRESS, address, false);
        // The spy is attached between construction and Initialize, so it also counts connection
        // starts that Initialize itself emits, such as the one firstScreen expects for a valid
        // address.
        m_Window.reset(new CMMainFormWidget(nullptr));
        if (startSpy != nullptr) {
            *startSpy = new QSignalSpy(m_Window.get(), &CMMainFormWidget::TCPConnectStartEvent);
        }
        // The size is fixed before Initialize, so every test lays out the same window.
        m_Window->resize(1280, 800);
        m_Window->Initialize();
        return m_Window.get();
    }

    // Looks up a frame by object name. The result is used directly by Lit, so only names that
    // exist in the window are passed.
    QFrame* Frame(const char* name) const { return m_Window->findChild<QFrame*>(QLatin1String(name)); }
    QPushButton* Button(const char* name) const { return m_Window->findChild<QPushButton*>(QLatin1String(name)); }
    // A frame counts as lit only when its style sheet contains this exact colour text. Any other
    // sheet, including an empty one, counts as unlit.
    bool Lit(const char* name) const { return Frame(name)->styleSheet().contains("rgba(208,224,110,255)"); }

    // Walks the six indicator frames in a fixed order. Tests compare the whole list, so a
    // one-element list means exactly that frame is lit and no other.
    QStringList LitIndicators() const
    {
        QStringList lit;
        for (const char* name :
             {"frameMain", "frameVemraStrage", "frameLocalStrage", "frameSetting", "frameMinimum", "frameExit"}) {
            if (Lit(name)) {
                lit << QLatin1String(name);
            }
        }
        return lit;
    }
    // Same fixed-order walk over the six tab buttons. Comparing against a one-element list checks
    // that exactly one button is checked.
    QStringList CheckedButtons() const
    {
        QStringList checked;
        for (const char* name : {"btnMain", "btnVemraStrage", "btnLocalStrage", "btnSetting", "btnMinimum", "btnExit"}) {
            if (Button(name)->isChecked()) {
                checked << QLatin1String(name);
            }
        }
        return checked;
    }

private slots:
    // Runs once before all tests: resources and DPI scaling are set up, and the status store is
    // initialised before any window reads it.
    void initTestCase()
    {
        KxInitResources();
        CMScale::GetInstance()->CalcDPI();
        Status()->InitData();
    }

    // Runs after every test function and every data row, so a window never outlives its row.
    void cleanup() { m_Window.reset(); }

    void firstScreen_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<int>("screen");
        QTest::addColumn<int>("starts");
        // "No unit address" lines written at the start.
        QTest::addColumn<int>("refusals");
        QTest::newRow("no address") << QString() << int(WIDGET_CONNECT_SETTING) << 0 << 0;
        QTest::newRow("unspecified address") << QString("0.0.0.0") << int(WIDGET_CONNECT_SETTING) << 0 << 1;
        QTest::newRow("not an address") << QString("10.0.0.256") << int(WIDGET_CONNECT_SETTING) << 0 << 1;
        QTest::newRow("octal form") << QString("10.9.0.010") << int(WIDGET_CONNECT_SETTING) << 0 << 1;
        QTest::newRow("address") << QString("127.0.0.61") << int(WIDGET_MAIN) << 1 << 0;
    }

    void firstScreen()
    {
        QFETCH(QString, address);
        QFETCH(int, screen);
        QFETCH(int, starts);
        QFETCH(int, refusals);
        // Flushing before the offset is taken puts lines from earlier tests before it, so they are
        // not counted here.
        FlushLog(LOG_READ_FLUSH_MSEC);
        const qint64 offset = QFile(LogFilePath()).size();
        QSignalSpy* spy = nullptr;
        MakeWindow(address, &spy);
        // MakeWindow allocated the spy on the heap; this takes ownership so it is freed when the
        // row ends.
        std::unique_ptr<QSignalSpy> owned(spy);
        // A second flush makes the lines written during construction and Initialize readable
        // before the log is searched.
        QVERIFY(FlushLog(LOG_READ_FLUSH_MSEC));
        const QString logged = QString::fromUtf8(KxLogSince(offset));
        // Both counts must equal the expected number. With refusals 1 this means one refusal line
        // carrying this address and no other refusal line. For the empty-address row, both counts
        // must be 0.
        QVERIFY2(logged.count(QStringLiteral("No unit address: ") + address) == refusals &&
                     logged.count(QStringLiteral("No unit address")) == refusals,
                 qPrintable(QStringLiteral("%1 \"No unit address\" lines, %2 expected").arg(
                     logged.count(QStringLiteral("No unit address"))).arg(refusals)));
        QCOMPARE(m_Window->CurrentWidgetID(), screen);
        QCOMPARE(spy->count(), starts);
        if (starts > 0) {
            // The one start emitted for a valid address carries 10 as its first argument.
            QCOMPARE(spy->first().at(0).toInt(), 10);
            QCOMPARE(m_Window->CurrentScreen(), static_cast<QWidget*>(m_Window->MainWidget()));
            QCOMPARE(LitIndicators(), QStringList{"frameMain"});
            QCOMPARE(CheckedButtons(), QStringList{"btnMain"});
        } else {
            QCOMPARE(m_Window->CurrentScreen(), static_cast<QWidget*>(m_Window->ConnectSettingWidget()));
            QCOMPARE(LitIndicators(), QStringList{"frameSetting"});
            QCOMPARE(CheckedButtons(), QStringList{"btnSetting"});
            // On the connection settings no retry is armed.
            QVERIFY(!m_Window->LiveSession()->RetryEnabled());
        }
        // The minimum size follows MinimumSizeFor applied to the primary screen's available area,
        // whichever first screen was chosen.
        QCOMPARE(m_Window->minimumSize(),
                 CMMainFormWidget::MinimumSizeFor(QGuiApplication::primaryScreen()->availableGeometry().size()));
    }

    // A refused address said at the start, then tries that go on after the
    // connection settings: said once more at most, not at every try.
    void refusedAddressSaidOnce()
    {
        FlushLog(LOG_READ_FLUSH_MSEC);
        const qint64 offset = QFile(LogFilePath()).size();
        CMLogDigest::SetSumMsec(100);
        // A three-part address, refused at start-up.
        MakeWindow(QStringLiteral("10.9.8"));
        CMMainWidget* screen = m_Window->MainWidget();
        // The third interval is the retry period and the fourth the camera check, in the order
        // used by the live-screen tests. At 20 ms per retry, the 20 tries awaited below take
        // roughly 400 ms or more.
        screen->SetTimerIntervals(CMMainWidget::CAPTURE_TIMEOUT_MSEC, CMMainWidget::LOGIN_TIMEOUT_MSEC, 20, 1500);
        // Each call flushes and then rereads everything written since the test began, so counts
        // only ever grow between calls.
        const auto logged = [offset] {
            FlushLog(LOG_READ_FLUSH_MSEC);
            return QString::fromUtf8(KxLogSince(offset));
        };
        QCOMPARE(logged().count(QStringLiteral("No unit address: 10.9.8")), 1);
        // Emitting the settings screen's own signal acts as leaving it for the main screen, which
        // starts the tries.
        emit m_Window->ConnectSettingWidget()->changedFormEvent(WIDGET_MAIN);
        // Each try says "ip error.", whole or in a sum of repeated lines.
        const auto tries = [&logged] { return KxTimesLogged(logged(), QStringLiteral("ip error.")); };
        QTRY_VERIFY_WITH_TIMEOUT(tries() >= 20, KX_AWAIT_MSEC);
        CMLogDigest::SetSumMsec(CMLogDigest::SUM_MSEC);
        // One refusal at start-up and at most one more after leaving the settings, however many
        // tries ran.
        const int refusals = logged().count(QStringLiteral("No unit address"));
        QVERIFY2(refusals >= 1 && refusals <= 2,
                 qPrintable(QStringLiteral("%1 \"No unit address\" lines for one address in %2 tries")
                                .arg(refusals)
                                .arg(tries())));
    }

    // Each side of the minimum is the smaller of the available side and 1028x768. A null or empty
    // size gives the full 1028x768. For example, 800x1200 gives 800x768 and 1600x700 gives
    // 1028x700.
    void minimumSizeFor_data()
    {
        QTest::addColumn<QSize>("available");
        QTest::addColumn<QSize>("minimum");
        QTest::newRow("no screen") << QSize() << QSize(1028, 768);
        QTest::newRow("empty screen") << QSize(0, 0) << QSize(1028, 768);
        QTest::newRow("small screen") << QSize(1024, 600) << QSize(1024, 600);
        QTest::newRow("design size") << QSize(1028, 768) << QSize(1028, 768);
        QTest::newRow("large screen") << QSize(1920, 1080) << QSize(1028, 768);
        QTest::newRow("narrow screen") << QSize(800, 1200) << QSize(800, 768);
        QTest::newRow("low screen") << QSize(1600, 700) << QSize(1028, 700);
    }

    void minimumSizeFor()
    {
        QFETCH(QSize, available);
        QFETCH(QSize, minimum);
        QCOMPARE(CMMainFormWidget::MinimumSizeFor(available), minimum);
    }

    // Maps each form id to the class of the screen it shows and the thumbnail id expected
    // afterwards. Only the unit storage row expects 7; every other row keeps the 1 written before
    // the change. WIDGET_MINIMUM and -3 have no screen of their own, so the main screen stays
    // while the current id still becomes the requested one.
    void changeFormShowsScreen_data()
    {
        QTest::addColumn<int>("id");
        QTest::addColumn<QString>("screen");
        QTest::addColumn<int>("thumbnailId");
        QTest::newRow("main") << int(WIDGET_MAIN) << "CMMainWidget" << 1;
        QTest::newRow("local") << int(WIDGET_THUMBNAIL_APL) << "ThumbViewWidget" << 1;
        QTest::newRow("unit") << int(WIDGET_THUMBNAIL_VEMRA) << "ThumbViewWidget" << 7;
        QTest::newRow("image") << int(WIDGET_IMAGE) << "ImageViewWidget" << 1;
        QTest::newRow("setting") << int(WIDGET_SETTING) << "SettingMenu" << 1;
        QTest::newRow("folder") << int(WIDGET_VIEW_FOLDER_SETTING) << "ViewFolderSetting" << 1;
        QTest::newRow("connect") << int(WIDGET_CONNECT_SETTING) << "ConnectSetting" << 1;
        QTest::newRow("bluetooth") << int(WIDGET_BLUETOOTH_SEND) << "CMBluetoothMainWidget" << 1;
        QTest::newRow("image to thumbnail") << int(WIDGET_IMAGE_TO_THUMBNAIL) << "ThumbViewWidget" << 1;
        QTest::newRow("minimum: no screen") << int(WIDGET_MINIMUM) << "CMMainWidget" << 1;
        QTest::newRow("negative: no screen") << -3 << "CMMainWidget" << 1;
    }

    void changeFormShowsScreen()
    {
        QFETCH(int, id);
        QFETCH(QString, screen);
        QFETCH(int, thumbnailId);
        MakeWindow("127.0.0.61");
        // Seeds the thumbnail id with 1 so that a change to 7 can be seen.
        Status()->SetValue(STATUS_SELECT_THUMBNAIL_WIDGET_ID, 1, false);
        // Created after MakeWindow, so the spy records only notifications caused by ChangeForm.
        QSignalSpy statusSpy(Status(), &CMStatusManager::ChangeStatusEvent);
        m_Window->ChangeForm(id);
        QCOMPARE(QString(m_Window->CurrentScreen()->metaObject()->className()), screen);
        QCOMPARE(m_Window->CurrentWidgetID(), id);
        QCOMPARE(Status()->GetValue(STATUS_SELECT_THUMBNAIL_WIDGET_ID).toInt(), thumbnailId);
        if (id == WIDGET_THUMBNAIL_VEMRA || id == WIDGET_THUMBNAIL_APL) {
            // Both storage screens share one thumbnail view, whose storage id is set to the form
            // id.
            QCOMPARE(m_Window->ThumbView()->CurrentStorageId(), id);
        }
        // The thumbnail id is written without notification.
        for (const QList<QVariant>& args : qAsConst(statusSpy)) {
            QVERIFY(args.at(0).toString() != STATUS_SELECT_THUMBNAIL_WIDGET_ID);
        }
    }

    void connectionSettingsEnterAndLeave()
    {
        MakeWindow("127.0.0.61");
        QSignalSpy disconnectSpy(m_Window.get(), &CMMainFormWidget::TCPDisconnectEvent);
        QSignalSpy startSpy(m_Window.get(), &CMMainFormWidget::TCPConnectStartEvent);
        QSignalSpy statusSpy(Status(), &CMStatusManager::ChangeStatusEvent);

        for (int i = 0; i < 2; ++i) {
            // Cleared on each pass, so indices 0 and 1 belong to this pass's ChangeForm.
            statusSpy.clear();
            m_Window->ChangeForm(WIDGET_CONNECT_SETTING);
            // Groups 1 and 2 are released first, before the live view hears of
            // the disconnection (which may release more of its own).
            QVERIFY(statusSpy.count() >= 2);
            for (int j = 0; j < 2; ++j) {
                QCOMPARE(statusSpy.at(j).at(0).toString(), STATUS_EVENT_ERROR_GROUP_RELEASE_EVENT);
                QCOMPARE(statusSpy.at(j).at(1).toInt(), j + 1);
            }
        }
        // One disconnect per entry, including the second entry made while the settings were
        // already shown.
        QCOMPARE(disconnectSpy.count(), 2);
        QCOMPARE(startSpy.count(), 0);
        QVERIFY(!m_Window->LiveSession()->RetryEnabled());
        QVERIFY(!m_Window->LiveSession()->AuthError());
        // Leaving to any screen, the settings menu included, starts one attempt.
        emit m_Window->ConnectSettingWidget()->changedFormEvent(WIDGET_SETTING);
        QCOMPARE(startSpy.count(), 1);
        QCOMPARE(startSpy.first().at(0).toInt(), 10);
        QCOMPARE(m_Window->CurrentScreen(), static_cast<QWidget*>(m_Window->SettingMenuWidget()));
        // A later change from the settings menu to the main screen starts no second attempt.
        m_Window->ChangeForm(WIDGET_MAIN);
        QCOMPARE(startSpy.count(), 1);
    }

    void tabPresses_data()
    {
        // Presses in order; then the expected screen, lit indicators and checked button.
        QTest::addColumn<QStringList>("presses");
        QTest::addColumn<int>("widgetId");
        QTest::addColumn<QString>("lit");
        QTest::addColumn<QString>("checked");
        QTest::newRow("main again") << QStringList{"btnMain"} << int(WIDGET_MAIN) << "frameMain" << "btnMain";
        QTest::newRow("local") << QStringList{"btnLocalStrage"} << int(WIDGET_THUMBNAIL_APL) << "frameLocalStrage"
                               << "btnLocalStrage";
        QTest::newRow("unit") << QStringList{"btnVemraStrage"} << int(WIDGET_THUMBNAIL_VEMRA) << "frameVemraStrage"
                              << "btnVemraStrage";
        QTest::newRow("settings") << QStringList{"btnSetting"} << int(WIDGET_SETTING) << "frameSetting"
                                  << "btnSetting";
        QTest::newRow("settings twice") << QStringList{"btnSetting", "btnSetting"} << int(WIDGET_SETTING)
                                        << "frameSetting" << "btnSetting";
        QTest::newRow("unit then main") << QStringList{"btnVemraStrage", "btnMain"} << int(WIDGET_MAIN) << "frameMain"
                                        << "btnMain";
        // The minimise button neither changes the screen nor moves the selection from the main
        // tab.
        QTest::newRow("minimise changes nothing") << QStringList{"btnMinimum"} << int(WIDGET_MAIN) << "frameMain"
                                                  << "btnMain";
    }

    void tabPresses()
    {
        QFETCH(QStringList, presses);
        QFETCH(int, widgetId);
        QFETCH(QString, lit);
        QFETCH(QString, checked);
        MakeWindow("127.0.0.61");
        for (const QString& name : presses) {
            // qPrintable yields a temporary pointer that Button uses within the same expression.
            Button(qPrintable(name))->click();
        }
        QCOMPARE(m_Window->CurrentWidgetID(), widgetId);
        QCOMPARE(LitIndicators(), QStringList{lit});
        QCOMPARE(CheckedButtons(), QStringList{checked});
    }

    void storageTabFromSingleImage()
    {
        MakeWindow("127.0.0.61");
        Button("btnVemraStrage")->click();
        // A single image opened from the unit storage list.
        m_Window->ChangeForm(WIDGET_IMAGE);
        // Same storage: back to the list, no new file list.
        Button("btnVemraStrage")->click();
        // Pressing the tab of the storage the image came from returns to its list through
        // WIDGET_IMAGE_TO_THUMBNAIL and keeps thumbnail id 7.
        QCOMPARE(m_Window->CurrentWidgetID(), int(WIDGET_IMAGE_TO_THUMBNAIL));
        QCOMPARE(LitIndicators(), QStringList{"frameVemraStrage"});
        QCOMPARE(CheckedButtons(), QStringList{"btnVemraStrage"});
        QCOMPARE(Status()->GetValue(STATUS_SELECT_THUMBNAIL_WIDGET_ID).toInt(), 7);
        // The other storage from the single image: a fresh list of it.
        m_Window->ChangeForm(WIDGET_IMAGE);
        Button("btnLocalStrage")->click();
        // The other storage gives its own fresh list and sets the thumbnail id to 1.
        QCOMPARE(m_Window->CurrentWidgetID(), int(WIDGET_THUMBNAIL_APL));
        QCOMPARE(Status()->GetValue(STATUS_SELECT_THUMBNAIL_WIDGET_ID).toInt(), 1);
        QCOMPARE(CheckedButtons(), QStringList{"btnLocalStrage"});
    }

    void storageTabLeavesConnectionSettingsShown()
    {
        MakeWindow("127.0.0.61");
        Button("btnVemraStrage")->click();
        // The connection settings are reached from the thumbnail view through its own signal.
        emit m_Window->ThumbView()->changedFormEvent(WIDGET_CONNECT_SETTING);
        Button("btnVemraStrage")->click();
        // A storage tab press while the connection settings are shown leaves the settings on
        // screen.
        QCOMPARE(m_Window->CurrentWidgetID(), int(WIDGET_CONNECT_SETTING));
    }

    // SelectTab alone shows that the indicators and the checked button move separately.
    // WIDGET_IMAGE_TO_THUMBNAIL lights no frame but keeps the storage button checked.
    // WIDGET_CONNECT_SETTING lights the settings frame without checking its button. WIDGET_EXIT
    // lights the exit frame, unchecks every button and becomes the selected tab id.
    void selectTabEdgeCases()
    {
        MakeWindow("127.0.0.61");
        Button("btnVemraStrage")->click();
        m_Window->SelectTab(WIDGET_IMAGE_TO_THUMBNAIL);
        QVERIFY(LitIndicators().isEmpty());
        QCOMPARE(CheckedButtons(), QStringList{"btnVemraStrage"});
        m_Window->SelectTab(WIDGET_CONNECT_SETTING);
        QCOMPARE(LitIndicators(), QStringList{"frameSetting"});
        QCOMPARE(CheckedButtons(), QStringList{"btnVemraStrage"});
        m_Window->SelectTab(WIDGET_EXIT);
        QCOMPARE(LitIndicators(), QStringList{"frameExit"});
        QVERIFY(CheckedButtons().isEmpty());
        QCOMPARE(m_Window->SelectedTabID(), int(WIDGET_EXIT));
    }

    void exitQuestion()
    {
        MakeWindow("127.0.0.61");
        // The window must be shown first: the final check that OK hides it depends on it having
        // been visible.
        m_Window->show();
        Button("btnLocalStrage")->click();
        Button("btnExit")->click();
        CMMessageDialog* dialog = m_Window->ExitDialog();
        QVERIFY(dialog != nullptr);
        QVERIFY(dialog->isVisible());
        QCOMPARE(dialog->findChild<QLabel*>("m_lblTitle")->text(), QStringLiteral("Exit"));
        QCOMPARE(dialog->findChild<QLabel*>("m_lblMessage")->text(),
                 QStringLiteral("Do you want to exit the application ?"));
        // OK and Cancel, nothing else.
        QStringList shown;
        // Only visible buttons are collected, so any hidden buttons the dialog holds are left out.
        for (QPushButton* button : dialog->findChildren<QPushButton*>()) {
            if (button->isVisible()) {
                shown << button->objectName();
            }
        }
        // Sorting makes the comparison independent of the order findChildren returns.
        shown.sort();
        QCOMPARE(shown, (QStringList{"m_btnCancel", "m_btnOK"}));
        QSignalSpy answers(dialog, &CMMessageDialog::OnButtonClickedEvent);
        dialog->findChild<QPushButton*>("m_btnCancel")->click();
        QCOMPARE(answers.count(), 1);
        // A Cancel click reports 0 as its first argument and the cancel type as its second.
        QCOMPARE(answers.first().at(0).toInt(), 0);
        QCOMPARE(answers.first().at(1).value<CMMessageDialog::EN_BUTTON_TYPE>(), CMMessageDialog::EN_BUTTON_CANCEL);
        QVERIFY(m_Window->isVisible());
        // Once cancelled, the indicator is back on the tab that was selected before Exit.
        QCOMPARE(LitIndicators(), QStringList{"frameLocalStrage"});
        Button("btnExit")->click();
        dialog = m_Window->ExitDialog();
        // While the question is open, the exit frame is lit but the checked button stays on local
        // storage.
        QCOMPARE(LitIndicators(), QStringList{"frameExit"});
        QCOMPARE(LitIndicators(), QStringList{"frameExit"});
        QCOMPARE(CheckedButtons(), QStringList{"btnLocalStrage"});

        // Cancel: nothing closes, the indicator returns to the selected tab.
        dialog->OnBtnclicked(CMMessageDialog::EN_BUTTON_CANCEL);
        QVERIFY(m_Window->isVisible());
        QCOMPARE(LitIndicators(), QStringList{"frameLocalStrage"});

        // A second question replaces the first dialog.
        Button("btnExit")->click();
        QVERIFY(m_Window->ExitDialog() != nullptr);
        QSignalSpy closed(m_Window.get(), &QObject::destroyed);
        // Answering OK hides the window.
        m_Window->ExitDialog()->OnBtnclicked(CMMessageDialog::EN_BUTTON_OK);
        QVERIFY(!m_Window->isVisible());
    }

    // Minimise keeps full screen with the minimised state, so that a restore
    // by the window manager brings the window back full screen; the screen
    // and the tab stay.
    void minimise()
    {
        MakeWindow("127.0.0.61");
        // Full screen first, so the state after minimising can be checked to keep it.
        m_Window->showFullScreen();
        QVERIFY(m_Window->windowState() & Qt::WindowFullScreen);
        Button("btnLocalStrage")->click();
        QWidget* screen = m_Window->CurrentScreen();
        Button("btnMinimum")->click();
        // Both flags are expected together; a state with only Minimized fails this comparison.
        QCOMPARE(m_Window->windowState(), Qt::WindowStates(Qt::WindowMinimized | Qt::WindowFullScreen));
        QCOMPARE(m_Window->CurrentScreen(), screen);
        QCOMPARE(m_Window->SelectedTabID(), int(WIDGET_THUMBNAIL_APL));
        QCOMPARE(CheckedButtons(), QStringList{"btnLocalStrage"});
    }

    // Suspension closes a control connection that is up.
    void suspendedDisconnects()
    {
        // A bare listener on the unit port is enough for the control connection to come up; no
        // protocol answers are needed.
        QTcpServer unit;
        QVERIFY(unit.listen(QHostAddress(QStringLiteral("127.0.0.152")), CMMainWidget::TCP_PORT));
        // A password the user gave (the secret store of the test has none).
        Status()->SetValue(STATUS_CONNECTION2_PASSWORD, QStringLiteral("pw"), false);
        MakeWindow("127.0.0.152");
        // The connection is opened from the window's own first attempt.
        QTRY_VERIFY_WITH_TIMEOUT(m_Window->GetTcpConnection()->IsConnected(), KX_AWAIT_MSEC);
        // The server accepts in the event loop, which the wait above may
        // already have run.
        QTRY_VERIFY_WITH_TIMEOUT(unit.hasPendingConnections(), KX_AWAIT_MSEC);
        // Suspension alone closes the connection; the check right after needs no waiting.
        m_Window->OnApplicationStateChanged(Qt::ApplicationSuspended);
        QVERIFY(!m_Window->GetTcpConnection()->IsConnected());
    }

    void applicationState()
    {
        MakeWindow("127.0.0.61");
        QSignalSpy startSpy(m_Window.get(), &CMMainFormWidget::TCPConnectStartEvent);
        // Inactive and Hidden start no attempt.
        m_Window->OnApplicationStateChanged(Qt::ApplicationInactive);
        m_Window->OnApplicationStateChanged(Qt::ApplicationHidden);
        QCOMPARE(startSpy.count(), 0);
        // Returning to Active starts one attempt carrying 10.
        m_Window->OnApplicationStateChanged(Qt::ApplicationActive);
        QCOMPARE(startSpy.count(), 1);
        QCOMPARE(startSpy.first().at(0).toInt(), 10);
        // While the connection settings are shown, becoming active again starts nothing.
        m_Window->ChangeForm(WIDGET_CONNECT_SETTING);
        m_Window->OnApplicationStateChanged(Qt::ApplicationActive);
        QCOMPARE(startSpy.count(), 1);
        // Suspension disconnects without touching the retry flag (tries on,
        // the first a minute away).
        m_Window->LiveSession()->OnConnectStart(60000);
        m_Window->OnApplicationStateChanged(Qt::ApplicationSuspended);
        QVERIFY(m_Window->LiveSession()->RetryEnabled());
        QVERIFY(!m_Window->GetTcpConnection()->IsConnected());
    }

    void liveSpeedReconnects()
    {
        MakeWindow("127.0.0.61");
        QSignalSpy reconnectSpy(m_Window.get(), &CMMainFormWidget::TCPReConnectEvent);
        // The low-speed button sets the live speed flag and asks for one reconnect, so the unit
        // hears the new speed.
        m_Window->SettingMenuWidget()->on_btnLow_clicked();
        QCOMPARE(reconnectSpy.count(), 1);
        QCOMPARE(Status()->GetValue(STATUS_LIVE_SPEED).toBool(), true);
        // The high-speed button clears the flag again.
        m_Window->SettingMenuWidget()->on_btnHigh_clicked();
        QCOMPARE(Status()->GetValue(STATUS_LIVE_SPEED).toBool(), false);
    }
};

KX_TEST_MAIN(TestCMMainFormWidget)
#include "tst_CMMainFormWidget.moc"
