/*
 * Tests the dim backdrop of CMBaseDialog. There is none at construction, and when shown it is one
 * child of the covered widget. Showing it again replaces it rather than stacking a second one.
 * Hiding removes it, and it is gone along with the dialog or the covered widget.
 */
#include "testsupport/KxTestMain.h"
#include "ui/CMBaseDialog.h"
#include "ui/tests/UiTestSupport.h"

#include <QPointer>

using namespace UiTest;

class TestCMBaseDialog : public QObject
{
    Q_OBJECT

private:
    static QList<QWidget*> Backdrops(QWidget* cover)
    {
        QList<QWidget*> found;
        for (QWidget* child : cover->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
            // Backdrops are found by their exact style sheet among direct children, so any change
            // to that text makes these tests find none.
            if (child->styleSheet() == QStringLiteral("background-color: rgba(0,0,0,0.7)")) {
                found.append(child);
            }
        }
        return found;
    }

private slots:
    void constructed()
    {
        QWidget parent;
        CMBaseDialog dialog(&parent);
        QVERIFY(dialog.m_Backdrop.isNull());
        QCOMPARE(dialog.parentWidget(), &parent);
        QVERIFY(Backdrops(&parent).isEmpty());
    }

    void windowFlagsReplaced()
    {
        CMBaseDialog dialog;
        dialog.setWindowFlags(Qt::Dialog | Qt::WindowStaysOnTopHint | Qt::WindowTitleHint);
        dialog.InitWindowFlags();
        QCOMPARE(int(dialog.windowFlags()), 0x801);
    }

    void backdropOverTheParent()
    {
        QWidget parent;
        parent.resize(640, 480);
        parent.show();
        CMBaseDialog dialog(&parent);
        dialog.SetBackdropVisible(true, nullptr);
        QList<QWidget*> shown = Backdrops(&parent);
        QCOMPARE(shown.size(), 1);
        QPointer<QWidget> first = shown.first();
        QCOMPARE(first->size(), QSize(640, 480));
        QCOMPARE(first->pos(), QPoint(0, 0));
        QVERIFY(first->isVisible());

        // Twice in a row: one backdrop, the new one.
        dialog.SetBackdropVisible(true, nullptr);
        // The first backdrop must be deleted at once, not later. No event loop runs in this test,
        // so a deferred delete would leave the pointer set.
        QVERIFY(first.isNull());
        QCOMPARE(Backdrops(&parent).size(), 1);

        dialog.SetBackdropVisible(false, &parent);
        QVERIFY(Backdrops(&parent).isEmpty());
        // Hiding again does nothing.
        dialog.SetBackdropVisible(false, nullptr);
        QVERIFY(dialog.m_Backdrop.isNull());
    }

    void coverOtherThanParent()
    {
        QWidget parent;
        parent.resize(640, 480);
        QWidget cover;
        cover.resize(200, 100);
        CMBaseDialog dialog(&parent);
        dialog.SetBackdropVisible(true, &cover);
        QCOMPARE(Backdrops(&cover).size(), 1);
        // Placed in the cover but sized to the dialog's parent, 640 x 480, not to the cover's 200
        // x 100.
        QCOMPARE(Backdrops(&cover).first()->size(), QSize(640, 480));
        QVERIFY(Backdrops(&parent).isEmpty());
    }

    // The covered widget goes first and takes the backdrop with it.
    void coverDeletedFirst()
    {
        QWidget parent;
        auto* cover = new QWidget();
        CMBaseDialog dialog(&parent);
        dialog.SetBackdropVisible(true, cover);
        delete cover;
        // The backdrop was the cover's child, so the dialog's guarded pointer is null and the
        // later hide must not touch it.
        QVERIFY(dialog.m_Backdrop.isNull());
        dialog.SetBackdropVisible(false, nullptr);
    }

    void withoutParent()
    {
        CMBaseDialog dialog;
        dialog.SetBackdropVisible(true, nullptr);
        // With no parent and no cover there is nothing to place a backdrop in. With a cover, the
        // backdrop takes the cover's size.
        QVERIFY(dialog.m_Backdrop.isNull());
        QWidget cover;
        cover.resize(300, 200);
        dialog.SetBackdropVisible(true, &cover);
        QCOMPARE(Backdrops(&cover).size(), 1);
        QCOMPARE(Backdrops(&cover).first()->size(), QSize(300, 200));
    }

    void destructorDeletesTheBackdrop()
    {
        QWidget parent;
        auto* dialog = new CMBaseDialog(&parent);
        dialog->SetBackdropVisible(true, nullptr);
        QPointer<QWidget> backdrop = Backdrops(&parent).first();
        delete dialog;
        // Deleting the dialog takes the backdrop with it, even though the backdrop is the parent's
        // child.
        QVERIFY(backdrop.isNull());
    }

    void backgroundColour()
    {
        QWidget w;
        CMBaseDialog::SetBackgroundColor(&w, QPalette::Text, QColor(4, 5, 6));
        // The disabled group is checked to show that the colour reaches groups other than the
        // active one.
        QCOMPARE(w.palette().color(QPalette::Disabled, QPalette::Text), QColor(4, 5, 6));
    }
};

KX_TEST_MAIN(TestCMBaseDialog)
#include "tst_CMBaseDialog.moc"
