/*
 * Tests the Bluetooth sending screen through its private members, as a friend class. It covers the
 * eight placeholder rows and their layout, the fixed look, the update button's alternating row
 * sets, single selection, the back button's form change, and the discovery slots, which are
 * invoked through the meta-object and checked through the log. Each test builds a screen with Make
 * and keeps it in a unique_ptr that cleanup resets. init clears the static update toggle so the
 * alternation order does not carry over from one test to the next.
 */
#include "core/CMCommonDef.h"
#include "core/CMStatusManager.h"
#include "resources/KxResources.h"
#include "screens/bluetooth/CMBluetoothItemWidget.h"
#include "screens/bluetooth/CMBluetoothMainWidget.h"
#include "screens/bluetooth/CMBluetoothQScrollArea.h"
#include "screens/bluetooth/CMDataTransferBluetooth.h"
#include "testsupport/KxAwait.h"
#include "testsupport/KxTestMain.h"
#include "ui/tests/UiTestSupport.h"

#include "ui_CMBluetoothMainWidget.h"

#include <QBluetoothAddress>
#include <QBluetoothDeviceInfo>
#include <QBluetoothLocalDevice>
#include <QBluetoothServiceDiscoveryAgent>
#include <QBluetoothServiceInfo>
#include <QGraphicsDropShadowEffect>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpacerItem>
#include <QVBoxLayout>

#include <limits>
#include <memory>
#include <type_traits>

using namespace UiTest;

// The Bluetooth transfer job keeps the answer handler of its base abstract.
static_assert(std::is_base_of<CMDataTransferBase, CMDataTransferBluetooth>::value, "a transfer job");
static_assert(std::is_abstract<CMDataTransferBluetooth>::value, "no job of it can be made");

class TestCMBluetoothMainWidget : public QObject
{
    Q_OBJECT

private:
    // Held in a unique_ptr so the screen is deleted even when a failed check leaves the test
    // early.
    std::unique_ptr<CMBluetoothMainWidget> m_Screen;

    CMBluetoothMainWidget* Make()
    {
        // reset deletes any earlier screen before the new one is kept.
        m_Screen.reset(new CMBluetoothMainWidget(nullptr));
        m_Screen->resize(1024, 700);
        m_Screen->show();
        // A window that never shows only logs a warning here. The checks that follow then report
        // the failure.
        if (!QTest::qWaitForWindowExposed(m_Screen.get())) {
            qWarning("Screen not exposed");
        }
        return m_Screen.get();
    }

    static QStringList Names(const CMBluetoothMainWidget* screen)
    {
        QStringList names;
        for (const CMBluetoothItemWidget* row : screen->m_ItemList) {
            names << row->m_strName;
        }
        return names;
    }

    static QList<int> Selected(const CMBluetoothMainWidget* screen)
    {
        QList<int> rows;
        for (int i = 0; i < screen->m_ItemList.size(); ++i) {
            if (screen->m_ItemList.at(i)->IsSelected()) {
                rows << i;
            }
        }
        return rows;
    }

    static QStringList Range(int first, int last)
    {
        QStringList names;
        for (int i = first; i <= last; ++i) {
            // Three digits, zero-padded, so 1 gives "DEVICE NAME 001". The long set's last name is
            // not of this form, so updateAlternates appends it by hand.
            names << QStringLiteral("DEVICE NAME %1").arg(i, 3, 10, QLatin1Char('0'));
        }
        return names;
    }

    // A click in the middle: the buttons' style-sheet margins do not take clicks.
    static void Tap(QWidget* w) { QTest::mouseClick(w, Qt::LeftButton, Qt::NoModifier, w->rect().center()); }

    static QColor WindowText(const QWidget* w) { return w->palette().color(QPalette::WindowText); }
    static QColor Window(const QWidget* w) { return w->palette().color(QPalette::Window); }

private slots:
    void initTestCase()
    {
        KxInitResources();
        ApplyDesignScreen();
        // The update toggle starts clear with the program.
        QCOMPARE(CMBluetoothMainWidget::s_iUpdateToggle, 0);
    }

