/*
 * Exercises the thumbnail size switch and the action-button row through their buttons and signals.
 * Each test builds a fresh widget, clicks buttons or sets state directly, then checks the buttons'
 * checked, enabled and visible flags and what a QSignalSpy recorded. initTestCase prepares
 * resources, the screen scale and the status defaults once, before any test slot builds a widget.
 */
#include "core/CMStatusManager.h"
#include "resources/KxResources.h"
#include "screens/browser/CMChangeThumbnailSize.h"
#include "screens/browser/CMThumbnailGeneralButtons.h"
#include "testsupport/KxTestMain.h"
#include "ui/CMScale.h"

#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

// The thumbnail size switch and the action-button row.
class TestBrowserButtons : public QObject
{
    Q_OBJECT

private slots:
    // QtTest runs this once before the first test slot. If the status manager does not report
    // itself initialised, the QVERIFY fails and the remaining tests are not run.
    void initTestCase()
    {
        KxInitResources();
        CMScale::GetInstance()->CalcDPI();
        CMStatusManager::GetInstance()->InitData();
        QVERIFY(CMStatusManager::GetInstance()->IsInitialized());
    }

    // Neither size button starts checked, so the first click on button 1 emits
    // ChangeThumbnailEvent with mode 1. A second click on the button that is already checked emits
    // nothing and leaves it checked.
    void sizeSwitchFirstChoiceAlwaysCounts()
    {
        CMChangeThumbnailSize sizeSwitch;
        QSignalSpy changed(&sizeSwitch, &CMChangeThumbnailSize::ChangeThumbnailEvent);
        QVERIFY(!sizeSwitch.Button(1)->isChecked());
        QVERIFY(!sizeSwitch.Button(2)->isChecked());
        sizeSwitch.Button(1)->click();
        QCOMPARE(changed.count(), 1);
        QCOMPARE(changed.first().at(0).toInt(), 1);
        // The chosen button again: no signal, stays checked.
        sizeSwitch.Button(1)->click();
        QCOMPARE(changed.count(), 1);
        QVERIFY(sizeSwitch.Button(1)->isChecked());
        QVERIFY(!sizeSwitch.Button(2)->isChecked());
    }

    // The lambda reads GetDispMode while the signal for button 2 is being delivered and still sees
    // 1. The mode becomes 2 only once click has returned, so a handler of this signal sees the
    // previous mode.
    void sizeSwitchSeesOldModeDuringSignal()
    {
        CMChangeThumbnailSize sizeSwitch;
        sizeSwitch.SetDispMode(1);
        int seen = 0;
        connect(&sizeSwitch, &CMChangeThumbnailSize::ChangeThumbnailEvent, this,
                [&](int) { seen = sizeSwitch.GetDispMode(); });
        sizeSwitch.Button(2)->click();
        QCOMPARE(seen, 1);
        QCOMPARE(sizeSwitch.GetDispMode(), 2);
        QVERIFY(sizeSwitch.Button(2)->isChecked());
        QVERIFY(!sizeSwitch.Button(1)->isChecked());
    }

