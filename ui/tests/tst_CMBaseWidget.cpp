/*
 * Qt Test cases for CMBaseWidget and the CMMsgDialogWidgetBase overlay. They cover how status
 * changes written to the CMStatusManager singleton reach the widgets that exist at that moment,
 * the static palette and alignment helpers, showing and hiding the overlay with its show-message
 * flag, and the drop shadow on the framed box. Recorder logs each change it is handed as
 * "name:key=value" in a list shared with its siblings, and can delete another widget in the middle
 * of a dispatch. Overlay makes the base's protected shadow members reachable. The status manager
 * is shared by every case in the process, so each write to "UiTestKey" uses a new value and the
 * assertions compare only entries logged within that case.
 */
#include "core/CMStatusKeyDef.h"
#include "core/CMStatusManager.h"
#include "testsupport/KxTestMain.h"
#include "ui/CMBaseWidget.h"
#include "ui/CMMsgDialogWidgetBase.h"
#include "ui/tests/UiTestSupport.h"

#include <QPointer>
#include <QSignalSpy>

using namespace UiTest;

namespace
{
// Records the changes it is handed, in a log shared with its siblings.
class Recorder : public CMBaseWidget
{
public:
    // The log is borrowed, not owned: it must outlive every recorder that writes to it.
    Recorder(QString name, QStringList* log, QWidget* parent = nullptr)
        : CMBaseWidget(parent)
        , m_Name(std::move(name))
        , m_Log(log)
    {
    }

    // For key "UiTestKey" and value 5, a recorder named "a" appends "a:UiTestKey=5". It then
    // deletes its victim, if one is set, so that a sibling is destroyed while the store is still
    // emitting.
    void OnStatusChanged(const QString& key, const QVariant& value) override
    {
        m_Log->append(m_Name + QLatin1Char(':') + key + QLatin1Char('=') + value.toString());
        // The QPointer reads null once its widget is gone, so a later notification finds nothing
        // left to delete.
        if (m_Victim) {
            delete m_Victim.data();
        }
    }

    // Public so that a test can choose which widget this recorder destroys on the next change.
    QPointer<QWidget> m_Victim;

private:
    QString m_Name;
    QStringList* m_Log;
};

// An overlay with a framed box, as the message box has.
class Overlay : public CMMsgDialogWidgetBase
{
public:
    // With a box, the child widget becomes m_ShadowWidget, which is where SetShadowEffect attaches
    // its effect. Without one, m_ShadowWidget keeps whatever the base set, and the shadow test
    // expects no effect in that case.
    explicit Overlay(QWidget* parent, bool withBox)
        : CMMsgDialogWidgetBase(parent)
    {
        if (withBox) {
            m_Box = new QWidget(this);
            m_ShadowWidget = m_Box;
        }
    }
    // Exposes the protected effect pointer so the tests can check its parent, its settings and
    // whether it has been replaced.
    QGraphicsDropShadowEffect* Effect() const { return m_ShadowEffect; }
    QWidget* m_Box = nullptr;
};

// Reads the show-message flag that SetDialogVisible writes.
QVariant ShowFlag()
{
    return CMStatusManager::GetInstance()->GetValue(STATUS_SHOW_MESSAGE_DIALOG);
}
} // namespace

class TestCMBaseWidget : public QObject
{
    Q_OBJECT

private slots:
    // Runs once before all cases. shadow() switches to another screen and calls this again at its
    // end.
    void initTestCase() { ApplyDesignScreen(); }

    // The plain CMBaseWidget has no override and must add nothing to the log. The two recorders
    // must appear in the order they were built.
    void dispatchInConstructionOrder()
    {
        QStringList log;
        CMBaseWidget silent;
        Recorder a(QStringLiteral("a"), &log);
        Recorder b(QStringLiteral("b"), &log);
        CMStatusManager::GetInstance()->SetValueNotify(QStringLiteral("UiTestKey"), 5);
        QCOMPARE(log, QStringList({QStringLiteral("a:UiTestKey=5"), QStringLiteral("b:UiTestKey=5")}));

        // A plain write reaches nobody.
        CMStatusManager::GetInstance()->SetValue(QStringLiteral("UiTestKey"), 6, false);
        // SetValue with false as its last argument stores the value without notifying, so the log
        // stays at two entries.
        QCOMPARE(log.size(), 2);

        // A widget created after a change does not see it.
        Recorder late(QStringLiteral("late"), &log);
        // Construction does not replay the stored 6 to the new widget.
        QCOMPARE(log.size(), 2);
        CMStatusManager::GetInstance()->SetValueNotify(QStringLiteral("UiTestKey"), 7);
        // mid(2) skips the two entries for 5. The late widget is notified after the two older
        // ones.
        QCOMPARE(log.mid(2), QStringList({QStringLiteral("a:UiTestKey=7"), QStringLiteral("b:UiTestKey=7"),
                                          QStringLiteral("late:UiTestKey=7")}));
    }