    // The toggle is static, so it would otherwise keep its value from the previous test.
    void init() { CMBluetoothMainWidget::s_iUpdateToggle = 0; }
    void cleanup() { m_Screen.reset(); }

    void constructedWithPlaceholders()
    {
        CMBluetoothMainWidget* screen = Make();
        // A fresh screen shows names 001 to 008 with empty addresses, indices 0 to 7, and nothing
        // selected.
        QCOMPARE(Names(screen), Range(1, 8));
        QCOMPARE(Selected(screen), QList<int>());
        for (int i = 0; i < screen->m_ItemList.size(); ++i) {
            const CMBluetoothItemWidget* row = screen->m_ItemList.at(i);
            QCOMPARE(row->m_iIndex, i);
            QVERIFY(row->m_strAddress.isEmpty());
            QCOMPARE(row->parentWidget(), screen->ui->scrollAreaWidgetContents);
        }
        // No service has been found, so the stored service info is the default, invalid one.
        QVERIFY(!screen->GetServiceInfo().isValid());
        QVERIFY(screen->m_ServiceMap.isEmpty());
    }

    void rowLayout()
    {
        CMBluetoothMainWidget* screen = Make();
        QVBoxLayout* layout = screen->m_pVLscroll;
        QVERIFY(layout != nullptr);
        QCOMPARE(layout->objectName(), QStringLiteral("m_pVLscroll"));
        QCOMPARE(screen->ui->scrollAreaWidgetContents->layout(), static_cast<QLayout*>(layout));
        QCOMPARE(layout->spacing(), 0);
        QCOMPARE(layout->contentsMargins(), QMargins());
        // Top spacer, eight rows, bottom spacer.
        QCOMPARE(layout->count(), 10);
        QSpacerItem* top = layout->itemAt(0)->spacerItem();
        QVERIFY(top != nullptr);
        // The top spacer is 10 dp in both directions and fixed in height.
        QCOMPARE(top->sizeHint(), QSize(CMScale::DpToPxX(10), CMScale::DpToPxY(10)));
        QCOMPARE(top->sizePolicy().verticalPolicy(), QSizePolicy::Fixed);
        QCOMPARE(layout->itemAt(9)->spacerItem(), screen->m_pBottomSpacer);
        // The expanding bottom spacer keeps the rows pushed to the top of the list.
        QCOMPARE(screen->m_pBottomSpacer->sizeHint(), QSize(20, 20));
        QCOMPARE(screen->m_pBottomSpacer->sizePolicy().verticalPolicy(), QSizePolicy::Expanding);
        for (int i = 1; i <= 8; ++i) {
            // itemAt(i) holds row i - 1 because the top spacer takes position 0.
            QCOMPARE(layout->itemAt(i)->widget(), static_cast<QWidget*>(screen->m_ItemList.at(i - 1)));
            QCOMPARE(layout->itemAt(i)->alignment(), Qt::AlignTop);
        }
    }