    // Each row gives the mode to set and the expected checked state of buttons 1 and 2. Mode 3
    // leaves button 1 checked from the earlier SetDispMode(1), as the row name says; mode 2 moves
    // the check to button 2.
    void sizeSwitchSetDispMode_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<bool>("normal");
        QTest::addColumn<bool>("medium");
        QTest::newRow("medium") << 2 << false << true;
        QTest::newRow("small keeps buttons") << 3 << true << false;
    }

    void sizeSwitchSetDispMode()
    {
        QFETCH(int, mode);
        QFETCH(bool, normal);
        QFETCH(bool, medium);
        CMChangeThumbnailSize sizeSwitch;
        sizeSwitch.SetDispMode(1);
        QSignalSpy changed(&sizeSwitch, &CMChangeThumbnailSize::ChangeThumbnailEvent);
        // SetDispMode never emits. For mode 3 the test then clicks button 1, which is checked
        // while the mode is 3, so one signal follows. For mode 2 it clicks button 2, the current
        // mode, so no signal follows.
        sizeSwitch.SetDispMode(mode);
        QCOMPARE(changed.count(), 0);
        QCOMPARE(sizeSwitch.GetDispMode(), mode);
        QCOMPARE(sizeSwitch.Button(1)->isChecked(), normal);
        QCOMPARE(sizeSwitch.Button(2)->isChecked(), medium);
        sizeSwitch.Button(mode == 3 ? 1 : 2)->click();
        QCOMPARE(changed.count(), mode == 3 ? 1 : 0);
    }

    // Each row gives the id passed to SetButtonEnabled and the expected enabled state of buttons 0
    // to 3, after all were disabled with id 4. Id 1 enables only button 1, and the unknown id 7
    // changes nothing.
    void enablingHidesBluetooth_data()
    {
        QTest::addColumn<int>("id");
        QTest::addColumn<QList<bool> >("enabled");
        QTest::newRow("all") << 4 << QList<bool>{true, true, true, true};
        QTest::newRow("bluetooth") << 1 << QList<bool>{false, true, false, false};
        QTest::newRow("unknown id") << 7 << QList<bool>{false, false, false, false};
    }

    void enablingHidesBluetooth()
    {
        QFETCH(int, id);
        QFETCH(QList<bool>, enabled);
        CMThumbnailGeneralButtons buttons;
        // show() is needed so that isVisible reports each button's own visibility; children of a
        // hidden widget are never visible.
        buttons.show();
        buttons.SetButtonEnabled(4, false);
        buttons.SetButtonVisible(4, true);
        buttons.SetButtonEnabled(id, true);
        for (int i = 0; i < 4; ++i) {
            QCOMPARE(buttons.Button(i)->isEnabled(), enabled.at(i));
        }
        // Button 1 stays hidden after SetButtonEnabled, even though id 4 was made visible.
        // SetButtonVisible(1, true) shows it, and the later SetButtonEnabled(0, true) hides it
        // again.
        QVERIFY(!buttons.Button(1)->isVisible());
        QVERIFY(buttons.Button(0)->isVisible());
        buttons.SetButtonVisible(1, true);
        QVERIFY(buttons.Button(1)->isVisible());
        buttons.SetButtonEnabled(0, true);
        QVERIFY(!buttons.Button(1)->isVisible());
    }

    // Button 3 toggles. Checking it emits MyFavoriteEvent(true) and disables button 0; unchecking
    // it emits false and enables button 0 again.
    void favouriteDisablesDelete()
    {
        CMThumbnailGeneralButtons buttons;
        buttons.SetButtonEnabled(4, true);
        QSignalSpy favourite(&buttons, &CMThumbnailGeneralButtons::MyFavoriteEvent);
        buttons.Button(3)->click();
        QCOMPARE(favourite.count(), 1);
        QCOMPARE(favourite.last().at(0).toBool(), true);
        QVERIFY(!buttons.Button(0)->isEnabled());
        buttons.Button(3)->click();
        QCOMPARE(favourite.last().at(0).toBool(), false);
        QVERIFY(buttons.Button(0)->isEnabled());

        // SetFavoriteState(true) adds no third signal, since the count stays 2. It still checks
        // button 3 and disables button 0, and SetButtonEnabled(4, true) enables button 0 again.
        buttons.SetFavoriteState(true);
        QCOMPARE(favourite.count(), 2);
        QVERIFY(buttons.Button(3)->isChecked());
        QVERIFY(!buttons.Button(0)->isEnabled());
        buttons.SetButtonEnabled(4, true);
        QVERIFY(buttons.Button(0)->isEnabled());
    }

    void clicksBecomeSignals()
    {
        CMThumbnailGeneralButtons buttons;
        buttons.SetButtonEnabled(4, true);
        buttons.SetButtonVisible(4, true);
        QSignalSpy del(&buttons, &CMThumbnailGeneralButtons::DeleteThumbEvent);
        QSignalSpy bt(&buttons, &CMThumbnailGeneralButtons::SendBluetoothEvent);
        QSignalSpy down(&buttons, &CMThumbnailGeneralButtons::ImageDownloadEvent);
        // Buttons 0, 1 and 2 map to DeleteThumbEvent, SendBluetoothEvent and ImageDownloadEvent,
        // one emission each. The texts are compared literally, including the spaces around
        // Download.
        buttons.Button(0)->click();
        buttons.Button(1)->click();
        buttons.Button(2)->click();
        QCOMPARE(del.count(), 1);
        QCOMPARE(bt.count(), 1);
        QCOMPARE(down.count(), 1);
        QCOMPARE(buttons.Button(1)->text(), QString("Bluetooth"));
        QCOMPARE(buttons.Button(2)->text(), QString(" Download "));
    }
};

KX_TEST_MAIN(TestBrowserButtons)
#include "tst_BrowserButtons.moc"
