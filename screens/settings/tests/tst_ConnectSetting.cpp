/*
 * Tests of the connection settings screen, each run on a fresh ConnectSetting placed in a 1024x768
 * window. Before every test, init() resets the shared status store to known values for the three
 * connections, builds the page and gives it a fake touch keyboard. The fake records launches,
 * window looks, waits and commands, so keyboard behaviour is checked without a real keyboard
 * program. Other tests cover how fields load without writing back, how edits are stored and
 * logged, address normalisation, which connection blocks are shown, refusal of characters above
 * U+00FF, and drag scrolling. cleanup() destroys the window, and the page goes with it.
 */
#include "core/CMStatusKeyDef.h"
#include "core/CMStatusManager.h"
#include "platform/CMTouchKeyboard.h"
#include "resources/KxResources.h"
#include "screens/settings/ConnectSetting.h"
#include "screens/settings/ConnectTest.h"
#include "testsupport/KxAwait.h"
#include "testsupport/KxTestMain.h"
#include "testsupport/KxTouchDrag.h"
#include "ui/CMLineEdit.h"
#include "ui/CMWidget.h"
#include "ui/tests/UiTestSupport.h"

#include <QLabel>
#include <QLayout>
#include <QPalette>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>

#include <memory>

namespace
{
// A touch keyboard whose window appears after a number of looks and whose
// state the test sets; it records what the screen asks of it.
struct FakeKeyboardState
{
    // IsAvailable and Launch return these two flags, so a test can model a platform with no
    // keyboard or a keyboard program that fails to start.
    bool bAvailable = true;
    bool bLaunchOk = true;
    int iLooksUntilWindow = 0;      // looks that find nothing before the window exists; -1: never
    bool bEnabled = false;
    bool bVisible = false;
    int iLaunches = 0;
    // iLooks counts only looks for the keyboard's own window class, and iSleeps counts each Sleep
    // call. Together they show how often the screen polled and waited before it found the window
    // or gave up.
    int iLooks = 0;
    int iSleeps = 0;
    // Only commands sent to the fake's one window handle are recorded; commands sent to any other
    // handle are ignored.
    QList<CMTouchKeyboard::EN_SYS_COMMAND> commands;
};

// Holds a pointer to the test's FakeKeyboardState without owning it. The page takes ownership of
// the fake, and the state is a member of the test object, so it outlives every page.
class FakeKeyboard : public CMTouchKeyboard
{
public:
    explicit FakeKeyboard(FakeKeyboardState* state) : m_State(state) {}
    bool IsAvailable() const override { return m_State->bAvailable; }
    bool Launch(const QString& programPath) override
    {
        Q_UNUSED(programPath);
        ++m_State->iLaunches;
        return m_State->bLaunchOk;
    }
    WindowHandle FindTopLevelWindow(const QString& className) override
    {
        // A look for any other class finds nothing and is not counted, so iLooks counts only the
        // searches for the keyboard window.
        if (className != QLatin1String("IPTip_Main_Window")) {
            return 0;
        }
        ++m_State->iLooks;
        // With iLooksUntilWindow = 3, looks 1 to 3 return 0 and look 4 returns the handle. With -1
        // the window is never found, however often the screen looks.
        if (m_State->iLooksUntilWindow < 0 || m_State->iLooks <= m_State->iLooksUntilWindow) {
            return 0;
        }
        // Every other method compares against this handle. Any other handle, including the 0
        // returned on a failed look, is treated as no window.
        return 42;
    }
    void SendSysCommand(WindowHandle window, EN_SYS_COMMAND command) override
    {
        if (window == 42) {
            m_State->commands << command;
        }
    }
    // Enabled and visible are reported only for the fake's handle, so a test flips bEnabled or
    // bVisible to model the keyboard coming up or closing.
    bool IsWindowEnabled(WindowHandle window) override { return window == 42 && m_State->bEnabled; }
    bool IsWindowVisible(WindowHandle window) override { return window == 42 && m_State->bVisible; }
    // Nothing actually waits here, so the screen's polling loop finishes at once; the test only
    // reads how many waits were asked for.
    void Sleep(int msec) override
    {
        Q_UNUSED(msec);
        ++m_State->iSleeps;
    }

private:
    FakeKeyboardState* m_State;
};

// The platform's own keyboard, with its waits counted.
class CountingKeyboard : public CMTouchKeyboard
{
public:
    // Wraps the platform keyboard and forwards every call unchanged, except that Sleep also
    // increments the caller's counter. The counter must outlive the wrapper.
    CountingKeyboard(std::unique_ptr<CMTouchKeyboard> inner, int* sleeps)
        : m_pInner(std::move(inner))
        , m_pSleeps(sleeps)
    {
    }
    bool IsAvailable() const override { return m_pInner->IsAvailable(); }
    bool Launch(const QString& programPath) override { return m_pInner->Launch(programPath); }
    WindowHandle FindTopLevelWindow(const QString& className) override
    {
        return m_pInner->FindTopLevelWindow(className);
    }
    void SendSysCommand(WindowHandle window, EN_SYS_COMMAND command) override
    {
        m_pInner->SendSysCommand(window, command);
    }
    bool IsWindowEnabled(WindowHandle window) override { return m_pInner->IsWindowEnabled(window); }
    bool IsWindowVisible(WindowHandle window) override { return m_pInner->IsWindowVisible(window); }
    void Sleep(int msec) override
    {
        ++*m_pSleeps;
        m_pInner->Sleep(msec);
    }

private:
    std::unique_ptr<CMTouchKeyboard> m_pInner;
    int* m_pSleeps;
};
}

