/*
 * Qt Test cases for two event-forwarding widgets. CMWidget emits a press or release signal and
 * then lets the mouse event travel on to its parent. CMLineEdit emits focus-in and focus-out
 * signals once the base handling has run, whether focus is moved by a call, by the Tab key or by a
 * click. The local Parent records which mouse events actually reach it.
 */
#include "testsupport/KxAwait.h"
#include "testsupport/KxTestMain.h"
#include "ui/CMLineEdit.h"
#include "ui/CMWidget.h"
#include "ui/tests/UiTestSupport.h"

#include <QSignalSpy>
#include <QVBoxLayout>

using namespace UiTest;

namespace
{
// Records the mouse events that travel on to it.
class Parent : public QWidget
{
public:
    // Logs in arrival order the mouse events that propagate up to this widget.
    QStringList m_Seen;

protected:
    void mousePressEvent(QMouseEvent*) override { m_Seen.append(QStringLiteral("press")); }
    void mouseReleaseEvent(QMouseEvent*) override { m_Seen.append(QStringLiteral("release")); }
};
} // namespace

class TestCMEventWidgets : public QObject
{
    Q_OBJECT

private slots:
    void tapSignalsAndTravelsOn()
    {
        Parent parent;
        parent.resize(200, 200);
        auto* area = new CMWidget(&parent);
        area->setGeometry(10, 10, 100, 100);
        QStringList order;
        // Each lambda takes a snapshot of the parent's log when the signal fires. An empty log at
        // press time, and only "press" at release time, show that each signal comes before the
        // parent sees the event.
        connect(area, &CMWidget::OnMousePressEvent, this, [&] {
            order.append(QStringLiteral("pressSignal:") + parent.m_Seen.join(QLatin1Char(',')));
        });
        connect(area, &CMWidget::OnMouseReleaseEvent, this, [&] {
            order.append(QStringLiteral("releaseSignal:") + parent.m_Seen.join(QLatin1Char(',')));
        });
        parent.show();
        QVERIFY(QTest::qWaitForWindowExposed(&parent));

        QTest::mousePress(area, Qt::LeftButton, Qt::NoModifier, QPoint(5, 5));
        QTest::mouseRelease(area, Qt::LeftButton, Qt::NoModifier, QPoint(5, 5));
        // Each signal once, before the event reaches the parent.
        QCOMPARE(order, QStringList({QStringLiteral("pressSignal:"), QStringLiteral("releaseSignal:press")}));
        // Both events still travel on to the parent, after the signals have fired.
        QCOMPARE(parent.m_Seen, QStringList({QStringLiteral("press"), QStringLiteral("release")}));
    }

    // With no slots connected, a click still reaches the parent as one press and one release.
    void unconnectedAreaIsAPlainWidget()
    {
        Parent parent;
        auto* area = new CMWidget(&parent);
        area->resize(50, 50);
        parent.show();
        QVERIFY(QTest::qWaitForWindowExposed(&parent));
        QTest::mouseClick(area, Qt::LeftButton);
        QCOMPARE(parent.m_Seen.size(), 2);
    }

    void focusSignals()
    {
        QWidget window;
        auto* layout = new QVBoxLayout(&window);
        auto* first = new CMLineEdit(&window);
        auto* second = new CMLineEdit(QStringLiteral("text"), &window);
        layout->addWidget(first);
        layout->addWidget(second);
        QCOMPARE(second->text(), QStringLiteral("text"));

        QSignalSpy firstIn(first, &CMLineEdit::OnFocusInEvent);
        QSignalSpy firstOut(first, &CMLineEdit::OnFocusOutEvent);
        QSignalSpy secondIn(second, &CMLineEdit::OnFocusInEvent);
        QSignalSpy secondOut(second, &CMLineEdit::OnFocusOutEvent);
        // The base handling runs first: the line edit has focus when the signal comes.
        bool hadFocus = false;
        connect(second, &CMLineEdit::OnFocusInEvent, this, [&] { hadFocus = second->hasFocus(); });

        window.show();
        // The window must be active before any focus events are delivered.
        QApplication::setActiveWindow(&window);
        QVERIFY(QTest::qWaitForWindowActive(&window));
        // The window hands its focus to the first field.
        QTRY_COMPARE_WITH_TIMEOUT(firstIn.count(), 1, KX_AWAIT_MSEC);

        // By a call.
        second->setFocus(Qt::OtherFocusReason);
        QCOMPARE(secondIn.count(), 1);
        QCOMPARE(firstOut.count(), 1);
        QVERIFY(hadFocus);
        // By the tab key.
        QTest::keyClick(second, Qt::Key_Tab);
        QCOMPARE(firstIn.count(), 2);
        QCOMPARE(secondOut.count(), 1);
        // By a tap.
        QTest::mouseClick(second, Qt::LeftButton);
        QCOMPARE(secondIn.count(), 2);
        QCOMPARE(firstOut.count(), 2);
    }
};

KX_TEST_MAIN(TestCMEventWidgets)
#include "tst_CMEventWidgets.moc"
