#include "core/CMStatusKeyDef.h"
#include "core/CMStatusManager.h"
#include "imaging/ViewCtrlWidget.h"
#include "imaging/ViewWidget.h"
#include "screens/browser/CMDownloadDialog.h"
#include "screens/browser/CMThumListModel.h"
#include "screens/browser/CMThumListView.h"
#include "screens/browser/CMThumbnailGeneralButtons.h"
#include "screens/browser/ImageViewWidget.h"
#include "screens/browser/ThumbViewWidget.h"
#include "screens/browser/ThumbnailWidget.h"
#include "screens/browser/tests/BrowserTestSupport.h"
#include "screens/settings/ConnectSetting.h"
#include "screens/settings/ConnectTest.h"
#include "screens/settings/SettingMenu.h"
#include "sim/CMSimStorage.h"
#include "testsupport/KxAwait.h"
#include "testsupport/KxTestMain.h"
#include "app/tests/BrowserWindowTest.h"
#include "ui/CMMessageDialog.h"
#include "ui/CMOverlayGuard.h"
#include "ui/CMTapGuard.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTemporaryDir>
#include <QWindow>

#include <memory>

// Every way in through the user's hands, played on the real main window with
// the real input path (key and mouse events through its window): keys behind
// an overlay, Esc and Enter on each overlay, a double tap whose second tap
// lands on the screen the first one opened, and the names screen readers
// get. The simulated unit serves on 127.0.0.231 (downloads) and 127.0.0.233
// (an unasked log-in would show there).
class TestUserInput : public QObject, public BrowserWindowTest
{
    Q_OBJECT

private:
    QWindow* Window() const { return m_Window->windowHandle(); }
    CMThumbnailGeneralButtons* BrowserButtons() const
    {
        return Browser()->findChild<CMThumbnailGeneralButtons*>("m_pCMThumbnailGeneralButtons");
    }
    // The question the browser shows (the delete question), or null.
    CMMessageDialog* Question() const
    {
        for (CMMessageDialog* dialog : m_Window->findChildren<CMMessageDialog*>()) {
            if (dialog->isVisible() && dialog != m_Window->ExitDialog()) {
                return dialog;
            }
        }
        return nullptr;
    }
    QPushButton* Button(QWidget* in, const char* name) const { return in->findChild<QPushButton*>(name); }
    static int OpenOverlays() { return CMOverlayGuard::Instance()->OpenCount(); }

    void Key(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        QTest::keyClick(Window(), Qt::Key(key), modifiers);
    }
    void Tap(QWidget* widget)
    {
        QTest::mouseClick(Window(), Qt::LeftButton, Qt::NoModifier, widget->mapTo(m_Window.get(), widget->rect().center()));
    }
    static bool Inside(const QWidget* outer, const QWidget* inner)
    {
        return inner != nullptr && (inner == outer || outer->isAncestorOf(inner));
    }
    // The part of a button that takes a tap, in the window's coordinates:
    // Qt counts a press on the style sheet's margin as a press beside it.
    QRect Face(QPushButton* button) const
    {
        QStyleOptionButton option;
        option.initFrom(button);
        const QRect face = button->style()->subElementRect(QStyle::SE_PushButtonBevel, &option, button);
        return face.translated(button->mapTo(m_Window.get(), QPoint()));
    }
    // What a tap at the window's point p would reach.
    QWidget* At(QPoint p) const { return m_Window->childAt(p); }

