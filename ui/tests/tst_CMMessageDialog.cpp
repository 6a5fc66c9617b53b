/*
 * Checks CMMessageDialog, an overlay that covers its parent and shows a title, a message and up to
 * two buttons chosen by a bit mask. Each test shows a fresh 1024x768 parent, calls ShowMessage(id,
 * message, title, left gap, mask) and lets the layout settle. It then finds the inner parts by
 * object name to check geometry, styling and visibility. A button click logs a line, emits
 * OnButtonClickedEvent with the id and the button, hides the dialog and clears the show flag in
 * the shared CMStatusManager. The same dialog can then be shown again with a new id.
 */
#include "core/CMStatusKeyDef.h"
#include "core/CMStatusManager.h"
#include "resources/KxResources.h"
#include "testsupport/KxTestMain.h"
#include "ui/CMMessageDialog.h"
#include "ui/tests/UiTestSupport.h"

#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>

using namespace UiTest;

class TestCMMessageDialog : public QObject
{
    Q_OBJECT

private:
    QWidget* m_Parent = nullptr;

    // Finds a child by object name; the assert stops a debug run as soon as a name is no longer
    // found, instead of failing later on a null pointer.
    template <typename T>
    static T* Part(CMMessageDialog* dialog, const char* name)
    {
        T* part = dialog->findChild<T*>(QString::fromLatin1(name));
        Q_ASSERT(part != nullptr);
        return part;
    }

    // Runs several event passes before geometry is read, because layout and resize work done in
    // one pass can post more work for the next.
    static void Settle()
    {
        for (int i = 0; i < 3; ++i) {
            QApplication::processEvents();
        }
    }

private slots:
    void initTestCase()
    {
        // Resources are loaded once so that the button icons can be found; constructedHidden
        // checks that they are not null.
        KxInitResources();
        ApplyDesignScreen();
    }

