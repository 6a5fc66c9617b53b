#include "resources/KxResources.h"
#include "screens/live/SliderBrightnessWidget.h"
#include "testsupport/KxAwait.h"
#include "testsupport/KxTestMain.h"

#include <QPushButton>
#include <QTest>

// The slider never keeps a value the unit no longer has. A value the unit
// reports within the guard after a press is held, not shown (it may be the
// echo of the press), and shown once the guard has passed; a press after it
// makes it stale. The guard is shortened from 3 s for the test, but stays
// long enough that a loaded machine still reports within it.
class TestSliderStale : public QObject
{
    Q_OBJECT

private:
    static constexpr int GUARD_MSEC = 2000;

    struct Panel
    {
        QWidget parent;
        SliderBrightnessWidget slider{1, nullptr, &parent};
        Panel()
        {
            parent.resize(600, 500);
            parent.show();
            slider.SetSendInterval(10);
            slider.SetSendIdle(GUARD_MSEC);
            const QPoint anchor(500, 0);
            slider.ShowSlider(true, QVariant(0), &anchor);
        }
    };

private slots:
    void initTestCase() { KxInitResources(); }

    void reportWithinGuard_data()
    {
        QTest::addColumn<int>("reported");
        QTest::addColumn<QString>("shownAfter");
        // "0Ev" is index 6; the press makes it "1/6Ev" (value 1).
        QTest::newRow("unit changed its value") << -3 << QStringLiteral("-1/2Ev");
        QTest::newRow("echo of the press") << 1 << QStringLiteral("1/6Ev");
    }

    void reportWithinGuard()
    {
        QFETCH(int, reported);
        QFETCH(QString, shownAfter);
        Panel panel;
        SliderBrightnessWidget& slider = panel.slider;
        QCOMPARE(slider.ValueText(), QStringLiteral("0Ev"));
        slider.findChild<QPushButton*>("m_btnPlus")->click();
        QTRY_COMPARE_WITH_TIMEOUT(slider.ValueText(), QStringLiteral("1/6Ev"), KX_AWAIT_MSEC);
        // Within the guard the report is not shown ...
        slider.SetValue(QVariant(reported));
        QCOMPARE(slider.ValueText(), QStringLiteral("1/6Ev"));
        QCOMPARE(slider.SliderIndex(), 7);
        // ... and once it has passed, the unit's value is, without a new report.
        QTRY_COMPARE_WITH_TIMEOUT(slider.ValueText(), shownAfter, KX_AWAIT_MSEC);
        QCOMPARE(slider.StoredValue().toInt(), reported);
        QVERIFY(KxRunTimersDueWithin(GUARD_MSEC * 2));
        QCOMPARE(slider.ValueText(), shownAfter);
    }

    // A press after the report: the report says nothing of the new value.
    void pressAfterReport()
    {
        Panel panel;
        SliderBrightnessWidget& slider = panel.slider;
        slider.findChild<QPushButton*>("m_btnPlus")->click();
        QTRY_COMPARE_WITH_TIMEOUT(slider.ValueText(), QStringLiteral("1/6Ev"), KX_AWAIT_MSEC);
        slider.SetValue(QVariant(-3));
        slider.findChild<QPushButton*>("m_btnPlus")->click();
        QTRY_COMPARE_WITH_TIMEOUT(slider.ValueText(), QStringLiteral("1/3Ev"), KX_AWAIT_MSEC);
        QVERIFY(KxRunTimersDueWithin(GUARD_MSEC * 2));
        QCOMPARE(slider.ValueText(), QStringLiteral("1/3Ev"));
        QCOMPARE(slider.SliderIndex(), 8);
    }
};

KX_TEST_MAIN(TestSliderStale)
#include "tst_SliderStale.moc"