// The connection settings screen: loading and storing the three connections,
// the address normalisation, the block visibility and the touch keyboard.
class TestConnectSetting : public QObject
{
    Q_OBJECT

private:
    // The window owns the page as a child, so resetting m_Window also deletes the page. m_Page is
    // a borrowed pointer that cleanup() sets to null first.
    std::unique_ptr<QWidget> m_Window;
    ConnectSetting* m_Page = nullptr;
    FakeKeyboardState m_Keyboard;

    // The status store is a single shared instance, so values written by one test are still there
    // in the next; init() rewrites every key these tests read.
    static CMStatusManager* Status() { return CMStatusManager::GetInstance(); }
    template <typename T>
    T* Child(const QString& name) const
    {
        return m_Page->findChild<T*>(name);
    }
    CMLineEdit* Edit(const QString& name) const { return Child<CMLineEdit>(name); }
    QPushButton* Button(const QString& name) const { return Child<QPushButton>(name); }
    // Returns the numbers of the checked choice buttons in ascending order, for example {"3"} when
    // only btnConnection3 is checked, or an empty list when none is.
    QStringList CheckedConnections() const
    {
        QStringList checked;
        for (int n = 1; n <= 3; ++n) {
            if (Button(QStringLiteral("btnConnection%1").arg(n))->isChecked()) {
                checked << QString::number(n);
            }
        }
        return checked;
    }
    // Builds one character per block in the listed order: '+' when the widget's own hidden flag is
    // clear, '-' when it is set. For example, "++++++--+" means all three connection blocks are
    // shown, the first two dummies are hidden and the third dummy is shown.
    QString Visibility() const
    {
        QString shown;
        for (const char* name : {"widgetConnect1", "widgetConnect1Data", "widgetConnect2", "widgetConnect2Data",
                                 "widgetConnect3", "widgetConnect3Data", "widgetDummy1", "widgetDummy2",
                                 "widgetDummy3"}) {
            shown += Child<QWidget>(QLatin1String(name))->isHidden() ? QLatin1Char('-') : QLatin1Char('+');
        }
        return shown;
    }
    // Types text character by character, as an input method delivers it.
    static void Type(QWidget* widget, const QString& text)
    {
        for (int i = 0; i < text.size(); ++i) {
            // A character outside the basic plane is two UTF-16 code units. Both are sent in one
            // event so that no field ever receives half a surrogate pair. For "a😀", two events are
            // sent and i skips the low surrogate.
            const int length = text.at(i).isHighSurrogate() ? 2 : 1;
            // The key code is Key_unknown, so only the event's text decides what is inserted, as
            // with input-method text.
            QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, text.mid(i, length));
            QApplication::sendEvent(widget, &press);
            i += length - 1;
        }
    }
    // Each page gets a new fake, all bound to the same m_Keyboard state.
    void UseFakeKeyboard() { m_Page->SetTouchKeyboard(std::make_unique<FakeKeyboard>(&m_Keyboard)); }
    void Focus(CMLineEdit* edit)
    {
        edit->setFocus(Qt::OtherFocusReason);
        // Focus arrives through the event loop, so the test waits until the edit actually has it
        // before going on.
        QTRY_VERIFY_WITH_TIMEOUT(edit->hasFocus(), KX_AWAIT_MSEC);
    }