    void look()
    {
        CMBluetoothMainWidget* screen = Make();
        Ui::CMBluetoothMainWidget* ui = screen->ui;
        QCOMPARE(ui->lblScreenTitle->text(), QStringLiteral("Bluetooth Transfer"));
        QCOMPARE(ui->lblMsg1->text(), QStringLiteral("Please select the Bluetooth equipment."));
        QCOMPARE(ui->lblMsg2->text(), QStringLiteral("Do you want to start a transfer"));
        // The file count is a fixed text.
        QCOMPARE(ui->lblFileCount->text(), QStringLiteral("6Files"));
        QVERIFY(qobject_cast<CMBluetoothQScrollArea*>(ui->scrollAreaBluetooth) != nullptr);
        QCOMPARE(ui->scrollAreaBluetooth->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
        QVERIFY(ui->scrollAreaBluetooth->widgetResizable());

        // All four buttons show an icon with no text, are flat and are enabled.
        for (QPushButton* button : {ui->btnBack, ui->btnUpdate, ui->btnOK, ui->btnCancel}) {
            QVERIFY2(button->text().isEmpty(), qPrintable(button->objectName()));
            QVERIFY2(!button->icon().isNull(), qPrintable(button->objectName()));
            QVERIFY(button->isFlat());
            QVERIFY(button->isEnabled());
        }
        QCOMPARE(ui->btnBack->minimumSize(), QSize(60, 48));
        QCOMPARE(ui->btnBack->iconSize(), QSize(48, 48));
        QCOMPARE(ui->btnUpdate->minimumSize(), QSize(68, 48));
        QCOMPARE(ui->btnUpdate->iconSize(), QSize(68, 36));
        QCOMPARE(ui->btnOK->maximumSize(), QSize(68, 60));
        QCOMPARE(ui->btnCancel->maximumSize(), QSize(68, 60));
        QCOMPARE(ui->btnOK->iconSize(), QSize(68, 36));

        QCOMPARE(ui->wgtTitle->maximumHeight(), 120);
        QCOMPARE(ui->wgtList->maximumHeight(), 352);
        QCOMPARE(ui->wgtUpdate->maximumHeight(), 48);

        for (QLabel* label : {ui->lblScreenTitle, ui->lblMsg1, ui->lblMsg2, ui->lblFileCount}) {
            QCOMPARE(WindowText(label), QColor(244, 244, 244));
            QCOMPARE(label->styleSheet(), QStringLiteral("background-color: Transparent;"));
            QVERIFY(!label->font().bold());
        }
        QCOMPARE(ui->lblMsg1->font().pointSizeF(), CMScale::PtToFontSize(20));
        QCOMPARE(ui->lblFileCount->font().pointSizeF(), CMScale::PtToFontSize(24));

        QCOMPARE(Window(screen), QColor(50, 50, 50));
        QCOMPARE(Window(ui->wgtTitle), QColor(30, 30, 30));
        QCOMPARE(Window(ui->wgtTitleSub), QColor(30, 30, 30));
        QCOMPARE(Window(ui->wgtList), QColor(60, 60, 60));
        QCOMPARE(Window(ui->wgtUpdate), QColor(60, 60, 60));
        QCOMPARE(Window(ui->wgtBottom), QColor(50, 50, 50));
        QVERIFY(ui->wgtTitle->autoFillBackground());

        for (QWidget* w : {ui->wgtTitle, ui->wgtUpdate}) {
            auto* shadow = qobject_cast<QGraphicsDropShadowEffect*>(w->graphicsEffect());
            QVERIFY(shadow != nullptr);
            // Both panels have the same shadow: a black colour with alpha 61, blur 4 and offset 4
            // down.
            QCOMPARE(shadow->color(), QColor(0, 0, 0, 61));
            QCOMPARE(shadow->blurRadius(), 4.0);
            QCOMPARE(shadow->offset(), QPointF(0, 4));
        }
        // Each panel has its own effect object, because a widget takes ownership of the effect set
        // on it.
        QVERIFY(ui->wgtTitle->graphicsEffect() != ui->wgtUpdate->graphicsEffect());

        QCOMPARE(ui->hsTitleLeft->sizeHint().width(), 16);
        QCOMPARE(ui->hsTitleRight->sizeHint().width(), 76);
        QCOMPARE(ui->vsTitleMiddle->sizeHint().height(), 36);
        QCOMPARE(ui->vsBottomButtons->sizeHint().height(), 38);
        QCOMPARE(ui->hsOKCancelMiddle->sizeHint().width(), 24);
    }

    // Row sets of the update button, in the order of the presses.
    void updateAlternates()
    {
        CMBluetoothMainWidget* screen = Make();
        const QStringList shortSet = Range(21, 24);
        const QStringList longSet = Range(11, 19) << QStringLiteral("DEVICE NAME 0110");

        // With the toggle cleared, the first press shows the four-row set.
        Tap(screen->ui->btnUpdate);
        QCOMPARE(Names(screen), shortSet);
        Tap(screen->ui->btnUpdate);
        QCOMPARE(Names(screen), longSet);
        // The top spacer, ten rows and the bottom spacer make 12 items, and the bottom spacer
        // stays last.
        QCOMPARE(screen->m_pVLscroll->count(), 12);
        QCOMPARE(screen->m_pVLscroll->itemAt(11)->spacerItem(), screen->m_pBottomSpacer);
        Tap(screen->ui->btnUpdate);
        QCOMPARE(Names(screen), shortSet);

        // The toggle is shared: a second screen continues the alternation.
        CMBluetoothMainWidget second(nullptr);
        second.resize(1024, 700);
        second.show();
        QVERIFY(QTest::qWaitForWindowExposed(&second));
        // A new screen still starts with the eight placeholders. Only update presses follow the
        // toggle.
        QCOMPARE(Names(&second), Range(1, 8));
        Tap(second.ui->btnUpdate);
        // The third press on the first screen left the toggle on the long set, so the second
        // screen's first press shows it.
        QCOMPARE(Names(&second), longSet);
        Tap(screen->ui->btnUpdate);
        QCOMPARE(Names(screen), shortSet);

        // The old rows are gone, the new ones numbered from 0.
        QCOMPARE(screen->ui->scrollAreaWidgetContents->findChildren<CMBluetoothItemWidget*>().size(), 4);
        for (int i = 0; i < screen->m_ItemList.size(); ++i) {
            QCOMPARE(screen->m_ItemList.at(i)->m_iIndex, i);
        }
        // The update button stays enabled after swapping the rows.
        QVERIFY(screen->ui->btnUpdate->isEnabled());
    }

    void tapSelectsOneRow()
    {
        CMBluetoothMainWidget* screen = Make();

        // A press on a row is enough to select it, and any earlier selection is dropped.
        QTest::mousePress(screen->m_ItemList.at(2), Qt::LeftButton);
        QCOMPARE(Selected(screen), QList<int>{2});
        QTest::mousePress(screen->m_ItemList.at(5), Qt::LeftButton);
        QCOMPARE(Selected(screen), QList<int>{5});
        // Pressing the selected row again keeps it selected instead of toggling it off.
        QTest::mousePress(screen->m_ItemList.at(5), Qt::LeftButton);
        QCOMPARE(Selected(screen), QList<int>{5});

        // An update press drops the selection.
        Tap(screen->ui->btnUpdate);
        QCOMPARE(Selected(screen), QList<int>());
        QTest::mousePress(screen->m_ItemList.at(3), Qt::LeftButton);
        QCOMPARE(Selected(screen), QList<int>{3});
    }

    void clickIndexOutsideRows_data()
    {
        QTest::addColumn<int>("index");
        QTest::addColumn<bool>("sel");
        // 8 is already one past the last row, index 7.
        QTest::newRow("row count") << 8 << true;
        QTest::newRow("past the rows") << 1000 << true;
        QTest::newRow("negative") << -1 << true;
        QTest::newRow("most negative") << std::numeric_limits<int>::min() << true;
    }

    // Only clears the selection, without touching a row that is not there.
    void clickIndexOutsideRows()
    {
        QFETCH(int, index);
        QFETCH(bool, sel);
        CMBluetoothMainWidget* screen = Make();
        // Row 4 is selected first so that the clearing can be seen.
        screen->OnClickBluetooth(4, true);
        QCOMPARE(Selected(screen), QList<int>{4});
        screen->OnClickBluetooth(index, sel);
        QCOMPARE(Selected(screen), QList<int>());
    }

    void okAndCancelChangeNothing()
    {
        CMBluetoothMainWidget* screen = Make();
        screen->OnClickBluetooth(1, true);
        QSignalSpy formSpy(screen, &CMBluetoothMainWidget::changedFormEvent);
        // OK and Cancel emit no form change and leave the rows, the selection and the file count
        // as they were.
        Tap(screen->ui->btnOK);
        Tap(screen->ui->btnCancel);
        QCOMPARE(formSpy.count(), 0);
        QCOMPARE(Names(screen), Range(1, 8));
        QCOMPARE(Selected(screen), QList<int>{1});
        QCOMPARE(screen->ui->lblFileCount->text(), QStringLiteral("6Files"));
    }

    void backGoesToLocalThumbnails()
    {
        CMBluetoothMainWidget* screen = Make();
        QSignalSpy formSpy(screen, &CMBluetoothMainWidget::changedFormEvent);
        Tap(screen->ui->btnBack);
        Tap(screen->ui->btnBack);
        QCOMPARE(formSpy.count(), 2);
        // The first back press asks for the local thumbnail screen.
        QCOMPARE(formSpy.at(0).at(0).toInt(), int(WIDGET_THUMBNAIL_APL));
        QCOMPARE(formSpy.at(1).at(0).toInt(), 1);
    }

    void adapterStateIsLogged()
    {
        // The expected log prefix depends on whether this machine has an adapter, so the test runs
        // either way.
        const QString line = QBluetoothLocalDevice().isValid() ? QStringLiteral("INFO  - Bluetooth adapter ")
                                                                : QStringLiteral("INFO  - No Bluetooth adapter (");
        // Counting before and after ignores lines left by earlier screens.
        const int before = CountLog(line);
        Make();
        QCOMPARE(CountLog(line), before + 1);
    }

    // Reached through the meta-object only. Without an adapter no scan runs
    // and the update button comes back.
    void discoveryWithoutAdapter()
    {
        // Runs only on a machine without an adapter.
        if (QBluetoothLocalDevice().isValid()) {
            QSKIP("A Bluetooth adapter is present");
        }
        CMBluetoothMainWidget* screen = Make();
        const int before = CountLog(QStringLiteral("TRACE - not Active. (void CMBluetoothMainWidget::startDiscovery("));
        // invokeMethod by name reaches the private slot overload that takes no arguments.
        QVERIFY(QMetaObject::invokeMethod(screen, "startDiscovery"));
        // Retried until the update button is enabled again, within the shared wait limit.
        QTRY_VERIFY_WITH_TIMEOUT(screen->ui->btnUpdate->isEnabled(), KX_AWAIT_MSEC);
        QCOMPARE(CountLog(QStringLiteral("TRACE - not Active. (void CMBluetoothMainWidget::startDiscovery(")),
                 before + 1);
        QVERIFY(!screen->m_pDiscoveryAgent->isActive());
        // Nothing reaches the rows.
        QCOMPARE(Names(screen), Range(1, 8));
        QVERIFY(QMetaObject::invokeMethod(screen, "startDiscovery"));
        QTRY_VERIFY_WITH_TIMEOUT(screen->ui->btnUpdate->isEnabled(), KX_AWAIT_MSEC);
    }

    // An agent on an adapter address that is not there refuses to start and
    // reports nothing; the update button must not stay disabled.
    void discoveryRefusedByAgent()
    {
        CMBluetoothMainWidget* screen = Make();
        // The slots are disconnected before the agent is swapped and reconnected afterwards, so
        // the screen listens only to the new agent.
        screen->SignalSlotDisconnect();
        delete screen->m_pDiscoveryAgent;
        const QBluetoothAddress absent(QStringLiteral("02:00:5E:10:00:01"));
        screen->m_pDiscoveryAgent = new QBluetoothServiceDiscoveryAgent(absent);
        screen->SignalSlotConnect();
        // Runs only if the new agent reports the invalid-adapter error.
        if (screen->m_pDiscoveryAgent->error() != QBluetoothServiceDiscoveryAgent::InvalidBluetoothAdapterError) {
            QSKIP("An adapter with that address is present");
        }
        QSignalSpy finished(screen->m_pDiscoveryAgent, &QBluetoothServiceDiscoveryAgent::finished);
        QVERIFY(QMetaObject::invokeMethod(screen, "startDiscovery"));
        // The refused agent never emits finished, so the button's state cannot depend on
        // discoveryFinished being called.
        QCOMPARE(finished.count(), 0);
        QVERIFY(!screen->m_pDiscoveryAgent->isActive());
        QVERIFY(screen->ui->btnUpdate->isEnabled());
    }

    // A discovered service reaches only the log, its remote texts escaped and
    // cut, and never the rows or the service table.
    void discoveredServiceOnlyLogged()
    {
        CMBluetoothMainWidget* screen = Make();
        QBluetoothDeviceInfo device(QBluetoothAddress(QStringLiteral("00:11:22:33:44:55")),
                                    QStringLiteral("Phone\nFATAL - forged"), 0);
        QBluetoothServiceInfo info;
        info.setDevice(device);
        info.setAttribute(QBluetoothServiceInfo::ServiceName, QString(5000, QLatin1Char('n')));
        info.setAttribute(QBluetoothServiceInfo::ServiceDescription, QStringLiteral("desc\r\n"));
        info.setAttribute(QBluetoothServiceInfo::ServiceProvider, QStringLiteral("maker"));

        // The log size before the call, so that only the new lines are read.
        const int lines = ReadLog().size();
        QVERIFY(QMetaObject::invokeMethod(screen, "serviceDiscovered", Q_ARG(QBluetoothServiceInfo, info)));
        const QStringList added = ReadLog().mid(lines);
        // Seven lines, none of them forged by the device name.
        QCOMPARE(added.size(), 7);
        QVERIFY(added.at(0).contains(
            QStringLiteral("Discovered service on = Phone\\nFATAL - forged,00:11:22:33:44:55 ")));
        QVERIFY(added.at(1).contains(QStringLiteral("\tService name:nnn")));
        // The 5000-character name is cut, leaving the line under 600 characters.
        QVERIFY(added.at(1).size() < 600);
        // CR and LF show up as two-character escapes, so they do not split the log line.
        QVERIFY(added.at(2).contains(QStringLiteral("\tDescription:desc\\r\\n")));
        QVERIFY(added.at(3).contains(QStringLiteral("\tProvider:maker")));
        // The record has no protocol descriptors, so both channel values come back as -1.
        QVERIFY(added.at(4).contains(QStringLiteral("\tL2CAP protocol service multiplexer:-1")));
        QVERIFY(added.at(5).contains(QStringLiteral("\tRFCOMM server channel:-1")));
        QVERIFY(added.at(6).contains(QStringLiteral("deviceAddress:00:11:22:33:44:55 deviceName:Phone\\nFATAL")));
        QVERIFY(added.at(6).contains(QStringLiteral("isPaired:OFF APaired:OFF")));

        QCOMPARE(Names(screen), Range(1, 8));
        QVERIFY(screen->m_ServiceMap.isEmpty());
        QVERIFY(!screen->GetServiceInfo().isValid());

        // A device already in the service table has its record replaced.
        QBluetoothServiceInfo known;
        known.setDevice(device);
        // Key 7 is arbitrary. The same device is matched whatever key it is stored under.
        screen->m_ServiceMap.insert(7, known);
        const int before = ReadLog().size();
        QVERIFY(QMetaObject::invokeMethod(screen, "serviceDiscovered", Q_ARG(QBluetoothServiceInfo, info)));
        const QStringList again = ReadLog().mid(before);
        QCOMPARE(again.size(), 7);
        // In this case the last line is the TRACE return and not the device line.
        QVERIFY(again.at(6).contains(QStringLiteral("TRACE - return (")));
        QCOMPARE(screen->m_ServiceMap.size(), 1);
        // The provider comes from the new info, which shows the stored record was replaced while
        // the table still holds one entry.
        QCOMPARE(screen->m_ServiceMap.value(7).attribute(QBluetoothServiceInfo::ServiceProvider).toString(),
                 QStringLiteral("maker"));
        QCOMPARE(Names(screen), Range(1, 8));
    }

    void statusChangesIgnored()
    {
        CMBluetoothMainWidget* screen = Make();
        screen->OnClickBluetooth(2, true);
        // The enable flag is switched on and then off. Neither change reaches the rows or the
        // selection.
        CMStatusManager::GetInstance()->SetValueNotify(QStringLiteral("Bluetooth_Enable"), true);
        CMStatusManager::GetInstance()->SetValueNotify(QStringLiteral("Bluetooth_Enable"), false);
        QCOMPARE(Names(screen), Range(1, 8));
        QCOMPARE(Selected(screen), QList<int>{2});
    }
};

KX_TEST_MAIN(TestCMBluetoothMainWidget)
#include "tst_CMBluetoothMainWidget.moc"