    // Keys meant for anything behind the overlay go nowhere: each control
    // behind it is given the focus, and Space and a letter are sent
    // straight to it, as the window system sends keys to the focused widget.
    // The focus stays in the overlay, no button behind is pressed and no
    // field behind changes.
    void KeysBehindGoNowhere(QWidget* overlay)
    {
        int behind = 0;
        for (QWidget* widget : m_Window->findChildren<QWidget*>()) {
            auto* button = qobject_cast<QAbstractButton*>(widget);
            auto* edit = qobject_cast<QLineEdit*>(widget);
            if ((button == nullptr && edit == nullptr) || !widget->isVisible() || !widget->isEnabled() ||
                Inside(overlay, widget)) {
                continue;
            }
            ++behind;
            const QString name = widget->objectName();
            widget->setFocus(Qt::TabFocusReason);
            QVERIFY2(Inside(overlay, QApplication::focusWidget()),
                     qPrintable(QStringLiteral("the focus went to %1 behind the overlay").arg(name)));
            int pressed = 0;
            if (button != nullptr) {
                connect(button, &QAbstractButton::pressed, this, [&pressed]() { ++pressed; });
            }
            const QString text = edit != nullptr ? edit->text() : QString();
            for (int key : {int(Qt::Key_Space), int(Qt::Key_X)}) {
                QTest::keyClick(widget, Qt::Key(key));
            }
            if (button != nullptr) {
                disconnect(button, &QAbstractButton::pressed, this, nullptr);
            }
            QVERIFY2(pressed == 0, qPrintable(QStringLiteral("a key pressed %1 behind the overlay").arg(name)));
            QVERIFY2(edit == nullptr || edit->text() == text,
                     qPrintable(QStringLiteral("keys typed into %1 behind the overlay").arg(name)));
            QVERIFY2(overlay->isVisible(), qPrintable(QStringLiteral("a key sent to %1 closed the overlay").arg(name)));
        }
        QVERIFY(behind > 0);
        QVERIFY(Inside(overlay, QApplication::focusWidget()));
    }

    void MakeActiveWindow()
    {
        MakeWindow();
        QApplication::setActiveWindow(m_Window.get());
        QVERIFY(QTest::qWaitForWindowActive(m_Window.get()));
    }

    void ListAndWait(QPushButton* tab, int count)
    {
        Tap(tab);
        CMThumListView* view = Panel()->ListView();
        QTRY_COMPARE_WITH_TIMEOUT(view->GetRowCount(), count, KX_AWAIT_MSEC);
        for (int row = 0; row < count; ++row) {
            QTRY_VERIFY_WITH_TIMEOUT(view->Model()->IsReady(view->Model()->KeyAt(row)), KX_AWAIT_MSEC);
        }
    }

    void Render(const QString& name)
    {
        const QString dir = QString::fromLocal8Bit(qgetenv("KX_BINARY_DIR")) + QStringLiteral("/attack-render");
        QDir().mkpath(dir);
        QVERIFY(m_Window->grab().save(dir + QLatin1Char('/') + name + QStringLiteral(".png")));
    }

private slots:
    void initTestCase() { BrowserTest::InitTestCase(); }

    void init()
    {
        MakeFolders(4);
        Status()->SetValue(STATUS_BLUETOOTH_ENABLE, false, false);
        Status()->SetValue(STATUS_THUMBNAIL_LOCAL_DISPLAY_MODE, 1, false);
        Status()->SetValue(STATUS_THUMBNAIL_M9_DISPLAY_MODE, 1, false);
        // Nothing listens there: a connection test is refused at once.
        Status()->SetValue(STATUS_CONNECTION1_IP_ADDRESS, QStringLiteral("127.0.0.232"), false);
        MakeActiveWindow();
    }

    void cleanup()
    {
        Release();
        QCOMPARE(OpenOverlays(), 0);
    }

    // Two of the unit's pictures downloading, each file late: the dialog
    // open with the download under way, pressed from the keyboard.
    CMDownloadDialog* StartSlowDownload()
    {
        m_Unit = BrowserTest::StartUnit(QStringLiteral("127.0.0.231"), UnitFolder(), 4000);
        if (!m_Unit || !BrowserTest::LogIn(*m_Window->GetTcpConnection(), QStringLiteral("127.0.0.231"))) {
            return nullptr;
        }
        ListAndWait(Button(m_Window.get(), "btnVemraStrage"), 4);
        Tap(Button(Browser(), "m_btnSelect"));
        if (!QTest::qWaitFor([this] { return Panel()->IsSelectable(); }, KX_AWAIT_MSEC)) {
            return nullptr;
        }
        for (int row : {0, 2}) {
            Panel()->ListView()->selectionModel()->select(Panel()->ListView()->model()->index(row, 0),
                                                          QItemSelectionModel::Select);
        }
        QPushButton* download = BrowserButtons()->Button(CMThumbnailGeneralButtons::BUTTON_DOWNLOAD);
        if (!QTest::qWaitFor([download] { return download->isEnabled(); }, KX_AWAIT_MSEC)) {
            return nullptr;
        }
        download->setFocus(Qt::TabFocusReason);
        Key(Qt::Key_Space);
        return m_Window->findChild<CMDownloadDialog*>();
    }

