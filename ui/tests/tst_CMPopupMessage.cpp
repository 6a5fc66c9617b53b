/*
 * Checks CMPopupMessage, a label that listens for error raise and release notifications from the
 * shared CMStatusManager. It shows the text of the first raised code, in the order its screen id
 * allows, and hides when no code applies. The Apply helper raises and releases codes by posting
 * status notifications. The popup keeps its raised codes across screen switches and Clear. Its
 * size follows its text, and it is centred over a base widget or, without one, over its parent,
 * wrapping when that base is too narrow for one line.
 */
#include "core/CMCommonDef.h"
#include "core/CMErrorInfo.h"
#include "core/CMStatusKeyDef.h"
#include "core/CMStatusManager.h"
#include "testsupport/KxTestMain.h"
#include "ui/CMPopupMessage.h"
#include "ui/CMScale.h"
#include "ui/tests/UiTestSupport.h"

using namespace UiTest;

namespace
{
// "+n" raises code n, "-n" releases it, "gn" releases group n.
void Apply(const QStringList& events)
{
    // The first character picks the notification key and the rest is parsed as the code, so "+-3"
    // raises code -3.
    CMStatusManager* store = CMStatusManager::GetInstance();
    for (const QString& event : events) {
        const int value = event.mid(1).toInt();
        switch (event.at(0).toLatin1()) {
        case '+':
            store->SetValueNotify(STATUS_EVENT_ERROR_OCCURR_EVENT, value);
            break;
        case '-':
            store->SetValueNotify(STATUS_EVENT_ERROR_RELEASE_EVENT, value);
            break;
        case 'g':
            store->SetValueNotify(STATUS_EVENT_ERROR_GROUP_RELEASE_EVENT, value);
            break;
        default:
            // QFAIL returns only from Apply, recording the failure against the running test.
            QFAIL("bad event");
        }
    }
}
} // namespace

class TestCMPopupMessage : public QObject
{
    Q_OBJECT

private:
    QWidget* m_Screen = nullptr;

private slots:
    void initTestCase() { ApplyDesignScreen(); }