    // third is gone before the write. second is deleted by first's handler during the dispatch, so
    // its own handler never runs and only one entry appears.
    void destroyedWidgetsHearNothing()
    {
        QStringList log;
        auto* first = new Recorder(QStringLiteral("first"), &log);
        auto* second = new Recorder(QStringLiteral("second"), &log);
        auto* third = new Recorder(QStringLiteral("third"), &log);
        delete third;
        // The first deletes the second while the store emits.
        first->m_Victim = second;
        CMStatusManager::GetInstance()->SetValueNotify(QStringLiteral("UiTestKey"), 8);
        QCOMPARE(log, QStringList({QStringLiteral("first:UiTestKey=8")}));
        first->m_Victim = nullptr;
        delete first;
        // All three recorders are gone now, so the write leaves the log at its single entry.
        CMStatusManager::GetInstance()->SetValueNotify(QStringLiteral("UiTestKey"), 9);
        QCOMPARE(log.size(), 1);
    }

    // The colour must land in all three colour groups, and autoFillBackground must stay off. A
    // null widget is accepted and the call simply returns.
    void backgroundColourAllGroups()
    {
        QWidget w;
        CMBaseWidget::SetBackgroundColor(&w, QPalette::Window, QColor(1, 2, 3));
        for (const auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
            QCOMPARE(w.palette().color(group, QPalette::Window), QColor(1, 2, 3));
        }
        QVERIFY(!w.autoFillBackground());
        CMBaseWidget::SetBackgroundColor(nullptr, QPalette::Window, QColor(1, 2, 3));
    }

    void alignWidget_data()
    {
        QTest::addColumn<int>("alignment");
        QTest::addColumn<QPoint>("expected");
        // Parent 400 x 300, widget 100 x 50, x 10, y 20.
        QTest::newRow("centre wins over left") << int(Qt::AlignHCenter | Qt::AlignLeft) << QPoint(150, 0);
        // Left takes x 10 as it is, and top takes y 20.
        QTest::newRow("left wins over right") << int(Qt::AlignLeft | Qt::AlignRight | Qt::AlignTop) << QPoint(10, 20);
        // Right gives 400 - 100 - 10 = 290, and bottom gives 300 - 50 - 20 = 230.
        QTest::newRow("right") << int(Qt::AlignRight | Qt::AlignBottom) << QPoint(290, 230);
        // Vertical centring gives (300 - 50) / 2 = 125.
        QTest::newRow("vertical centre wins over top") << int(Qt::AlignVCenter | Qt::AlignTop) << QPoint(0, 125);
        QTest::newRow("top wins over bottom") << int(Qt::AlignTop | Qt::AlignBottom) << QPoint(0, 20);
        // An axis with no flag goes to 0 rather than keeping the widget's starting position of 77.
        QTest::newRow("no flag") << 0 << QPoint(0, 0);
    }

    void alignWidget()
    {
        QFETCH(int, alignment);
        QFETCH(QPoint, expected);
        QWidget parent;
        parent.resize(400, 300);
        QWidget child(&parent);
        child.resize(100, 50);
        child.move(77, 77);
        // AlignWidget both returns the new position and moves the widget there.
        QCOMPARE(CMBaseWidget::AlignWidget(&child, alignment, 10, 20), expected);
        QCOMPARE(child.pos(), expected);
    }

    // Without a parent there is nothing to align against: the position comes back unchanged. A
    // null widget returns a default QPoint.
    void alignWidgetWithoutParent()
    {
        QWidget lonely;
        lonely.move(5, 6);
        QCOMPARE(CMBaseWidget::AlignWidget(&lonely, Qt::AlignCenter, 0, 0), lonely.pos());
        QCOMPARE(CMBaseWidget::AlignWidget(nullptr, Qt::AlignCenter, 0, 0), QPoint());
    }