    // On the download under way Enter does nothing (there is no default
    // answer that stops it) and Esc is Cancel: the download stops. On the
    // result, Esc closes it.
    void downloadDialogEscAndEnter()
    {
        CMDownloadDialog* dialog = StartSlowDownload();
        QVERIFY(dialog != nullptr && dialog->isVisible());
        QCOMPARE(dialog->ResultCode(), int(CMDownloadDialog::RESULT_RUNNING));
        Key(Qt::Key_Return);
        Key(Qt::Key_Enter);
        QVERIFY(dialog->isVisible());
        QCOMPARE(dialog->ResultCode(), int(CMDownloadDialog::RESULT_RUNNING));
        Key(Qt::Key_Escape);
        QTRY_COMPARE_WITH_TIMEOUT(dialog->ResultCode(), int(CMDownloadDialog::RESULT_STOPPED), KX_AWAIT_MSEC);
        QVERIFY(dialog->isVisible());
        Key(Qt::Key_Escape);
        QVERIFY(!dialog->isVisible());
        QCOMPARE(OpenOverlays(), 0);
    }

    // Download, then Tab Tab Tab Tab Space: the keys stay in the dialog.
    // Nothing behind it moves, no other overlay opens, and Space presses
    // the dialog's own button (Cancel, which stops the download).
    void keysBehindDownloadDialog()
    {
        // Each file comes late, so that the download is still under way.
        m_Unit = BrowserTest::StartUnit(QStringLiteral("127.0.0.231"), UnitFolder(), 4000);
        QVERIFY(m_Unit);
        QVERIFY(BrowserTest::LogIn(*m_Window->GetTcpConnection(), QStringLiteral("127.0.0.231")));
        ListAndWait(Button(m_Window.get(), "btnVemraStrage"), 4);
        Tap(Button(Browser(), "m_btnSelect"));
        QTRY_VERIFY_WITH_TIMEOUT(Panel()->IsSelectable(), KX_AWAIT_MSEC);
        for (int row : {0, 2}) {
            Panel()->ListView()->selectionModel()->select(Panel()->ListView()->model()->index(row, 0),
                                                          QItemSelectionModel::Select);
        }
        QPushButton* download = BrowserButtons()->Button(CMThumbnailGeneralButtons::BUTTON_DOWNLOAD);
        QTRY_VERIFY_WITH_TIMEOUT(download->isEnabled(), KX_AWAIT_MSEC);
        download->setFocus(Qt::TabFocusReason);
        Key(Qt::Key_Space);
        auto* dialog = m_Window->findChild<CMDownloadDialog*>();
        QVERIFY(dialog != nullptr);
        QVERIFY(dialog->isVisible());
        QCOMPARE(dialog->ResultCode(), int(CMDownloadDialog::RESULT_RUNNING));
        Render(QStringLiteral("download-with-focus"));
        KeysBehindGoNowhere(dialog);
        if (QTest::currentTestFailed()) {
            return;
        }

        const int screen = m_Window->CurrentWidgetID();
        const QPoint middle = m_Window->rect().center();
        const QPoint tabBar = Button(m_Window.get(), "btnMain")->mapTo(m_Window.get(), QPoint(5, 5));
        for (int i = 0; i < 4; ++i) {
            Key(Qt::Key_Tab);
        }
        Key(Qt::Key_Space);
        QCOMPARE(m_Window->CurrentWidgetID(), screen);
        QCOMPARE(m_Window->CurrentScreen(), static_cast<QWidget*>(Browser()));
        QVERIFY(dialog->isVisible());
        // The dialog still lies over everything, the tab bar included.
        QVERIFY(Inside(dialog, At(middle)));
        QVERIFY(Inside(dialog, At(tabBar)));
        QVERIFY(Inside(dialog, QApplication::focusWidget()));
        QCOMPARE(OpenOverlays(), 1);
        QVERIFY(m_Window->ExitDialog() == nullptr || !m_Window->ExitDialog()->isVisible());
        QVERIFY(!m_Window->ConnectSettingWidget()->GetConnectTest()->isVisible());
        QTRY_COMPARE_WITH_TIMEOUT(dialog->ResultCode(), int(CMDownloadDialog::RESULT_STOPPED), KX_AWAIT_MSEC);

        // Shift+Tab and Esc do not leave either; Enter closes the result.
        Key(Qt::Key_Tab, Qt::ShiftModifier);
        QVERIFY(Inside(dialog, QApplication::focusWidget()));
        Key(Qt::Key_Return);
        QVERIFY(!dialog->isVisible());
        QCOMPARE(OpenOverlays(), 0);
        // The focus is back where it was.
        QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(download));
    }

    // "Do you want to delete ?" over a local picture, then Shift+Tab and
    // Space: the picture behind stays, Space answers the question (Cancel),
    // and OK deletes the picture that is shown, and only that one.
    void deleteQuestionHoldsShiftTab()
    {
        const QStringList names{"A.jpg", "B.jpg", "C.jpg"};
        for (const QString& name : names) {
            QVERIFY(BrowserTest::WriteExifPicture(LocalFolder(), name, Qt::red));
        }
        ListAndWait(Button(m_Window.get(), "btnLocalStrage"), 3);
        Browser()->setActivedFile(1);
        QVERIFY(QMetaObject::invokeMethod(m_Window.get(), "ChangeForm", Q_ARG(int, WIDGET_IMAGE)));
        ImageViewWidget* image = m_Window->ImageView();
        const QString shown = image->CurrentFileName();
        QVERIFY(!shown.isEmpty());
        QPushButton* remove = image->Buttons()->Button(CMThumbnailGeneralButtons::BUTTON_DELETE);
        remove->setFocus(Qt::TabFocusReason);
        Key(Qt::Key_Space);
        CMMessageDialog* question = Question();
        QVERIFY(question != nullptr);
        Render(QStringLiteral("delete-question-with-focus"));
        KeysBehindGoNowhere(question);
        if (QTest::currentTestFailed()) {
            return;
        }

        Key(Qt::Key_Tab, Qt::ShiftModifier);
        QVERIFY(Inside(question, QApplication::focusWidget()));
        Key(Qt::Key_Space);
        QCOMPARE(image->CurrentFileName(), shown);
        QCOMPARE(m_Window->CurrentWidgetID(), int(WIDGET_IMAGE));
        QVERIFY(!question->isVisible());
        for (const QString& name : names) {
            QVERIFY2(QFileInfo::exists(LocalFolder() + '/' + name), qPrintable(name));
        }

        // Asked again, Esc is Cancel: nothing goes.
        remove->setFocus(Qt::TabFocusReason);
        Key(Qt::Key_Space);
        question = Question();
        QVERIFY(question != nullptr);
        Key(Qt::Key_Escape);
        QVERIFY(!question->isVisible());
        for (const QString& name : names) {
            QVERIFY2(QFileInfo::exists(LocalFolder() + '/' + name), qPrintable(name));
        }

        // Asked again, Enter gives the default answer: the shown picture goes.
        remove->setFocus(Qt::TabFocusReason);
        Key(Qt::Key_Space);
        question = Question();
        QVERIFY(question != nullptr);
        Key(Qt::Key_Enter);
        QVERIFY(!question->isVisible());
        for (const QString& name : names) {
            QTRY_COMPARE_WITH_TIMEOUT(QFileInfo::exists(LocalFolder() + '/' + name), name != shown, KX_AWAIT_MSEC);
        }
    }

    // The picture behind an open delete question changes without the user
    // (another screen, a refresh): the question is withdrawn, nothing goes.
    void deleteQuestionWithdrawnWhenPictureChanges()
    {
        const QStringList names{"A.jpg", "B.jpg"};
        for (const QString& name : names) {
            QVERIFY(BrowserTest::WriteExifPicture(LocalFolder(), name, Qt::blue));
        }
        ListAndWait(Button(m_Window.get(), "btnLocalStrage"), 2);
        Browser()->setActivedFile(0);
        QVERIFY(QMetaObject::invokeMethod(m_Window.get(), "ChangeForm", Q_ARG(int, WIDGET_IMAGE)));
        ImageViewWidget* image = m_Window->ImageView();
        image->Buttons()->Button(CMThumbnailGeneralButtons::BUTTON_DELETE)->click();
        QPointer<CMMessageDialog> question = Question();
        QVERIFY(question != nullptr);
        QTRY_VERIFY_WITH_TIMEOUT(!image->Viewer()->findChild<ViewWidget*>()->isMoving(), KX_AWAIT_MSEC);
        QVERIFY(QMetaObject::invokeMethod(image->Viewer(), "clickedNextImage"));
        QCOMPARE(image->GetCurrentIndex(), 1);
        QVERIFY(!question->isVisible());
        for (const QString& name : names) {
            QVERIFY2(QFileInfo::exists(LocalFolder() + '/' + name), qPrintable(name));
        }
    }

    // Esc means Cancel, Enter the default answer, on the exit question.
    void exitQuestionKeys_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<bool>("closes");
        QTest::newRow("Esc cancels") << int(Qt::Key_Escape) << false;
        QTest::newRow("Enter exits") << int(Qt::Key_Return) << true;
        QTest::newRow("keypad Enter exits") << int(Qt::Key_Enter) << true;
        QTest::newRow("a letter does nothing") << int(Qt::Key_A) << false;
    }

    void exitQuestionKeys()
    {
        QFETCH(int, key);
        QFETCH(bool, closes);
        Tap(Button(m_Window.get(), "btnExit"));
        CMMessageDialog* question = m_Window->ExitDialog();
        QVERIFY(question != nullptr && question->isVisible());
        QVERIFY(Inside(question, QApplication::focusWidget()));
        if (key == Qt::Key_Escape) {
            Render(QStringLiteral("exit-question-with-focus"));
        }
        Key(key);
        QCOMPARE(m_Window->isVisible(), !closes);
        QCOMPARE(question->isVisible(), key == Qt::Key_A);
        if (key == Qt::Key_A) {
            Key(Qt::Key_Escape);
            QVERIFY(!question->isVisible());
            QVERIFY(m_Window->isVisible());
        }
    }

    // Something behind the exit question takes the focus, and a screen is
    // brought forward behind it: the focus comes back, the question stays
    // on top and keeps every key.
    void behindTheQuestionNothingSurfaces()
    {
        Tap(Button(m_Window.get(), "btnExit"));
        CMMessageDialog* question = m_Window->ExitDialog();
        QVERIFY(question != nullptr && question->isVisible());
        KeysBehindGoNowhere(question);
        if (QTest::currentTestFailed()) {
            return;
        }
        Button(m_Window.get(), "btnMain")->setFocus(Qt::OtherFocusReason);
        QVERIFY(Inside(question, QApplication::focusWidget()));
        QVERIFY(QMetaObject::invokeMethod(m_Window.get(), "ChangeForm", Q_ARG(int, WIDGET_MAIN)));
        QVERIFY(Inside(question, At(m_Window->rect().center())));
        QVERIFY(Inside(question, At(Button(m_Window.get(), "btnSetting")->mapTo(m_Window.get(), QPoint(5, 5)))));
        Key(Qt::Key_Tab);
        Key(Qt::Key_Tab, Qt::ShiftModifier);
        QVERIFY(Inside(question, QApplication::focusWidget()));
        QCOMPARE(m_Window->CurrentWidgetID(), int(WIDGET_MAIN));
        Key(Qt::Key_Escape);
        QVERIFY(!question->isVisible());
        QVERIFY(m_Window->isVisible());
    }

    // The connection test: while it runs no key closes it (nor does a tap:
    // OK is off); once it has ended Esc closes it, and Tab stays inside.
    void connectTestKeys()
    {
        ConnectSetting* settings = m_Window->ConnectSettingWidget();
        QVERIFY(QMetaObject::invokeMethod(m_Window.get(), "ChangeForm", Q_ARG(int, WIDGET_CONNECT_SETTING)));
        ConnectTest* test = settings->GetConnectTest();
        test->SetDurations(1, 50, 50);
        QCOMPARE(test->GetIPAddress(), QString());
        QPushButton* open = Button(settings, "btnConnectTest1");
        open->setFocus(Qt::TabFocusReason);
        Key(Qt::Key_Space);
        QVERIFY(test->isVisible());
        QCOMPARE(test->GetIPAddress().remove(QLatin1Char(' ')), QStringLiteral("127.0.0.232"));
        KeysBehindGoNowhere(test);
        if (QTest::currentTestFailed()) {
            return;
        }
        Key(Qt::Key_Escape);
        QVERIFY(test->isVisible());
        QTRY_COMPARE_WITH_TIMEOUT(test->GetTestState(), int(ConnectTest::TEST_STATE_FAILED), KX_AWAIT_MSEC);
        Render(QStringLiteral("connect-test-ended"));
        for (int i = 0; i < 3; ++i) {
            Key(Qt::Key_Tab);
            QVERIFY(Inside(test, QApplication::focusWidget()));
        }
        Key(Qt::Key_Escape);
        QVERIFY(!test->isVisible());
        QCOMPARE(m_Window->CurrentWidgetID(), int(WIDGET_CONNECT_SETTING));

        // Once ended, Enter gives the default answer (OK) and closes it too.
        open->setFocus(Qt::TabFocusReason);
        Key(Qt::Key_Space);
        QVERIFY(test->isVisible());
        QTRY_COMPARE_WITH_TIMEOUT(test->GetTestState(), int(ConnectTest::TEST_STATE_FAILED), KX_AWAIT_MSEC);
        Key(Qt::Key_Return);
        QVERIFY(!test->isVisible());
        QCOMPARE(OpenOverlays(), 0);
    }

    // A double tap on "Connect Setting": the first tap opens the connection
    // settings, the second lands on what now lies under the finger ("Connect
    // Test" of connection 1) and must do nothing. A later tap there works.
    void doubleTapOpensOnlyTheScreen()
    {
        m_Unit = BrowserTest::StartUnit(QStringLiteral("127.0.0.233"), UnitFolder());
        QVERIFY(m_Unit);
        Status()->SetValue(STATUS_CONNECTION1_IP_ADDRESS, QStringLiteral("127.0.0.233"), false);
        // Where "Connect Test" of connection 1 takes a tap once its screen shows.
        QVERIFY(QMetaObject::invokeMethod(m_Window.get(), "ChangeForm", Q_ARG(int, WIDGET_CONNECT_SETTING)));
        ConnectSetting* settings = m_Window->ConnectSettingWidget();
        QPushButton* test = Button(settings, "btnConnectTest1");
        const QRect face = Face(test);
        QVERIFY(QMetaObject::invokeMethod(m_Window.get(), "ChangeForm", Q_ARG(int, WIDGET_MAIN)));

        Tap(Button(m_Window.get(), "btnSetting"));
        QCOMPARE(m_Window->CurrentWidgetID(), int(WIDGET_SETTING));
        QPushButton* entry = Button(m_Window->SettingMenuWidget(), "btnConnectSetting");
        const QRect both = QRect(entry->mapTo(m_Window.get(), QPoint()), entry->size()) & face;
        QVERIFY2(!both.isEmpty(), "\"Connect Setting\" no longer lies over the face of \"Connect Test\"");
        const QPoint spot = both.center();
        QVERIFY(Inside(entry, At(spot)));
        const int dropped = CMTapGuard::Instance()->DroppedTaps();

        QTest::mouseDClick(Window(), Qt::LeftButton, Qt::NoModifier, spot);
        QCOMPARE(m_Window->CurrentWidgetID(), int(WIDGET_CONNECT_SETTING));
        // The second tap did not press "Connect Test" of connection 1 ...
        QVERIFY(!settings->GetConnectTest()->isVisible());
        QCOMPARE(CMTapGuard::Instance()->DroppedTaps(), dropped + 1);
        // ... though it landed on its face.
        QCOMPARE(Face(test), face);
        QVERIFY(KxRunTimersDueWithin(ConnectTest::DEFAULT_STEP_DELAY_MSEC * 3));
        QCOMPARE(m_Unit->Connections(), 0);
        Render(QStringLiteral("double-tap-connect-setting"));

        // A tap of its own on the same spot is a tap.
        QTest::mouseClick(Window(), Qt::LeftButton, Qt::NoModifier, spot);
        QVERIFY(settings->GetConnectTest()->isVisible());
        QTRY_VERIFY_WITH_TIMEOUT(m_Unit->Connections() >= 1, KX_AWAIT_MSEC);
    }

    // Tab on the connection screen follows the reading order, row by row,
    // and goes on to the tab bar after the last field.
    void connectionScreenTabOrder()
    {
        QVERIFY(QMetaObject::invokeMethod(m_Window.get(), "ChangeForm", Q_ARG(int, WIDGET_CONNECT_SETTING)));
        ConnectSetting* settings = m_Window->ConnectSettingWidget();
        Button(settings, "btnBack")->setFocus(Qt::TabFocusReason);
        QStringList order;
        for (int i = 0; i < 18; ++i) {
            Key(Qt::Key_Tab);
            order << QApplication::focusWidget()->objectName();
        }
        QStringList expected;
        for (int c = 1; c <= 3; ++c) {
            for (const char* name : {"btnConnection", "btnConnectTest", "txtName", "txtIP", "txtUserID", "txtPassword"}) {
                expected << QLatin1String(name) + QString::number(c);
            }
        }
        QCOMPARE(order, expected);
        Key(Qt::Key_Tab);
        QVERIFY(Inside(m_Window->findChild<QWidget*>("frameMenuBar"), QApplication::focusWidget()));
    }

    // On every screen, Tab from the tab bar reaches each control the screen
    // shows, once a round, in reading order: top to bottom, and left to right
    // along a row (controls whose heights overlap). The live view's buttons
    // work only while the unit streams: test_live_mainwidget tabs to them.
    void tabOrderOnEveryScreen_data()
    {
        QTest::addColumn<int>("screen");
        QTest::newRow("local images") << int(WIDGET_THUMBNAIL_APL);
        QTest::newRow("single image") << int(WIDGET_IMAGE);
        QTest::newRow("settings menu") << int(WIDGET_SETTING);
        QTest::newRow("folder choice") << int(WIDGET_VIEW_FOLDER_SETTING);
        QTest::newRow("connection settings") << int(WIDGET_CONNECT_SETTING);
    }

    void tabOrderOnEveryScreen()
    {
        QFETCH(int, screen);
        if (screen == WIDGET_IMAGE) {
            QVERIFY(BrowserTest::WriteExifPicture(LocalFolder(), QStringLiteral("A.jpg"), Qt::red));
            QVERIFY(BrowserTest::WriteExifPicture(LocalFolder(), QStringLiteral("B.jpg"), Qt::blue));
            ListAndWait(Button(m_Window.get(), "btnLocalStrage"), 2);
            Browser()->setActivedFile(0);
        }
        QVERIFY(QMetaObject::invokeMethod(m_Window.get(), "ChangeForm", Q_ARG(int, screen)));
        QWidget* current = m_Window->CurrentScreen();
        QVERIFY(current != nullptr && current->isVisible());
        QPushButton* exit = Button(m_Window.get(), "btnExit");
        exit->setFocus(Qt::TabFocusReason);
        QList<QWidget*> order;
        for (int i = 0; i < 80; ++i) {
            Key(Qt::Key_Tab);
            QWidget* focus = QApplication::focusWidget();
            QVERIFY(focus != nullptr);
            if (focus == exit) {
                break;
            }
            if (Inside(current, focus)) {
                QVERIFY2(!order.contains(focus), qPrintable(focus->objectName() + " reached twice in a round"));
                order << focus;
            }
        }
        QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(exit));
        QStringList names;
        for (QWidget* widget : qAsConst(order)) {
            names << widget->objectName();
        }
        // Every control a user sees and could press.
        QStringList missed;
        for (QWidget* widget : current->findChildren<QWidget*>()) {
            const bool control = qobject_cast<QAbstractButton*>(widget) != nullptr ||
                                 qobject_cast<QLineEdit*>(widget) != nullptr ||
                                 qobject_cast<QSlider*>(widget) != nullptr;
            if (control && widget->isVisible() && widget->isEnabled() && (widget->focusPolicy() & Qt::TabFocus) &&
                !order.contains(widget)) {
                missed << widget->objectName();
            }
        }
        QVERIFY2(missed.isEmpty(), qPrintable("not reached: " + missed.join(", ") + "; order: " + names.join(", ")));
        QVERIFY2(!order.isEmpty(), "no control of the screen reached");
        for (int i = 1; i < order.size(); ++i) {
            const QRect a(order.at(i - 1)->mapTo(m_Window.get(), QPoint(0, 0)), order.at(i - 1)->size());
            const QRect b(order.at(i)->mapTo(m_Window.get(), QPoint(0, 0)), order.at(i)->size());
            const bool sameRow = b.top() < a.bottom() && a.top() < b.bottom();
            const bool reading = sameRow ? b.left() > a.left() : b.top() >= a.top();
            QVERIFY2(reading, qPrintable(QStringLiteral("%1 before %2; order: %3")
                                             .arg(names.at(i - 1), names.at(i), names.join(", "))));
        }
    }

    // Esc leaves a screen that has a way back, from a field too; on a
    // screen without one it does nothing.
    void escapeGoesBack_data()
    {
        QTest::addColumn<int>("from");
        QTest::addColumn<int>("to");
        QTest::newRow("connection settings") << int(WIDGET_CONNECT_SETTING) << int(WIDGET_SETTING);
        QTest::newRow("folder choice") << int(WIDGET_VIEW_FOLDER_SETTING) << int(WIDGET_SETTING);
        QTest::newRow("settings menu") << int(WIDGET_SETTING) << int(WIDGET_SETTING);
    }

    void escapeGoesBack()
    {
        QFETCH(int, from);
        QFETCH(int, to);
        QVERIFY(QMetaObject::invokeMethod(m_Window.get(), "ChangeForm", Q_ARG(int, from)));
        if (from == WIDGET_CONNECT_SETTING) {
            m_Window->ConnectSettingWidget()->findChild<QLineEdit*>("txtName2")->setFocus(Qt::TabFocusReason);
        } else {
            Button(m_Window.get(), "btnMain")->setFocus(Qt::TabFocusReason);
        }
        Key(Qt::Key_Escape);
        QCOMPARE(m_Window->CurrentWidgetID(), to);
    }

    // Every control of the tab bar and of the connection screen has a name
    // for screen readers; every one that shows an icon only has a tooltip.
    void controlsHaveNames_data()
    {
        QTest::addColumn<int>("screen");
        QTest::newRow("connection settings") << int(WIDGET_CONNECT_SETTING);
        QTest::newRow("live view") << int(WIDGET_MAIN);
        QTest::newRow("settings menu") << int(WIDGET_SETTING);
        QTest::newRow("local images") << int(WIDGET_THUMBNAIL_APL);
        QTest::newRow("single image") << int(WIDGET_IMAGE);
        QTest::newRow("folder choice") << int(WIDGET_VIEW_FOLDER_SETTING);
    }

    void controlsHaveNames()
    {
        QFETCH(int, screen);
        QVERIFY(QMetaObject::invokeMethod(m_Window.get(), "ChangeForm", Q_ARG(int, screen)));
        QStringList unnamed;
        QStringList noTip;
        int controls = 0;
        for (QWidget* widget : m_Window->findChildren<QWidget*>()) {
            const bool control = qobject_cast<QAbstractButton*>(widget) != nullptr ||
                                 qobject_cast<QLineEdit*>(widget) != nullptr ||
                                 qobject_cast<QSlider*>(widget) != nullptr;
            if (!control || !widget->isVisible()) {
                continue;
            }
            ++controls;
            QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(widget);
            QVERIFY(accessible != nullptr);
            if (accessible->text(QAccessible::Name).trimmed().isEmpty()) {
                unnamed << widget->objectName();
            }
            auto* button = qobject_cast<QAbstractButton*>(widget);
            if (button != nullptr && button->text().trimmed().isEmpty() && widget->toolTip().isEmpty()) {
                noTip << widget->objectName();
            }
        }
        QVERIFY(controls >= 6);
        QVERIFY2(unnamed.isEmpty(), qPrintable(unnamed.join(", ")));
        QVERIFY2(noTip.isEmpty(), qPrintable(noTip.join(", ")));
    }
};

KX_TEST_MAIN(TestUserInput)
#include "tst_UserInput.moc"
