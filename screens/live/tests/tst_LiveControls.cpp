/*
 * Exercises the live view's pieces on their own: the brightness slider panel, the main menu panel
 * and the image pane. Most slider cases are built with no connection, so the send path runs
 * without a unit. Short send intervals and idle times are injected so timers finish quickly. The
 * menu cases share the process-wide CMStatusManager, and Qt Test runs slots in declaration order.
 * That is why menuButtons sees the store uninitialised and shootDisablesFirst initialises it
 * afterwards. The pane cases feed QImages directly.
 */
#include "core/CMStatusManager.h"
#include "imaging/ViewCtrlWidget.h"
#include "resources/KxResources.h"
#include "screens/live/CMMainMenuWidget.h"
#include "screens/live/LiveViewWidget.h"
#include "screens/live/SliderBrightnessWidget.h"
#include "testsupport/KxAwait.h"
#include "testsupport/KxTestMain.h"

#include <QAbstractEventDispatcher>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QSlider>
#include <QTest>

#include <cmath>
#include <limits>

// The live view's menu panel, slider panel and image pane on their own.
class TestLiveControls : public QObject
{
    Q_OBJECT

private:
    // Looks up a child by the object name given in the widget's form.
    static QPushButton* Button(QWidget* w, const char* name) { return w->findChild<QPushButton*>(name); }
    static QSlider* SliderOf(QWidget* w) { return w->findChild<QSlider*>(QStringLiteral("verticalSlider")); }

private slots:
    void initTestCase() { KxInitResources(); }

    // ---- slider panel ----