private slots:
    void initTestCase()
    {
        KxInitResources();
        UiTest::ApplyDesignScreen();
    }

    void init()
    {
        // Clears the counts and commands left by the previous test before the new page can touch
        // the keyboard.
        m_Keyboard = FakeKeyboardState();
        // Starts with no connection chosen, which focusSelectsOnlyWhenNoneChosen relies on.
        // Connection n is then seeded as "Connection n", 127.0.0.n, "Usern" and "pwn", so every
        // field has a value the tests can predict.
        Status()->SetValue(STATUS_SELECT_CONNECT_NO, 0, false);
        for (int n = 1; n <= 3; ++n) {
            Status()->SetValue(QStringLiteral("Connection%1Name").arg(n), QStringLiteral("Connection %1").arg(n), false);
            Status()->SetValue(QStringLiteral("Connection%1IPAddress").arg(n), QStringLiteral("127.0.0.%1").arg(n),
                               false);
            Status()->SetValue(QStringLiteral("Connection%1UserID").arg(n), QStringLiteral("User%1").arg(n), false);
            Status()->SetValue(QStringLiteral("Connection%1Password").arg(n), QStringLiteral("pw%1").arg(n), false);
        }
        m_Window.reset(new QWidget);
        m_Window->resize(1024, 768);
        // The page is built with a null second argument; none of these tests talks to a unit.
        m_Page = new ConnectSetting(m_Window.get(), nullptr);
        m_Page->resize(944, 768);
        // Installed after construction, so every later keyboard call in a test reaches the fake.
        UseFakeKeyboard();
    }

    void cleanup()
    {
        m_Page = nullptr;
        m_Window.reset();
    }

    void formHasEveryField()
    {
        for (int n = 1; n <= 3; ++n) {
            for (const QString& field : QStringList{"Name", "IP", "UserID", "Password"}) {
                // Each field name is checked for all three connections; the failure message names
                // the field that is missing.
                QVERIFY2(Edit(QStringLiteral("txt%1%2").arg(field).arg(n)) != nullptr, qPrintable(field));
                QVERIFY(Child<CMWidget>(QStringLiteral("widget%1%2").arg(field).arg(n)) != nullptr);
            }
            QCOMPARE(Edit(QStringLiteral("txtName%1").arg(n))->maxLength(), 30);
            QCOMPARE(Edit(QStringLiteral("txtUserID%1").arg(n))->maxLength(), 16);
            QCOMPARE(Edit(QStringLiteral("txtPassword%1").arg(n))->maxLength(), 16);
            // Passwords are never shown on screen.
            QCOMPARE(Edit(QStringLiteral("txtPassword%1").arg(n))->echoMode(), QLineEdit::Password);
            QVERIFY(Button(QStringLiteral("btnConnection%1").arg(n))->isCheckable());
        }
        // The address field takes digits only, three per part.
        CMLineEdit* ip = Edit("txtIP1");
        // The address field takes digits only, up to three per part. In the keystrokes "1234a5.6",
        // the letter is dropped and the fourth digit starts the second part, giving "123.45.6.".
        ip->clear();
        QTest::keyClicks(ip, "1234a5.6");
        QCOMPARE(ip->text(), QStringLiteral("123.45.6."));
        CMLineEdit* name = Edit("txtName1");
        name->clear();
        // Forty characters typed into a name field limited to 30 leave exactly 30.
        QTest::keyClicks(name, QString(40, QLatin1Char('x')));
        QCOMPARE(name->text().size(), 30);
    }

    void showLoadsFields_data()
    {
        // A stored choice of 2 checks only button 2. A choice of 0, or of 7 (outside 1 to 3),
        // checks no button.
        QTest::addColumn<int>("selected");
        QTest::addColumn<QStringList>("checked");
        QTest::newRow("second") << 2 << QStringList{"2"};
        QTest::newRow("none") << 0 << QStringList{};
        QTest::newRow("out of range") << 7 << QStringList{};
    }

    void showLoadsFields()
    {
        QFETCH(int, selected);
        QFETCH(QStringList, checked);
        Status()->SetValue(STATUS_SELECT_CONNECT_NO, selected, false);
        // The stored name has surrounding blanks and a tab; the field shows it trimmed, while the
        // store keeps it as written.
        Status()->SetValue(STATUS_CONNECTION2_NAME, QStringLiteral("  Lab 2 \t"), false);
        Status()->SetValue(STATUS_CONNECTION3_IP_ADDRESS, QStringLiteral("192.168.0.10"), false);
        // Button 1 is checked beforehand to show that loading also clears a check that the stored
        // choice does not name.
        Button("btnConnection1")->setChecked(true);
        // The spy starts after the seeding, so it counts only writes made by showing the page, and
        // there must be none.
        QSignalSpy changes(Status(), &CMStatusManager::ChangeStatusEvent);
        m_Window->show();
        QCOMPARE(CheckedConnections(), checked);
        QCOMPARE(Edit("txtName2")->text(), QStringLiteral("Lab 2"));
        QCOMPARE(Edit("txtIP3")->text(), QStringLiteral("192.168.0.10"));
        QCOMPARE(Edit("txtUserID1")->text(), QStringLiteral("User1"));
        QCOMPARE(Edit("txtPassword3")->text(), QStringLiteral("pw3"));
        // Loading writes nothing back.
        QCOMPARE(Status()->GetValue(STATUS_CONNECTION2_NAME).toString(), QStringLiteral("  Lab 2 \t"));
        QCOMPARE(Status()->GetValue(STATUS_SELECT_CONNECT_NO).toInt(), selected);
        QCOMPARE(changes.count(), 0);
    }

    void choosingConnection()
    {
        m_Window->show();
        Button("btnConnection2")->click();
        QCOMPARE(CheckedConnections(), QStringList{"2"});
        QCOMPARE(Status()->GetValue(STATUS_SELECT_CONNECT_NO).toInt(), 2);
        // A click on the chosen one keeps it chosen.
        Button("btnConnection2")->click();
        QCOMPARE(CheckedConnections(), QStringList{"2"});
        QCOMPARE(Status()->GetValue(STATUS_SELECT_CONNECT_NO).toInt(), 2);
        // A tap on the name area does the same as the button.
        CMWidget* area = Child<CMWidget>("widgetConnection3");
        // A press and release inside the name area of connection 3 must choose it exactly as its
        // button would.
        UiTest::SendMouse(area, QEvent::MouseButtonPress, QPoint(5, 5));
        UiTest::SendMouse(area, QEvent::MouseButtonRelease, QPoint(5, 5));
        QCOMPARE(CheckedConnections(), QStringList{"3"});
        QCOMPARE(Status()->GetValue(STATUS_SELECT_CONNECT_NO).toInt(), 3);
    }

    void focusSelectsOnlyWhenNoneChosen()
    {
        m_Window->show();
        // Focus only moves in the active window, so the test waits until the window is activated.
        QApplication::setActiveWindow(m_Window.get());
        QVERIFY(QTest::qWaitForWindowActive(m_Window.get()));
        // A tap on the box focuses the field; its focus chooses connection 3.
        CMWidget* box = Child<CMWidget>("widgetIP3");
        // Tapping the field box focuses the address edit. Since no connection was chosen, that
        // focus chooses connection 3, logs the choice once, and leaves only connection 3's blocks
        // and the dummies shown ("----+++++").
        UiTest::SendMouse(box, QEvent::MouseButtonPress, QPoint(2, 2));
        UiTest::SendMouse(box, QEvent::MouseButtonRelease, QPoint(2, 2));
        QTRY_VERIFY_WITH_TIMEOUT(Edit("txtIP3")->hasFocus(), KX_AWAIT_MSEC);
        QCOMPARE(CheckedConnections(), QStringList{"3"});
        QCOMPARE(Status()->GetValue(STATUS_SELECT_CONNECT_NO).toInt(), 3);
        QCOMPARE(UiTest::CountLog("Select 3 Connection"), 1);
        QCOMPARE(Visibility(), QStringLiteral("----+++++"));

        // An existing choice stays.
        Focus(Edit("txtName1"));
        QCOMPARE(Status()->GetValue(STATUS_SELECT_CONNECT_NO).toInt(), 3);
        QCOMPARE(CheckedConnections(), QStringList{"3"});
        QCOMPARE(Visibility(), QStringLiteral("++++++--+"));
    }

    void editsStoreEachText()
    {
        m_Window->show();
        QApplication::setActiveWindow(m_Window.get());
        Focus(Edit("txtName2"));
        Edit("txtName2")->clear();
        QStringList stored;
        // This handler is connected after the page's own textEdited slot, and Qt calls slots in
        // connection order. So it sees the value the page has just stored: one entry per
        // keystroke, "L", "La", "Lab".
        connect(Edit("txtName2"), &QLineEdit::textEdited, this,
                [&stored] { stored << Status()->GetValue(STATUS_CONNECTION2_NAME).toString(); });
        QTest::keyClicks(Edit("txtName2"), "Lab");
        QCOMPARE(stored, (QStringList{"L", "La", "Lab"}));
        // Each name keystroke is logged with its text, so the intermediate text "La" appears in
        // exactly one line.
        QCOMPARE(UiTest::CountLog("[OP]La (void ConnectSetting::on_txtName2_textEdited(const QString&))"), 1);

        Focus(Edit("txtUserID2"));
        Edit("txtUserID2")->clear();
        QTest::keyClicks(Edit("txtUserID2"), "op");
        QCOMPARE(Status()->GetValue(STATUS_CONNECTION2_USER_ID).toString(), QStringLiteral("op"));

        // A password is stored as typed and never written to the log.
        Focus(Edit("txtPassword2"));
        Edit("txtPassword2")->clear();
        QTest::keyClicks(Edit("txtPassword2"), "Zq7#pass");
        QCOMPARE(Status()->GetValue(STATUS_CONNECTION2_PASSWORD).toString(), QStringLiteral("Zq7#pass"));
        // The typed password appears nowhere in the log, not even in part.
        QCOMPARE(UiTest::CountLog("Zq7#"), 0);
        // Nor its length or rhythm: one line for the edit, not one per key.
        QCOMPARE(UiTest::CountLog("[OP]<hidden> (void ConnectSetting::on_txtPassword2_textEdited(const QString&))"), 1);
        // Leaving and re-entering the field starts a new edit. Typing "xy" then adds one more
        // line, for two in total, whatever the number of keys.
        Focus(Edit("txtUserID2"));
        Focus(Edit("txtPassword2"));
        QTest::keyClicks(Edit("txtPassword2"), "xy");
        QCOMPARE(UiTest::CountLog("on_txtPassword2_textEdited"), 2);
    }

    // A user ID is not logged as typed (a password typed in the wrong
    // field would land there): one line, without the text, when the field
    // is left.
    void userIDIsLoggedOnceWithoutText()
    {
        m_Window->show();
        QApplication::setActiveWindow(m_Window.get());
        // The log keeps lines from earlier tests, so only the change from this starting count is
        // checked.
        const int before = UiTest::CountLog("txtUserID3");
        Focus(Edit("txtUserID3"));
        Edit("txtUserID3")->clear();
        QTest::keyClicks(Edit("txtUserID3"), "Wq5#misplaced");
        QCOMPARE(Status()->GetValue(STATUS_CONNECTION3_USER_ID).toString(), QStringLiteral("Wq5#misplaced"));
        QCOMPARE(UiTest::CountLog("Wq5#"), 0);
        // While typing, no line names the field at all. The single line comes when focus leaves,
        // carries no text, and leaving again without an edit adds nothing.
        QCOMPARE(UiTest::CountLog("txtUserID3"), before);
        Focus(Edit("txtName3"));
        QCOMPARE(UiTest::CountLog("[OP]User ID of connection 3 edited "
                                  "(void ConnectSetting::on_txtUserID3_editingFinished())"),
                 1);
        QCOMPARE(UiTest::CountLog("Wq5#"), 0);
        // Left again without an edit: nothing more.
        Focus(Edit("txtUserID3"));
        Focus(Edit("txtName3"));
        QCOMPARE(UiTest::CountLog("txtUserID3"), before + 1);
    }

    void formatIPAddress_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("formatted");
        QTest::newRow("zero octets") << "192.168.000.001" << "192.168.0.1";
        QTest::newRow("leading zeros") << "001.002.003.004" << "1.2.3.4";
        QTest::newRow("first octet") << "010.1.1.1" << "10.1.1.1";
        QTest::newRow("mixed") << "172.016.005.020" << "172.16.5.20";
        QTest::newRow("empty octet") << "1..3.4" << "1.0.3.4";
        QTest::newRow("empty last") << "1.2.3." << "1.2.3.0";
        QTest::newRow("empty field") << "..." << "0.0.0.0";
        QTest::newRow("plain") << "10.0.0.1" << "10.0.0.1";
        QTest::newRow("inner zero") << "10.0.10.0" << "10.0.10.0";
        QTest::newRow("hundreds") << "100.100.100.100" << "100.100.100.100";
    }

    void formatIPAddress()
    {
        QFETCH(QString, typed);
        QFETCH(QString, formatted);
        QLineEdit edit;
        edit.setText(typed);
        ConnectSetting::FormatIPAddress(&edit);
        QCOMPARE(edit.text(), formatted);
        // A null edit must be accepted and leave nothing changed.
        ConnectSetting::FormatIPAddress(nullptr);
    }

    void addressStoredNormalisedWhenFinished()
    {
        m_Window->show();
        QApplication::setActiveWindow(m_Window.get());
        CMLineEdit* ip = Edit("txtIP2");
        Focus(ip);
        ip->clear();
        // The cursor goes to the start so the twelve digits fill the four parts in order.
        ip->home(false);
        QTest::keyClicks(ip, "010001002003");
        QCOMPARE(Status()->GetValue(STATUS_CONNECTION2_IP_ADDRESS).toString(), QStringLiteral("010.001.002.003"));
        QTest::keyClick(ip, Qt::Key_Return);
        QCOMPARE(ip->text(), QStringLiteral("10.1.2.3"));
        QCOMPARE(Status()->GetValue(STATUS_CONNECTION2_IP_ADDRESS).toString(), QStringLiteral("10.1.2.3"));
        // Finishing closed the keyboard and showed every block.
        QVERIFY(m_Keyboard.commands.contains(CMTouchKeyboard::SYS_COMMAND_CLOSE));
        QCOMPARE(Visibility(), QStringLiteral("++++++--+"));
    }

    void connectionScroll_data()
    {
        QTest::addColumn<int>("n");
        QTest::addColumn<QString>("visibility");
        QTest::newRow("1") << 1 << "++++++--+";
        // The blank in these rows is removed before comparing, so "--++++ +-+" is checked as
        // "--+++++-+": connection 1's blocks are hidden, connections 2 and 3 are shown, and of the
        // dummies only the second is hidden.
        QTest::newRow("2") << 2 << "--++++ +-+";
        QTest::newRow("3") << 3 << "----+++++";
        // Scrolling to 0 after 2 keeps the layout left by 2, so 0 is not a valid target.
        QTest::newRow("0 changes nothing") << 0 << "--++++ +-+";
    }

    void connectionScroll()
    {
        QFETCH(int, n);
        QFETCH(QString, visibility);
        m_Window->show();
        // Every row first scrolls to 2, so the 0 row shows what remains after a no-op.
        m_Page->ConnectionScroll(2);
        m_Page->ConnectionScroll(n);
        QCOMPARE(Visibility(), QString(visibility).remove(QLatin1Char(' ')));
    }

    void scrollingKeepsPageHeight()
    {
        m_Window->show();
        QWidget* contents = Child<QWidget>("scrollAreaWidgetContents");
        m_Page->ConnectionScroll(1);
        // The minimum height is measured with all blocks shown; switching among the three layouts
        // must keep it, so the scroll range does not jump.
        const int height = contents->layout()->minimumSize().height();
        QVERIFY(height > 0);
        for (int n : {2, 3, 1}) {
            m_Page->ConnectionScroll(n);
            QCOMPARE(contents->layout()->minimumSize().height(), height);
        }
    }

    void keyboardOpensAndIsWatched()
    {
        // The window appears on the fourth look. The screen launches once, waits after each of the
        // three failed looks (three sleeps), then sends a single maximize and goes on watching.
        m_Keyboard.iLooksUntilWindow = 3;
        m_Window->show();
        m_Page->OnEnterIP2();
        // Entering the address of connection 2 also chooses connection 2.
        QCOMPARE(Status()->GetValue(STATUS_SELECT_CONNECT_NO).toInt(), 2);
        QCOMPARE(m_Keyboard.iLaunches, 1);
        QCOMPARE(m_Keyboard.iSleeps, 3);
        QCOMPARE(m_Keyboard.commands, QList<CMTouchKeyboard::EN_SYS_COMMAND>{CMTouchKeyboard::SYS_COMMAND_MAXIMIZE});
        QVERIFY(m_Page->IsKeyboardMonitoring());
        QCOMPARE(Visibility(), QStringLiteral("--+++++-+"));

        // Not yet up: the watch goes on and restores nothing.
        m_Page->OnMonitoring();
        QVERIFY(m_Page->IsKeyboardMonitoring());
        QVERIFY(!ConnectSetting::IsKeyboardShown());
        QCOMPARE(Visibility(), QStringLiteral("--+++++-+"));
        // Up, then closed with its own controls: all blocks come back.
        m_Keyboard.bEnabled = true;
        m_Keyboard.bVisible = true;
        m_Page->OnMonitoring();
        QVERIFY(ConnectSetting::IsKeyboardShown());
        m_Keyboard.bVisible = false;
        m_Page->OnMonitoring();
        QVERIFY(!m_Page->IsKeyboardMonitoring());
        QVERIFY(!ConnectSetting::IsKeyboardShown());
        QCOMPARE(Visibility(), QStringLiteral("++++++--+"));
    }

    void keyboardWatchRunsOnTheTimer()
    {
        m_Window->show();
        m_Page->OnEnterName1();
        m_Keyboard.bEnabled = true;
        m_Keyboard.bVisible = true;
        QTRY_VERIFY_WITH_TIMEOUT(ConnectSetting::IsKeyboardShown(), KX_AWAIT_MSEC);
        m_Keyboard.bEnabled = false;
        QTRY_VERIFY_WITH_TIMEOUT(!m_Page->IsKeyboardMonitoring(), KX_AWAIT_MSEC);
        QVERIFY(!ConnectSetting::IsKeyboardShown());
    }

    void keyboardNeverFound()
    {
        m_Keyboard.iLooksUntilWindow = -1;
        m_Window->show();
        m_Page->OnEnterUserID3();
        // A window never found costs exactly 20 looks and 20 waits. After that the screen stops
        // searching but still counts as watching.
        QCOMPARE(m_Keyboard.iLooks, 20);
        QCOMPARE(m_Keyboard.iSleeps, 20);
        QVERIFY(m_Keyboard.commands.isEmpty());
        QVERIFY(m_Page->IsKeyboardMonitoring());
        // Finishing with no keyboard window only restores the blocks.
        m_Page->OnEditingFinished();
        QVERIFY(m_Keyboard.commands.isEmpty());
        QCOMPARE(Visibility(), QStringLiteral("++++++--+"));
    }

    void keyboardProgramMissing()
    {
        // When the launch fails, the screen neither looks for the window nor waits, and does not
        // start watching.
        m_Keyboard.bLaunchOk = false;
        m_Window->show();
        m_Page->OnEnterPassword3();
        QCOMPARE(m_Keyboard.iLaunches, 1);
        QCOMPARE(m_Keyboard.iLooks, 0);
        QCOMPARE(m_Keyboard.iSleeps, 0);
        QVERIFY(!m_Page->IsKeyboardMonitoring());
        // The choice and the blocks still follow the field.
        QCOMPARE(Status()->GetValue(STATUS_SELECT_CONNECT_NO).toInt(), 3);
        QCOMPARE(Visibility(), QStringLiteral("----+++++"));
    }

    void platformWithoutKeyboard()
    {
        int sleeps = 0;
        // Wraps the real platform keyboard, which on this host reports itself unavailable, as the
        // test expects: no waits, a single "not available" log line for three fields, and no block
        // movement.
        m_Page->SetTouchKeyboard(
            std::unique_ptr<CMTouchKeyboard>(new CountingKeyboard(CMTouchKeyboard::CreatePlatformKeyboard(), &sleeps)));
        m_Window->show();
        m_Page->OnEnterName2();
        m_Page->OnEditingFinished();
        m_Page->OnEnterName3();
        // No keyboard to wait for: the fields never wait.
        QCOMPARE(sleeps, 0);
        QVERIFY(!m_Page->IsKeyboardMonitoring());
        QCOMPARE(UiTest::CountLog("Touch keyboard not available"), 1);
        // No keyboard comes, so the form does not move.
        QCOMPARE(Visibility(), QStringLiteral("++++++--+"));
    }

    // Focus on connection 2 or 3 moves the blocks only where the platform
    // has a touch keyboard; the connection is chosen either way.
    void blocksMoveOnlyWithKeyboard_data()
    {
        QTest::addColumn<bool>("available");
        QTest::addColumn<int>("connection");
        QTest::addColumn<QString>("visibility");
        QTest::newRow("keyboard, 2") << true << 2 << "--+++++-+";
        QTest::newRow("keyboard, 3") << true << 3 << "----+++++";
        QTest::newRow("none, 2") << false << 2 << "++++++--+";
        QTest::newRow("none, 3") << false << 3 << "++++++--+";
    }

    void blocksMoveOnlyWithKeyboard()
    {
        QFETCH(bool, available);
        QFETCH(int, connection);
        QFETCH(QString, visibility);
        m_Keyboard.bAvailable = available;
        // Launch success follows availability, so "none" rows model a platform with no keyboard at
        // all.
        m_Keyboard.bLaunchOk = available;
        m_Window->show();
        QApplication::setActiveWindow(m_Window.get());
        CMLineEdit* edit = Edit(QStringLiteral("txtName%1").arg(connection));
        Focus(edit);
        QCOMPARE(Status()->GetValue(STATUS_SELECT_CONNECT_NO).toInt(), connection);
        QCOMPARE(Visibility(), visibility);
    }

    void hidingClosesKeyboard()
    {
        m_Window->show();
        m_Page->OnEnterIP3();
        // Commands from opening the field are cleared first, so hiding the page alone must account
        // for exactly one close.
        m_Keyboard.commands.clear();
        m_Page->hide();
        QCOMPARE(m_Keyboard.commands, QList<CMTouchKeyboard::EN_SYS_COMMAND>{CMTouchKeyboard::SYS_COMMAND_CLOSE});
        QCOMPARE(Visibility(), QStringLiteral("++++++--+"));
    }

    void testButtonUsesFieldTexts()
    {
        m_Window->show();
        Edit("txtIP2")->setText(QStringLiteral("10.9.8.7"));
        Edit("txtUserID2")->setText(QStringLiteral("typed"));
        Button("btnConnectTest2")->click();
        ConnectTest* dialog = m_Page->GetConnectTest();
        QVERIFY(dialog->isVisible());
        QCOMPARE(dialog->GetConnectionNo(), 2);
        QCOMPARE(dialog->GetIPAddress(), QStringLiteral("10.9.8.7"));
        QCOMPARE(dialog->GetUserID(), QStringLiteral("typed"));
        QCOMPARE(Status()->GetValue(STATUS_CONNECTION2_IP_ADDRESS).toString(), QStringLiteral("127.0.0.2"));
        // Confirming the dialog logs one OnOK line with an empty text.
        dialog->on_btnOK_clicked();
        QCOMPARE(UiTest::CountLog("[OP] (void ConnectSetting::OnOK(int))"), 1);
    }

    void backGoesToSettingMenu()
    {
        QSignalSpy forms(m_Page, &ConnectSetting::changedFormEvent);
        QSignalSpy main(m_Page, &ConnectSetting::ToMainMenu);
        QSignalSpy menu(m_Page, &ConnectSetting::ToSettingMenu);
        Button("btnBack")->click();
        QCOMPARE(forms.count(), 1);
        // Back emits only changedFormEvent, with 3 as its argument, and emits neither menu signal.
        QCOMPARE(forms.first().at(0).toInt(), 3);
        QCOMPARE(main.count() + menu.count(), 0);
    }

    void refuseUnsendable_data()
    {
        // "before" is the text as it was and "after" is the text after an edit. "kept" is what
        // must remain, and "cursor" is where the cursor must land, with -1 meaning nothing was
        // refused. Characters already present in "before" count as old even above U+00FF, as
        // "пароль1" shows. In the euro row, "a€bc" is inserted into "xy": the € goes, leaving
        // "xabcy" with the cursor at 4, just after the inserted "c".
        QTest::addColumn<QString>("before");
        QTest::addColumn<QString>("after");
        QTest::addColumn<QString>("kept");
        QTest::addColumn<int>("cursor");
        QTest::newRow("cyrillic typed") << "pw" << QString::fromUtf8("pwп") << "pw" << 2;
        QTest::newRow("euro in a paste") << "xy" << QString::fromUtf8("xa€bcy") << "xabcy" << 4;
        QTest::newRow("surrogate pair") << "a" << QString::fromUtf8("a😀") << "a" << 1;
        QTest::newRow("all replaced") << "abc" << QString::fromUtf8("日日日") << "" << 0;
        QTest::newRow("latin-1 letters") << "pw" << QString::fromUtf8("pwéßÿ") << QString::fromUtf8("pwéßÿ") << -1;
        QTest::newRow("stored stays") << QString::fromUtf8("пароль") << QString::fromUtf8("пароль1")
                                      << QString::fromUtf8("пароль1") << -1;
        QTest::newRow("stored stays, new refused")
            << QString::fromUtf8("пароль") << QString::fromUtf8("парольж") << QString::fromUtf8("пароль") << 6;
        QTest::newRow("deleting") << QString::fromUtf8("ab€") << "ab" << "ab" << -1;
    }

    void refuseUnsendable()
    {
        QFETCH(QString, before);
        QFETCH(QString, after);
        QFETCH(QString, kept);
        QFETCH(int, cursor);
        QString text = after;
        int at = -1;
        // The function returns true exactly when it refused something, that is, when a cursor
        // position is expected.
        QCOMPARE(ConnectSetting::RefuseUnsendable(before, &text, &at), cursor >= 0);
        QCOMPARE(text, kept);
        QCOMPARE(at, cursor);
    }

    // Typed characters above U+00FF never reach the field or the store; the
    // caption above the field says which characters the unit takes.
    void unsendableCharactersRefusedAsTyped_data()
    {
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("key");
        QTest::newRow("user ID") << "UserID2" << STATUS_CONNECTION2_USER_ID;
        QTest::newRow("password") << "Password2" << STATUS_CONNECTION2_PASSWORD;
    }

    void unsendableCharactersRefusedAsTyped()
    {
        QFETCH(QString, field);
        QFETCH(QString, key);
        m_Window->show();
        QApplication::setActiveWindow(m_Window.get());
        CMLineEdit* edit = Edit("txt" + field);
        QLabel* caption = Child<QLabel>("lbl" + field);
        const QString captionText = caption->text();
        const int refusedBefore = UiTest::CountLog("[OP]Characters above U+00FF refused");
        Focus(edit);
        edit->clear();
        // In "aé€b日", é is at most U+00FF and is kept, while € and 日 are refused. Each was typed
        // in its own event, so two refusal lines are logged, and the store holds only "aéb".
        Type(edit, QString::fromUtf8("aé€b日"));
        QCOMPARE(edit->text(), QString::fromUtf8("aéb"));
        QCOMPARE(Status()->GetValue(key).toString(), QString::fromUtf8("aéb"));
        // While a refusal is shown, the field's caption is swapped for the note on accepted
        // characters.
        QCOMPARE(caption->text(), ConnectSetting::CHARSET_NOTE);
        QVERIFY(caption->isVisible());
        QCOMPARE(UiTest::CountLog("[OP]Characters above U+00FF refused") - refusedBefore, 2);

        // Another field puts the caption back.
        Focus(Edit("txtName2"));
        Type(Edit("txtName2"), "x");
        QCOMPARE(caption->text(), captionText);
    }

    // A value stored before is shown and kept as it is; only new input is refused.
    void storedValueStays_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("shown");
        QTest::newRow("cyrillic") << QString::fromUtf8("пароль") << QString::fromUtf8("пароль");
        // The field shows it trimmed; the stored characters still count as old.
        QTest::newRow("leading blank") << QString::fromUtf8(" pé€x") << QString::fromUtf8("pé€x");
    }

    void storedValueStays()
    {
        QFETCH(QString, stored);
        QFETCH(QString, shown);
        // The stored value is written directly, so it may contain characters the field would
        // refuse as new input.
        Status()->SetValue(STATUS_CONNECTION1_PASSWORD, stored, false);
        m_Window->show();
        QApplication::setActiveWindow(m_Window.get());
        CMLineEdit* edit = Edit("txtPassword1");
        QCOMPARE(edit->text(), shown);
        QCOMPARE(Status()->GetValue(STATUS_CONNECTION1_PASSWORD).toString(), stored);
        Focus(edit);
        edit->end(false);
        // Typing "1ж" at the end keeps the "1" and refuses the "ж". The store then takes the
        // field's text, so " pé€x" becomes "pé€x1": the leading blank is lost, while the old "€"
        // stays.
        Type(edit, QString::fromUtf8("1ж"));
        QCOMPARE(edit->text(), shown + "1");
        QCOMPARE(Status()->GetValue(STATUS_CONNECTION1_PASSWORD).toString(), shown + "1");
    }

    // The caption gets back its own colours, whatever they were.
    void captionColoursComeBack()
    {
        m_Window->show();
        QApplication::setActiveWindow(m_Window.get());
        QLabel* caption = Child<QLabel>("lblPassword2");
        // The caption gets an unusual colour first, to show that the exact palette, not a default,
        // is restored afterwards.
        QPalette own = caption->palette();
        own.setColor(QPalette::WindowText, QColor(1, 2, 3));
        caption->setPalette(own);
        Focus(Edit("txtPassword2"));
        Type(Edit("txtPassword2"), QString::fromUtf8("€"));
        QCOMPARE(caption->text(), ConnectSetting::CHARSET_NOTE);
        QVERIFY(caption->palette().color(QPalette::WindowText) != QColor(1, 2, 3));

        Focus(Edit("txtName2"));
        Type(Edit("txtName2"), "x");
        QCOMPARE(caption->palette().color(QPalette::WindowText), QColor(1, 2, 3));
        QCOMPARE(caption->palette(), own);
    }

    void dragScrollsAndActsOnNothing_data()
    {
        // The rows cover each kind of widget a drag can start on: a field box, a line edit, a
        // caption and both kinds of button.
        QTest::addColumn<QString>("start");
        QTest::newRow("field box") << "widgetPassword2";
        QTest::newRow("line edit") << "txtUserID2";
        QTest::newRow("caption") << "lblIP2";
        QTest::newRow("test button") << "btnConnectTest2";
        QTest::newRow("choice button") << "btnConnection2";
    }

    // A finger dragged up from anything on the form scrolls it with the
    // finger; what it started on is neither tapped nor opened. A tap on a
    // field box still opens its field.
    void dragScrollsAndActsOnNothing()
    {
        QFETCH(QString, start);
        // Without a touch keyboard the blocks stay where they are.
        m_Keyboard.bAvailable = false;
        m_Keyboard.bLaunchOk = false;
        // The page is made shorter than the form, so the scroll area has more than 200 px of range
        // to drag through.
        m_Page->resize(944, 420);
        m_Window->show();
        QApplication::setActiveWindow(m_Window.get());
        QVERIFY(QTest::qWaitForWindowExposed(m_Window.get()));
        auto* area = Child<QScrollArea>("scrollArea");
        QScrollBar* bar = area->verticalScrollBar();
        QTRY_VERIFY_WITH_TIMEOUT(bar->maximum() > 200, KX_AWAIT_MSEC);
        QWidget* widget = Child<QWidget>(start);
        // Brought into view from the top, at the bottom of the view.
        bar->setValue(0);
        // With zero margins from the top, the widget ends up at the bottom edge of the view. There
        // must be at least 100 px of range left for the drag to use.
        area->ensureWidgetVisible(widget, 0, 0);
        QCoreApplication::processEvents();
        const int before = bar->value();
        QVERIFY(before + 100 <= bar->maximum());
        auto* button = qobject_cast<QPushButton*>(widget);
        std::unique_ptr<QSignalSpy> clicks(button != nullptr ? new QSignalSpy(button, &QPushButton::clicked) : nullptr);
        // On a box, its margin above the line edit.
        const QPoint local = qobject_cast<CMWidget*>(widget) != nullptr ? QPoint(widget->width() / 2, 3)
                                                                        : widget->rect().center();
        const QPoint from = widget->mapTo(m_Window.get(), local);
        // A 100 px upward drag must scroll the view by exactly 100 px, in step with the finger.
        KxTouchDrag(m_Window.get(), from, from - QPoint(0, 100));
        QVERIFY2(bar->value() == before + 100,
                 qPrintable(QStringLiteral("a drag of 100 px from %1 scrolled from %2 to %3")
                                .arg(start)
                                .arg(before)
                                .arg(bar->value())));
        // A drag that starts on a button must not click it, leave it pressed or check it.
        if (button != nullptr) {
            QVERIFY2(clicks->isEmpty(), "the drag clicked the button");
            QVERIFY2(!button->isDown(), "the button stays pressed after the drag");
            QVERIFY2(!button->isChecked(), "the drag chose the connection");
        }
        QVERIFY2(!Edit("txtUserID2")->hasSelectedText(), "the drag selected text");
        // A press on a line edit gives it the focus as before; elsewhere the
        // drag opens nothing.
        if (!start.startsWith(QLatin1String("txt"))) {
            QWidget* focus = QApplication::focusWidget();
            QVERIFY2(qobject_cast<CMLineEdit*>(focus) == nullptr,
                     qPrintable(QStringLiteral("the drag opened %1").arg(focus != nullptr ? focus->objectName() : QString())));
        }

        // A tap on the box opens its field.
        CMWidget* box = Child<CMWidget>("widgetPassword2");
        area->ensureWidgetVisible(box, 0, 0);
        QCoreApplication::processEvents();
        const QPoint at = box->mapTo(m_Window.get(), QPoint(2, 2));
        // A drag that ends where it began acts as a tap, and on the box it must open its password
        // field.
        KxTouchDrag(m_Window.get(), at, at, 0);
        QTRY_VERIFY2_WITH_TIMEOUT(Edit("txtPassword2")->hasFocus(), "a tap on the box does not open its field",
                                  KX_AWAIT_MSEC);
    }

    void checkButtonIcons()
    {
        m_Window->show();
        Button("btnConnection1")->click();
        const QSize size = Button("btnConnection1")->iconSize();
        // A checked choice button shows the "on" picture and an unchecked one the "off" picture,
        // compared as images at the button's icon size.
        const QImage on = QIcon(":/Img/(Setting)RadioButton_on_48x48_4x.png").pixmap(size).toImage();
        const QImage off = QIcon(":/Img/(Setting)RadioButton_off_48x48_4x.png").pixmap(size).toImage();
        QCOMPARE(Button("btnConnection1")->icon().pixmap(size, QIcon::Normal, QIcon::On).toImage(), on);
        QCOMPARE(Button("btnConnection2")->icon().pixmap(size, QIcon::Normal, QIcon::Off).toImage(), off);
    }
};

KX_TEST_MAIN(TestConnectSetting)
#include "tst_ConnectSetting.moc"