    void init()
    {
        m_Parent = new QWidget();
        m_Parent->resize(1024, 768);
        m_Parent->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_Parent));
    }

    void cleanup()
    {
        delete m_Parent;
        m_Parent = nullptr;
    }

    void constructedHidden()
    {
        CMMessageDialog dialog(m_Parent);
        QVERIFY(!dialog.isVisibleTo(m_Parent));
        QCOMPARE(dialog.objectName(), QStringLiteral("CMMessageDialog"));
        // A new dialog has id 0, no display mask, no left gap and no clicked button.
        QCOMPARE(dialog.m_ID, 0);
        QCOMPARE(dialog.m_DispBtns, 0u);
        QCOMPARE(dialog.m_LeftSpaceDp, 0);
        QCOMPARE(int(dialog.m_ClickedBtn), 0);
        // The button map holds OK and Cancel, in that order.
        QCOMPARE(dialog.m_BtnMap->keys(),
                 QList<CMMessageDialog::EN_BUTTON_TYPE>({CMMessageDialog::EN_BUTTON_OK, CMMessageDialog::EN_BUTTON_CANCEL}));
        auto* ok = Part<QPushButton>(&dialog, "m_btnOK");
        auto* cancel = Part<QPushButton>(&dialog, "m_btnCancel");
        QVERIFY(ok->text().isEmpty());
        QVERIFY(cancel->text().isEmpty());
        QVERIFY(ok->isFlat());
        // OK must yield a pixmap in normal mode with state off, and Cancel one in disabled mode
        // with state on.
        QVERIFY(!ok->icon().pixmap(QSize(68, 36), QIcon::Normal, QIcon::Off).isNull());
        QVERIFY(!cancel->icon().pixmap(QSize(68, 36), QIcon::Disabled, QIcon::On).isNull());
    }

    void hiddenWhenTheParentIsShownLater()
    {
        QWidget parent;
        parent.resize(400, 300);
        CMMessageDialog dialog(&parent);
        parent.show();
        QVERIFY(QTest::qWaitForWindowExposed(&parent));
        // Showing the parent does not make the child dialog visible; this test never calls
        // ShowMessage, and the dialog stays hidden.
        QVERIFY(!dialog.isVisible());
    }

    void layoutOfTheBox()
    {
        CMMessageDialog dialog(m_Parent);
        // Mask 0x2100 shows both buttons, since 0x100 is OK and 0x2000 is Cancel as in
        // buttonMask_data; a left gap of 0 keeps the box centred.
        dialog.ShowMessage(0, QStringLiteral("Do you want to exit the application ?"), QStringLiteral("Exit"), 0, 0x2100);
        Settle();

        QVERIFY(dialog.isVisible());
        // The dialog fills its parent and sets STATUS_SHOW_MESSAGE_DIALOG to true in the status
        // store.
        QCOMPARE(dialog.geometry(), QRect(0, 0, 1024, 768));
        QCOMPARE(CMStatusManager::GetInstance()->GetValue(STATUS_SHOW_MESSAGE_DIALOG), QVariant(true));

        auto* box = Part<QWidget>(&dialog, "widget");
        auto* title = Part<QLabel>(&dialog, "m_lblTitle");
        auto* message = Part<QLabel>(&dialog, "m_lblMessage");
        auto* line = Part<QFrame>(&dialog, "m_line");
        auto* ok = Part<QPushButton>(&dialog, "m_btnOK");
        auto* cancel = Part<QPushButton>(&dialog, "m_btnCancel");

        QCOMPARE(title->text(), QStringLiteral("Exit"));
        QCOMPARE(message->text(), QStringLiteral("Do you want to exit the application ?"));
        QCOMPARE(title->font().pointSizeF(), 15.0);
        QCOMPARE(message->font().pointSizeF(), 15.0);

        QCOMPARE(box->width(), 425);
        // The 425-pixel box is centred on the parent's centre (512, 384), allowing one pixel for
        // rounding.
        QVERIFY(qAbs(box->geometry().center().x() - 512) <= 1);
        QVERIFY(qAbs(box->geometry().center().y() - 384) <= 1);
        // Title and message are 377 wide, which is the box width minus 24 on each side.
        QCOMPARE(title->size(), QSize(377, 24));
        QCOMPARE(message->width(), 377);
        QCOMPARE(line->height(), 1);
        QCOMPARE(line->styleSheet(), QStringLiteral("background-color: rgb(100, 100, 100);"));

        // From the top: 12, title 24, 12, rule 1, 44, message, 36, buttons 56.
        QCOMPARE(title->mapTo(box, QPoint(0, 0)), QPoint(24, 12));
        // Down the stack, 12 + 24 + 12 puts the rule at 48, and 48 + 1 + 44 puts the message at
        // 93.
        QCOMPARE(line->mapTo(box, QPoint(0, 0)).y(), 48);
        QCOMPARE(message->mapTo(box, QPoint(0, 0)), QPoint(24, 93));
        QCOMPARE(box->height(), 93 + message->height() + 36 + 56);

        QCOMPARE(ok->size(), QSize(68, 56));
        QCOMPARE(cancel->size(), QSize(68, 56));
        QCOMPARE(ok->iconSize(), QSize(68, 36));
        QVERIFY(cancel->x() < ok->x());
        // Cancel sits left of OK with 23 pixels between them, and the pair is centred, so the room
        // on either side differs by at most one pixel.
        QCOMPARE(ok->x() - (cancel->x() + cancel->width()), 23);
        const int leftRoom = cancel->mapTo(box, QPoint(0, 0)).x();
        const int rightRoom = box->width() - (ok->mapTo(box, QPoint(0, 0)).x() + ok->width());
        QVERIFY(qAbs(leftRoom - rightRoom) <= 1);
        QCOMPARE(ok->styleSheet(), QStringLiteral("QPushButton{  background-color:rgba( 0 , 0 , 0 , 0 );  "
                                                  "border-radius:2px;  margin:10px 0px 10px 0px;}"
                                                  "QPushButton:pressed{  background-color:rgba( 220 , 220 , 220 , 0.6 );}"));

        QCOMPARE(box->styleSheet(),
                 QStringLiteral("QWidget {  background-color: rgb(244 , 244 , 244);  border-radius:2px;}"));
        auto* shadow = qobject_cast<QGraphicsDropShadowEffect*>(box->graphicsEffect());
        QVERIFY(shadow != nullptr);
        QCOMPARE(shadow->color(), QColor(0, 0, 0, 56));
        QCOMPARE(shadow->blurRadius(), 12.0);
        QCOMPARE(shadow->offset(), QPointF(0, 15));
    }

    void leftGapMovesTheBox()
    {
        CMMessageDialog dialog(m_Parent);
        dialog.ShowMessage(2, QStringLiteral("Do you want to delete ?"), QStringLiteral("Delete"), 80, 0x2100);
        Settle();
        auto* box = Part<QWidget>(&dialog, "widget");
        // A left gap of 80 moves the box centre right by half of it, 40, to 552.
        QVERIFY(qAbs(box->geometry().center().x() - (512 + 40)) <= 1);
    }

    void buttonMask_data()
    {
        QTest::addColumn<int>("mask");
        QTest::addColumn<bool>("okShown");
        QTest::addColumn<bool>("cancelShown");
        QTest::newRow("OK") << 0x100 << true << false;
        QTest::newRow("Cancel") << 0x2000 << false << true;
        QTest::newRow("both") << 0x2100 << true << true;
        QTest::newRow("none") << 0 << false << false;
        // Bits other than 0x100 and 0x2000 show no button; 0x4011 contains neither.
        QTest::newRow("other bits") << 0x4011 << false << false;
    }

    void buttonMask()
    {
        QFETCH(int, mask);
        QFETCH(bool, okShown);
        QFETCH(bool, cancelShown);
        CMMessageDialog dialog(m_Parent);
        dialog.ShowMessage(1, QStringLiteral("m"), QStringLiteral("t"), 0, mask);
        QCOMPARE(Part<QPushButton>(&dialog, "m_btnOK")->isVisibleTo(&dialog), okShown);
        QCOMPARE(Part<QPushButton>(&dialog, "m_btnCancel")->isVisibleTo(&dialog), cancelShown);
        // ShowMessage makes the dialog visible even when no button is shown.
        QVERIFY(dialog.isVisible());
    }

    void answer_data()
    {
        QTest::addColumn<QString>("button");
        QTest::addColumn<int>("value");
        // The reported values 256 and 8192 equal the mask bits 0x100 and 0x2000 of the clicked
        // button.
        QTest::newRow("OK") << QStringLiteral("m_btnOK") << 256;
        QTest::newRow("Cancel") << QStringLiteral("m_btnCancel") << 8192;
    }

    void answer()
    {
        QFETCH(QString, button);
        QFETCH(int, value);
        CMMessageDialog dialog(m_Parent);
        QSignalSpy spy(&dialog, &CMMessageDialog::OnButtonClickedEvent);
        const QString line = QStringLiteral("INFO  - [OP] ID =7 enbtn = %1 "
                                            "(void CMMessageDialog::OnBtnclicked(CMMessageDialog::EN_BUTTON_TYPE))")
                                 .arg(value);
        // The log is counted before the click and again inside the slot, which shows that the OP
        // line is written before the signal goes out.
        const int before = CountLog(line);
        int loggedAtSignal = -1;
        bool visibleAtSignal = false;
        connect(&dialog, &CMMessageDialog::OnButtonClickedEvent, this, [&] {
            loggedAtSignal = CountLog(line) - before;
            // Visibility is read inside the slot: the dialog is still shown when the signal fires
            // and is hidden only after it.
            visibleAtSignal = dialog.isVisible();
        });

        dialog.ShowMessage(7, QStringLiteral("Do you want to delete ?"), QStringLiteral("Delete"), 80, 0x2100);
        Settle();
        QTest::mouseClick(dialog.findChild<QPushButton*>(button), Qt::LeftButton);

        QCOMPARE(spy.count(), 1);
        QCOMPARE(spy.at(0).at(0).toInt(), 7);
        QCOMPARE(int(spy.at(0).at(1).value<CMMessageDialog::EN_BUTTON_TYPE>()), value);
        QCOMPARE(loggedAtSignal, 1);
        QVERIFY(visibleAtSignal);
        QVERIFY(!dialog.isVisible());
        QCOMPARE(int(dialog.m_ClickedBtn), value);
        // Answering clears the show flag that ShowMessage raised.
        QCOMPARE(CMStatusManager::GetInstance()->GetValue(STATUS_SHOW_MESSAGE_DIALOG), QVariant(false));

        // A closed box can be asked again.
        dialog.ShowMessage(8, QStringLiteral("again"), QStringLiteral("t"), 0, 0x2100);
        QVERIFY(dialog.isVisible());
        QTest::mouseClick(dialog.findChild<QPushButton*>(button), Qt::LeftButton);
        QCOMPARE(spy.count(), 2);
        QCOMPARE(spy.at(1).at(0).toInt(), 8);
    }

    void longMessageIsCut()
    {
        CMMessageDialog dialog(m_Parent);
        const QString text(200, QLatin1Char('W'));
        dialog.ShowMessage(0, text, QStringLiteral("t"), 0, 0x100);
        Settle();
        auto* message = Part<QLabel>(&dialog, "m_lblMessage");
        QVERIFY(!message->wordWrap());
        QCOMPARE(message->width(), 377);
        QCOMPARE(Part<QWidget>(&dialog, "widget")->width(), 425);
        // The label keeps one line at a fixed width of 377 even though its text asks for more, so
        // the box stays 425 wide and the text is cut.
        QVERIFY(message->sizeHint().width() > 377);
    }

    void followsTheParentSizeWhenShownAgain()
    {
        CMMessageDialog dialog(m_Parent);
        dialog.ShowMessage(0, QStringLiteral("m"), QStringLiteral("t"), 0, 0x2100);
        QCOMPARE(dialog.size(), QSize(1024, 768));
        QTest::mouseClick(Part<QPushButton>(&dialog, "m_btnOK"), Qt::LeftButton);
        m_Parent->resize(900, 700);
        // Each ShowMessage sizes the dialog to its parent's current size, so a resize between two
        // calls is picked up.
        dialog.ShowMessage(0, QStringLiteral("m"), QStringLiteral("t"), 0, 0x2100);
        QCOMPARE(dialog.size(), QSize(900, 700));
    }

    // An owner that deletes the box from its answer slot does not crash it.
    void ownerDeletesTheBoxInItsSlot()
    {
        QPointer<CMMessageDialog> dialog = new CMMessageDialog(m_Parent);
        // The slot deletes the dialog while its click handling is still on the stack; the QPointer
        // shows that the deletion happened, and the test passes if the click returns without a
        // crash.
        connect(dialog.data(), &CMMessageDialog::OnButtonClickedEvent, this, [&] { delete dialog.data(); });
        dialog->ShowMessage(3, QStringLiteral("m"), QStringLiteral("t"), 0, 0x2100);
        QTest::mouseClick(Part<QPushButton>(dialog, "m_btnCancel"), Qt::LeftButton);
        QVERIFY(dialog.isNull());
    }
};

KX_TEST_MAIN(TestCMMessageDialog)
#include "tst_CMMessageDialog.moc"