    void overlayCoversParent()
    {
        QWidget parent;
        parent.resize(640, 480);
        Overlay overlay(&parent, true);
        // The spy proves that showing and hiding the overlay write the flag without emitting
        // ChangeStatusEvent.
        QSignalSpy changes(CMStatusManager::GetInstance(), &CMStatusManager::ChangeStatusEvent);

        overlay.SetDialogVisible(true);
        QCOMPARE(ShowFlag(), QVariant(true));
        QVERIFY(overlay.isVisibleTo(&parent));
        // The minimum and the maximum are both pinned to the parent's size, which is why a later
        // resize of the parent does not carry through until the overlay is shown again.
        QCOMPARE(overlay.minimumSize(), QSize(640, 480));
        QCOMPARE(overlay.maximumSize(), QSize(640, 480));
        QCOMPARE(overlay.size(), QSize(640, 480));
        QCOMPARE(overlay.pos(), QPoint(0, 0));
        QVERIFY(overlay.autoFillBackground());
        // The backdrop is black at 0.7 alpha.
        QCOMPARE(overlay.palette().color(QPalette::Window), QColor::fromRgbF(0, 0, 0, 0.7));

        // While shown, a resize of the parent does not follow...
        parent.resize(800, 600);
        QCOMPARE(overlay.size(), QSize(640, 480));
        // ...showing again does.
        overlay.SetDialogVisible(true);
        QCOMPARE(overlay.size(), QSize(800, 600));

        overlay.SetDialogVisible(false);
        QVERIFY(!overlay.isVisibleTo(&parent));
        QCOMPARE(ShowFlag(), QVariant(false));
        // Closing a closed overlay still writes the flag.
        CMStatusManager::GetInstance()->SetValue(STATUS_SHOW_MESSAGE_DIALOG, true, false);
        overlay.SetDialogVisible(false);
        QCOMPARE(ShowFlag(), QVariant(false));
        QCOMPARE(changes.count(), 0);
    }

    // Without a parent the overlay keeps the size it already has, 300 x 200, and only its
    // visibility changes.
    void overlayWithoutParent()
    {
        Overlay overlay(nullptr, false);
        overlay.resize(300, 200);
        overlay.SetDialogVisible(true);
        QCOMPARE(overlay.size(), QSize(300, 200));
        QVERIFY(overlay.isVisible());
        overlay.SetDialogVisible(false);
        QVERIFY(!overlay.isVisible());
    }

    void shadow()
    {
        // Shadow blur and offset are checked on this screen. The design screen is restored at the
        // end of the case.
        ApplyScreen(2048, 1536, 96.0);
        QWidget parent;
        Overlay none(&parent, false);
        none.SetShadowEffect();
        QVERIFY(none.Effect() == nullptr);

        Overlay overlay(&parent, true);
        overlay.SetShadowEffect();
        // A QPointer shows whether the first effect is later destroyed.
        QPointer<QGraphicsDropShadowEffect> first = overlay.Effect();
        QVERIFY(first);
        QCOMPARE(overlay.m_Box->graphicsEffect(), first.data());
        // The effect sits on the box, but its QObject parent is the overlay.
        QCOMPARE(first->parent(), &overlay);
        QCOMPARE(first->color(), QColor(0, 0, 0, 56));
        QCOMPARE(first->blurRadius(), 24.0);
        QCOMPARE(first->offset(), QPointF(0, 30));

        // A second shadow replaces the first.
        overlay.SetShadowEffect();
        // Calling SetShadowEffect again destroys the old effect and puts a new one on the box.
        QVERIFY(first.isNull());
        QCOMPARE(overlay.m_Box->graphicsEffect(), overlay.Effect());
        ApplyDesignScreen();
    }

    // The box deletes its shadow with itself; the overlay must not delete it again.
    void boxDeletedBeforeOverlay()
    {
        QWidget parent;
        auto* overlay = new Overlay(&parent, true);
        overlay->SetShadowEffect();
        // The box takes its graphics effect down with it. Effect() then reads null, so the
        // overlay's destructor finds nothing to delete a second time.
        delete overlay->m_Box;
        QVERIFY(overlay->Effect() == nullptr);
        delete overlay;
    }
};

KX_TEST_MAIN(TestCMBaseWidget)
#include "tst_CMBaseWidget.moc"