    void init()
    {
        m_Screen = new QWidget();
        m_Screen->resize(800, 600);
        m_Screen->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_Screen));
    }

    void cleanup()
    {
        delete m_Screen;
        m_Screen = nullptr;
    }

    void constructedHiddenAndStyled()
    {
        // A new popup is hidden and empty, and it is a child of the screen rather than a window,
        // with stay-on-top as its only window flag.
        CMPopupMessage popup(WIDGET_MAIN, m_Screen);
        QVERIFY(!popup.isVisible());
        QVERIFY(popup.text().isEmpty());
        QCOMPARE(popup.styleSheet(),
                 QStringLiteral("border: 2px solid rgb(244, 244, 244);background-color: rgb(244, 244, 244);"));
        QCOMPARE(popup.font().pointSizeF(), 15.0);
        QCOMPARE(int(popup.windowFlags()), int(Qt::WindowStaysOnTopHint));
        QVERIFY(!popup.isWindow());
        QCOMPARE(popup.parentWidget(), m_Screen);

        // The text constructor keeps nothing of its text.
        CMPopupMessage withText(WIDGET_MAIN, QStringLiteral("text"), m_Screen);
        QVERIFY(withText.text().isEmpty());
        QVERIFY(!withText.isVisible());
    }

    void groupsPerScreen_data()
    {
        QTest::addColumn<int>("widgetId");
        QTest::addColumn<QStringList>("events");
        QTest::addColumn<QString>("shown");

        // On the live view code 1 (group 1) wins over code 7 (group 3); releasing 1 uncovers 7,
        // and releasing group 3 leaves nothing shown.
        QTest::newRow("live: group 1 before group 3") << int(WIDGET_MAIN) << QStringList{"+1", "+7"}
                                                     << "KX-M9 not Connect";
        QTest::newRow("live: release 1 shows the shoot time-out")
            << int(WIDGET_MAIN) << QStringList{"+1", "+7", "-1"} << "Time-out occurs in shoot.";
        QTest::newRow("live: releasing group 3 hides") << int(WIDGET_MAIN) << QStringList{"+1", "+7", "-1", "g3"}
                                                      << "";
        QTest::newRow("live: group 4 is not shown") << int(WIDGET_MAIN) << QStringList{"+8"} << "";
        // Releasing code 11 while 1, 5 and 9 are raised clears all of them, even though 11 itself
        // was never raised.
        QTest::newRow("live: code 11 releases all") << int(WIDGET_MAIN) << QStringList{"+1", "+5", "+9", "-11"}
                                                   << "";
        // The folder setting screen ignores groups 3 and 4, so codes 7, 8 and 10 show nothing,
        // while code 6 from group 2 does show.
        QTest::newRow("folder choice: groups 3 and 4 invisible")
            << int(WIDGET_VIEW_FOLDER_SETTING) << QStringList{"+7", "+8", "+10"} << "";
        QTest::newRow("folder choice: group 2") << int(WIDGET_VIEW_FOLDER_SETTING) << QStringList{"+7", "+6"}
                                               << "Connecting (UDP) KX-M9...";
        // The APL thumbnail screen shows code 8 alone and ignores the rest.
        QTest::newRow("local folder: only code 8") << int(WIDGET_THUMBNAIL_APL) << QStringList{"+1", "+5", "+7"}
                                                  << "";
        QTest::newRow("local folder: No Image") << int(WIDGET_THUMBNAIL_APL) << QStringList{"+1", "+8"}
                                               << "No Image";
        // On the VEMRA thumbnail screen code 2 comes before code 8, and group 3 is hidden.
        QTest::newRow("unit storage: connection before group 4")
            << int(WIDGET_THUMBNAIL_VEMRA) << QStringList{"+8", "+2"} << "KX-M9 UDP not Connect";
        QTest::newRow("unit storage: group 3 hidden") << int(WIDGET_THUMBNAIL_VEMRA) << QStringList{"+7"} << "";
        // An id the popup does not know behaves like WIDGET_MAIN, where code 4 is shown ahead of
        // code 9.
        QTest::newRow("other id: as the live view") << 42 << QStringList{"+9", "+4"} << "KX-M9 Connect Timeout";
        // Code 0, one past the last detail code, a negative code and a very large one are all
        // dropped.
        QTest::newRow("unknown codes are dropped") << int(WIDGET_MAIN) << QStringList{"+0", QStringLiteral("+%1").arg(ERROR_INFO_DETAIL_CAPTURE_LINK_LOST + 1), "+-3", "+99999"}
                                                  << "";
    }

    void groupsPerScreen()
    {
        QFETCH(int, widgetId);
        QFETCH(QStringList, events);
        QFETCH(QString, shown);
        CMPopupMessage popup(widgetId, m_Screen);
        Apply(events);
        QCOMPARE(popup.text(), shown);
        QCOMPARE(popup.isVisible(), !shown.isEmpty());
    }

    void unknownCodeLogged()
    {
        CMPopupMessage popup(WIDGET_MAIN, m_Screen);
        // An unknown code writes one ERROR line naming the code and leaves the popup hidden.
        const QString line = QStringLiteral("ERROR - Unknown Error Code[4711]");
        const int before = CountLog(line);
        Apply({"+4711"});
        QCOMPARE(CountLog(line) - before, 1);
        QVERIFY(!popup.isVisible());
    }

    void switchingScreenReevaluates()
    {
        CMPopupMessage popup(WIDGET_THUMBNAIL_VEMRA, m_Screen);
        Apply({"+8", "+1"});
        QCOMPARE(popup.text(), QStringLiteral("KX-M9 not Connect"));
        // Switching the screen id re-evaluates the codes already raised: with 8 and 1 raised,
        // VEMRA shows code 1 and APL shows code 8; once 8 is released APL shows nothing, while
        // VEMRA still shows code 1.
        popup.SetWidgetID(WIDGET_THUMBNAIL_APL);
        QCOMPARE(popup.text(), QStringLiteral("No Image"));
        QVERIFY(popup.isVisible());
        Apply({"-8"});
        QVERIFY(!popup.isVisible());
        popup.SetWidgetID(WIDGET_THUMBNAIL_VEMRA);
        QCOMPARE(popup.text(), QStringLiteral("KX-M9 not Connect"));
        QVERIFY(popup.isVisible());
    }

    void otherKeysChangeNothing()
    {
        CMPopupMessage popup(WIDGET_MAIN, m_Screen);
        Apply({"+5"});
        const QSize size = popup.size();
        // A notification on a key other than the three error keys leaves text, size and visibility
        // as they were, and it does not re-show a popup hidden by hand.
        CMStatusManager::GetInstance()->SetValueNotify(STATUS_EVENT_DISPLAY_BOTTON_MAIN_WIDGET, 0);
        QCOMPARE(popup.text(), QStringLiteral("Connecting KX-M9..."));
        QCOMPARE(popup.size(), size);
        QVERIFY(popup.isVisible());

        popup.hide();
        CMStatusManager::GetInstance()->SetValueNotify(STATUS_CAMERA_ACTIVE, true);
        QVERIFY(!popup.isVisible());
    }

    void showWithoutMessageHidesAgain()
    {
        CMPopupMessage popup(WIDGET_MAIN, m_Screen);
        popup.show();
        // Calling show() with no applicable message hides the popup again, and UpdateVisible does
        // the same.
        QVERIFY(!popup.isVisible());
        popup.UpdateVisible();
        QVERIFY(!popup.isVisible());
    }

    void clearHoldsUntilTheNextEvent()
    {
        CMPopupMessage popup(WIDGET_MAIN, m_Screen);
        Apply({"+10"});
        QVERIFY(popup.isVisible());
        // Clear hides the popup and empties its text but keeps code 10 raised; neither
        // UpdateVisible nor show brings it back until a new error event arrives.
        popup.Clear();
        QVERIFY(!popup.isVisible());
        QVERIFY(popup.text().isEmpty());
        popup.UpdateVisible();
        popup.show();
        QVERIFY(!popup.isVisible());
        // The raised flag stayed: the next event shows it again.
        Apply({"+7"});
        // Code 7 comes before code 10, so raising 7 shows its text and releasing 7 uncovers the
        // text of code 10.
        QCOMPARE(popup.text(), QStringLiteral("Time-out occurs in shoot."));
        Apply({"-7"});
        QCOMPARE(popup.text(), QStringLiteral("Recieving..."));
    }

    void sizeFollowsTheText()
    {
        CMPopupMessage popup(WIDGET_MAIN, m_Screen);
        Apply({"+1"});
        // The size equals sizeHint, which adds a 24-pixel margin on each side, so the width is at
        // least the text advance plus 48.
        QCOMPARE(popup.contentsMargins(), QMargins(24, 24, 24, 24));
        const QSize sizeHint = popup.sizeHint();
        QCOMPARE(popup.size(), sizeHint);
        QVERIFY(popup.width() > popup.fontMetrics().horizontalAdvance(popup.text()) + 48 - 1);
    }

    void centredOverTheBase_data()
    {
        QTest::addColumn<QPoint>("offset");
        QTest::newRow("no offset") << QPoint(0, 0);
        QTest::newRow("left and down") << QPoint(-20, 10);
    }

    void centredOverTheBase()
    {
        QFETCH(QPoint, offset);
        QWidget base(m_Screen);
        base.setGeometry(50, 30, 400, 300);
        base.show();
        CMPopupMessage popup(WIDGET_MAIN, m_Screen);
        popup.SetBaseWidget(&base);
        popup.SetOffset(offset.x(), offset.y());
        Apply({"+3"});
        popup.repaint();
        // The position is the base position plus half the spare room plus the offset: for a
        // 400x300 base at (50, 30) and a popup w wide, x = 50 + (400 - w) / 2 + offset.x.
        const QPoint expected(50 + (400 - popup.width()) / 2 + offset.x(), 30 + (300 - popup.height()) / 2 + offset.y());
        QCOMPARE(popup.pos(), expected);
    }

    // A base too narrow for the message on one line: the message wraps to
    // the base's width less its edges and stays over the base; a base wide
    // enough again gives back the one line. The base is a widget of its own
    // or, without one, the parent.
    void followsTheBaseWidth_data()
    {
        QTest::addColumn<bool>("ownBase");
        QTest::newRow("base widget") << true;
        QTest::newRow("parent") << false;
    }

    void followsTheBaseWidth()
    {
        QFETCH(bool, ownBase);
        QWidget parent(m_Screen);
        parent.setGeometry(0, 0, 800, 600);
        QWidget base(&parent);
        base.setGeometry(20, 10, 760, 500);
        parent.show();
        QWidget* const shownOver = ownBase ? &base : &parent;
        CMPopupMessage popup(WIDGET_MAIN, &parent);
        if (ownBase) {
            popup.SetBaseWidget(&base);
        }
        Apply({QStringLiteral("+%1").arg(ERROR_INFO_DETAIL_NO_CONNECTION_CHOSEN)});
        QCOMPARE(popup.text(), QStringLiteral("No connection chosen: choose one in Connect Setting"));
        QVERIFY(popup.isVisible());
        // edges is the room kept on both sides of the base, 16 dp each, converted to pixels by
        // CMScale.
        const int edges = 2 * CMScale::DpToPxX(16);
        const QSize oneLine = popup.sizeHint();
        QVERIFY(oneLine.width() + edges <= shownOver->width());
        QCOMPARE(popup.size(), oneLine);

        // The narrowed base holds half the one-line width plus edges, so the popup takes the base
        // width minus edges and wraps to heightForWidth at that width, which is taller than one
        // line.
        const QSize narrow(oneLine.width() / 2 + edges, 400);
        shownOver->resize(narrow);
        QCOMPARE(popup.width(), narrow.width() - edges);
        QVERIFY(popup.height() > oneLine.height());
        QCOMPARE(popup.height(), popup.heightForWidth(popup.width()));
        QVERIFY2(shownOver->geometry().contains(popup.geometry()),
                 qPrintable(QStringLiteral("popup %1,%2 %3x%4")
                                .arg(popup.x()).arg(popup.y()).arg(popup.width()).arg(popup.height())));
        const QPoint centre = shownOver->geometry().center();
        // The wrapped popup stays inside the base and is centred on it horizontally, allowing one
        // pixel.
        QVERIFY(qAbs(popup.geometry().center().x() - centre.x()) <= 1);

        shownOver->resize(760, 500);
        // Restoring the base width brings back the one-line size and turns word wrap off.
        QCOMPARE(popup.size(), oneLine);
        QVERIFY(!popup.wordWrap());
        Apply({QStringLiteral("-%1").arg(ERROR_INFO_DETAIL_NO_CONNECTION_CHOSEN)});
    }

    // Without a base the parent is the base, and its own position is added.
    void centredOverTheParent()
    {
        QWidget inner(m_Screen);
        inner.setGeometry(10, 20, 300, 200);
        inner.show();
        CMPopupMessage popup(WIDGET_MAIN, &inner);
        Apply({"+4"});
        popup.repaint();
        // The popup is a child of inner, yet its position adds inner's own (10, 20) to the
        // centring within the 300x200 area.
        QCOMPARE(popup.pos(), QPoint(10 + (300 - popup.width()) / 2, 20 + (200 - popup.height()) / 2));
    }

    // A base widget deleted before the popup is not used any more.
    void baseDeletedFirst()
    {
        auto* base = new QWidget(m_Screen);
        base->setGeometry(0, 0, 100, 100);
        CMPopupMessage popup(WIDGET_MAIN, m_Screen);
        popup.SetBaseWidget(base);
        delete base;
        Apply({"+3"});
        popup.repaint();
        // With its base deleted, the popup centres over the 800x600 parent instead.
        QCOMPARE(popup.pos(), QPoint((800 - popup.width()) / 2, (600 - popup.height()) / 2));
        Apply({"-3"});
    }

    void parentPosition()
    {
        QWidget top;
        QWidget middle(&top);
        middle.move(5, 6);
        QWidget inner(&middle);
        inner.move(7, 8);
        QWidget leaf(&inner);
        CMPopupMessage popup(WIDGET_MAIN, m_Screen);
        // GetParentPos adds up the positions of the widget's ancestors: for leaf that is inner (7,
        // 8) plus middle (5, 6) plus top; a widget with no parent gives its own position, and
        // nullptr gives a null point.
        QCOMPARE(popup.GetParentPos(&top), top.pos());
        QCOMPARE(popup.GetParentPos(&inner), QPoint(5, 6) + QPoint(0, 0));
        QCOMPARE(popup.GetParentPos(&leaf), QPoint(7, 8) + QPoint(5, 6));
        QCOMPARE(popup.GetParentPos(nullptr), QPoint());
    }

    void destroyedPopupIsDisconnected()
    {
        auto* popup = new CMPopupMessage(WIDGET_MAIN, m_Screen);
        delete popup;
        // Notifications posted after the popup is deleted must not reach it; the test passes by
        // not crashing.
        Apply({"+1", "-1"});
    }
};

KX_TEST_MAIN(TestCMPopupMessage)
#include "tst_CMPopupMessage.moc"