    void valueToStep_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<int>("index");
        // A gain between two steps maps to the step above it. Here 150 and the step value 170 both
        // give index 3.
        QTest::newRow("gain between steps goes up") << 0 << QVariant(150) << 3;
        QTest::newRow("gain on a step") << 0 << QVariant(170) << 3;
        QTest::newRow("gain below range") << 0 << QVariant(50) << 0;
        QTest::newRow("gain above range") << 0 << QVariant(9000) << 24;
        // An invalid QVariant gives the lowest gain step.
        QTest::newRow("gain invalid") << 0 << QVariant() << 0;
        // EV values are in sixths of a stop, from -6 to 6, so the index is the value plus 6. For
        // example, 0 gives 6 and -5 gives 1, which is shown as "-5/6Ev".
        QTest::newRow("ev zero") << 1 << QVariant(0) << 6;
        QTest::newRow("ev below range") << 1 << QVariant(-7) << 0;
        QTest::newRow("ev above range") << 1 << QVariant(7) << 12;
        // NaN matches no step, so the expected result is -1, not a clamped end.
        QTest::newRow("ev not a number") << 1 << QVariant(std::numeric_limits<double>::quiet_NaN()) << -1;
        // QVariant converts text that is not a number to 0, which lands on the middle step, 6.
        QTest::newRow("ev text") << 1 << QVariant(QStringLiteral("x")) << 6;
    }

    void valueToStep()
    {
        QFETCH(int, mode);
        QFETCH(QVariant, value);
        QFETCH(int, index);
        SliderBrightnessWidget slider(mode, nullptr, nullptr);
        QCOMPARE(slider.CnvValueToSliderValue(value), index);
    }

    // Every live frame says whether the controls are enabled: the title
    // picture is read (a PNG, decoded and scaled) only when that changes.
    void titlePictureReadOnlyOnChange()
    {
        for (int mode : {0, 1}) {
            SliderBrightnessWidget slider(mode, nullptr, nullptr);
            // Loads made during construction are counted in start, so only later loads are
            // compared.
            const int start = slider.TitleImageLoads();
            for (int i = 0; i < 30; ++i) {
                // The panel is expected to start out showing the enabled state, so repeated true
                // costs no load.
                slider.SetControlsEnabled(true);
            }
            QCOMPARE(slider.TitleImageLoads(), start);
            for (int i = 0; i < 30; ++i) {
                slider.SetControlsEnabled(false);
            }
            // Thirty calls with false cost one load, the first one that changes the state.
            QCOMPARE(slider.TitleImageLoads(), start + 1);
            slider.SetControlsEnabled(true);
            slider.SetControlsEnabled(true);
            // Going back to true is one more change, and the second true is free.
            QCOMPARE(slider.TitleImageLoads(), start + 2);
        }
    }

    void stepTables()
    {
        SliderBrightnessWidget gain(0, nullptr, nullptr);
        SliderBrightnessWidget ev(1, nullptr, nullptr);
        QCOMPARE(gain.StepCount(), 25);
        QCOMPARE(ev.StepCount(), 13);
        // The end labels come from the first and last entries of each step table.
        QCOMPARE(gain.findChild<QLabel*>(QStringLiteral("m_lblMax"))->text(), QStringLiteral("6400"));
        QCOMPARE(gain.findChild<QLabel*>(QStringLiteral("m_lblMin"))->text(), QStringLiteral("100"));
        QCOMPARE(ev.findChild<QLabel*>(QStringLiteral("m_lblMax"))->text(), QStringLiteral("1Ev"));
        QCOMPARE(ev.findChild<QLabel*>(QStringLiteral("m_lblMin"))->text(), QStringLiteral("-1Ev"));
        QCOMPARE(SliderOf(&gain)->maximum(), 24);
        // The panel stays hidden until ShowSlider is called.
        QVERIFY(!gain.isVisible());
    }

    void showBeforeAnyValue_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<int>("index");
        QTest::addColumn<QString>("text");
        QTest::newRow("gain") << 0 << 0 << QStringLiteral("0");
        QTest::newRow("ev") << 1 << 6 << QStringLiteral("0Ev");
    }

    void showBeforeAnyValue()
    {
        QFETCH(int, mode);
        QFETCH(int, index);
        QFETCH(QString, text);
        QWidget parent;
        parent.resize(600, 500);
        parent.show();
        SliderBrightnessWidget slider(mode, nullptr, &parent);
        // A 10 ms polling interval lets the send timer fire quickly during the test.
        slider.SetSendInterval(10);
        const QPoint anchor(500, 0);
        slider.ShowSlider(true, QVariant(int(SliderBrightnessWidget::NO_VALUE)), &anchor);
        QVERIFY(slider.isVisible());
        QCOMPARE(slider.SliderIndex(), index);
        QCOMPARE(slider.ValueText(), text);
        // The anchor's x is where the panel's right edge ends. QRect::right() is left + width - 1,
        // hence the + 1.
        QCOMPARE(slider.geometry().right() + 1, 500);
        // The panel takes the parent's full height.
        QCOMPARE(slider.height(), parent.height());
        // Applying set the last index, so the timer sends nothing.
        QVERIFY(KxRunTimersDueWithin(50));
        QCOMPARE(slider.ValueText(), text);
        // NO_VALUE itself is never stored, so the stored value is either unset or 0.
        QVERIFY(!slider.StoredValue().isValid() || slider.StoredValue().toInt() == 0);

        // Hiding ignores the anchor and the value.
        slider.ShowSlider(false, QVariant(5), &anchor);
        QVERIFY(!slider.isVisible());
        // On hiding, the 5 passed in is not stored.
        QCOMPARE(slider.StoredValue().toInt(), 0);
    }

    void buttonsStepWithinRange()
    {
        QWidget parent;
        parent.resize(600, 500);
        parent.show();
        SliderBrightnessWidget slider(1, nullptr, &parent);
        slider.SetSendInterval(10);
        // A report given before the panel is shown already positions the slider: -6 is the bottom
        // step.
        slider.SetValue(QVariant(-6));
        QCOMPARE(slider.SliderIndex(), 0);
        const QPoint anchor(500, 0);
        slider.ShowSlider(true, QVariant(-6), &anchor);
        Button(&slider, "m_btnMinus")->click();
        // Minus at the bottom step stays at index 0 instead of wrapping or going negative.
        QCOMPARE(slider.SliderIndex(), 0);
        Button(&slider, "m_btnPlus")->click();
        QCOMPARE(slider.SliderIndex(), 1);
        // Without a connection the send path still updates the read-out.
        QTRY_COMPARE_WITH_TIMEOUT(slider.ValueText(), QString("-5/6Ev"), KX_AWAIT_MSEC);
        // Index 1 in the EV table stores -5, that is -5/6 of a stop.
        QCOMPARE(slider.StoredValue().toInt(), -5);
        SliderOf(&slider)->setValue(12);
        Button(&slider, "m_btnPlus")->click();
        // Plus at the top step, index 12, keeps the slider there.
        QCOMPARE(slider.SliderIndex(), 12);
    }

    void reportedValuesAfterSend()
    {
        QWidget parent;
        parent.resize(600, 500);
        parent.show();
        SliderBrightnessWidget slider(0, nullptr, &parent);
        slider.SetSendInterval(10);
        // Longer than any stall of a busy machine.
        slider.SetSendIdle(600000);
        const QPoint anchor(500, 0);
        slider.ShowSlider(true, QVariant(100), &anchor);
        Button(&slider, "m_btnPlus")->click();
        // Plus moves from 100 (index 0) to 120 (index 1). The read-out changes once the polling
        // timer has sent it.
        QTRY_COMPARE_WITH_TIMEOUT(slider.ValueText(), QString("120"), KX_AWAIT_MSEC);
        // Within the idle time after a send a report is dropped.
        slider.SetValue(QVariant(1600));
        // The report of 1600 arrives within the idle time after the send, so the slider and stored
        // value keep the sent 120.
        QCOMPARE(slider.SliderIndex(), 1);
        QCOMPARE(slider.StoredValue().toInt(), 120);
        // Afterwards it moves the slider and is not sent back.
        slider.SetSendIdle(0);
        const auto report = [&slider] {
            slider.SetValue(QVariant(1500));
            return slider.SliderIndex();
        };
        // QTRY repeats the report while the event loop runs, until the guard after the send has
        // ended and 1500 moves the slider to index 16.
        QTRY_COMPARE_WITH_TIMEOUT(report(), 16, KX_AWAIT_MSEC);
        QCOMPARE(slider.ValueText(), QStringLiteral("1500"));
        const QList<QAbstractEventDispatcher::TimerInfo> timers =
            QAbstractEventDispatcher::instance()->registeredTimers(&slider);
        // Exactly one timer is registered on the panel itself: the polling timer.
        QCOMPARE(timers.size(), 1);
        QTimerEvent tick(timers.first().timerId);
        // Delivering one polling tick by hand checks that the position moved by the report does
        // not change the read-out or the index.
        QCoreApplication::sendEvent(&slider, &tick);
        QCOMPARE(slider.ValueText(), QStringLiteral("1500"));
        QCOMPARE(slider.SliderIndex(), 16);
    }

    void controlsFollowLock()
    {
        SliderBrightnessWidget slider(0, nullptr, nullptr);
        slider.SetControlsEnabled(false);
        QVERIFY(!Button(&slider, "m_btnMinus")->isEnabled());
        QVERIFY(!Button(&slider, "m_btnPlus")->isEnabled());
        QVERIFY(!SliderOf(&slider)->isEnabled());
        slider.SetControlsEnabled(true);
        QVERIFY(SliderOf(&slider)->isEnabled());
    }

    void roundToDigits()
    {
        // Halves round away from zero in both directions. 1.25 is exact in binary, so the half is
        // a true half.
        QCOMPARE(SliderBrightnessWidget::RoundToDigits(1.25, 1), 1.3);
        QCOMPARE(SliderBrightnessWidget::RoundToDigits(-1.25, 1), -1.3);
        QCOMPARE(SliderBrightnessWidget::RoundToDigits(2.0, 0), 2.0);
    }

    // ---- menu panel ----

    void menuButtons()
    {
        CMMainMenuWidget menu(nullptr);
        // Index 0 is the shoot button and index 1 is the brightness button.
        QPushButton* shoot = menu.Button(0);
        QPushButton* brightness = menu.Button(1);
        QVERIFY(shoot != nullptr && brightness != nullptr);
        QVERIFY(shoot->text().isEmpty());
        // Before the status store is ready the shoot button stays off.
        QVERIFY(!CMStatusManager::GetInstance()->IsInitialized());
        menu.SetButtonEnable(0, true);
        QVERIFY(!shoot->isEnabled());
        menu.SetButtonEnable(1, false);
        QVERIFY(!brightness->isEnabled());
        menu.SetButtonEnable(1, true);
        QVERIFY(brightness->isEnabled());
        // An index with no button is ignored and leaves the brightness button as it was.
        menu.SetButtonEnable(2, false);
        QVERIFY(brightness->isEnabled());
    }

    void shootDisablesFirst()
    {
        // This initialises the shared status store for the rest of the process, which is why the
        // shoot button can now be enabled.
        CMStatusManager::GetInstance()->InitData();
        CMMainMenuWidget menu(nullptr);
        QPushButton* shoot = menu.Button(0);
        menu.SetButtonEnable(0, true);
        QVERIFY(shoot->isEnabled());
        bool enabledAtSignal = true;
        // Records the button's state at the moment the signal is emitted, to show it is disabled
        // before shooting is signalled.
        connect(&menu, &CMMainMenuWidget::onShootEvent, this, [&]() { enabledAtSignal = shoot->isEnabled(); });
        shoot->click();
        QVERIFY(!enabledAtSignal);
        QVERIFY(!shoot->isEnabled());
    }

    void brightnessToggles()
    {
        CMMainMenuWidget menu(nullptr);
        QSignalSpy spy(&menu, &CMMainMenuWidget::onBrightnessEvent);
        menu.Button(1)->click();
        menu.Button(1)->click();
        QCOMPARE(spy.count(), 2);
        // The brightness button toggles: the first click sends true and the second sends false.
        QCOMPARE(spy.at(0).at(0).toBool(), true);
        QCOMPARE(spy.at(1).at(0).toBool(), false);
    }

    // ---- image pane ----

    void paneImage()
    {
        LiveViewWidget pane(nullptr);
        pane.resize(640, 480);
        pane.show();
        QVERIFY(!pane.HasImage());
        QImage image(320, 240, QImage::Format_RGB32);
        image.fill(Qt::darkGreen);
        // Any image shown in the live pane keeps the view control's left and right buttons hidden.
        pane.UpdateImage(&image);
        QVERIFY(pane.HasImage());
        QVERIFY(!pane.GetViewCtrl()->m_bShowLeftRightButton);
        // A null image clears the pane.
        pane.UpdateImage(nullptr);
        QVERIFY(!pane.HasImage());
    }

    void paneRelaysZoom()
    {
        LiveViewWidget pane(nullptr);
        QSignalSpy spy(&pane, &LiveViewWidget::ChangedScaleFactorEvent);
        // The pane forwards the view control's zoom signal with the same factor.
        emit pane.GetViewCtrl()->ChangedScaleFactorEvent(2.5);
        QCOMPARE(spy.count(), 1);
        QCOMPARE(spy.first().at(0).toDouble(), 2.5);
    }
};

KX_TEST_MAIN(TestLiveControls)
#include "tst_LiveControls.moc"
