/*
 * Each test gets a fresh window shown on screen and, where it needs one, a simulated unit logged
 * in over the window's own connection, with delays so a download or capture stays pending. A close
 * is then sent through the window's native handle, and the exit question's labels are read back to
 * check which work it names. The question is answered with its OK or Cancel button, and the
 * window's visibility shows whether the close went through. Some cases also save a picture of the
 * question.
 */
#include "app/CMMainFormWidget.h"
#include "core/CMStatusKeyDef.h"
#include "screens/browser/CMDownloadDialog.h"
#include "screens/browser/ThumbViewWidget.h"
#include "screens/browser/tests/BrowserTestSupport.h"
#include "screens/live/CMMainWidget.h"
#include "sim/CMSimStorage.h"
#include "sim/CMSimUnit.h"
#include "testsupport/KxAwait.h"
#include "testsupport/KxTestMain.h"

#include <QCloseEvent>
#include <QDebug>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QWindow>

#include <memory>

// A window-manager close (Alt+F4) while a download or a capture is under
// way asks first, as the exit tab does, and the question names that work;
// with nothing under way it closes at once. Against the simulated unit on 127.0.0.121, which holds its answers.
class TestCloseDuringWork : public QObject
{
    Q_OBJECT

private:
    // Made anew in each init, so every test's unit folder holds only the sample images made for
    // it.
    std::unique_ptr<QTemporaryDir> m_Dir;
    std::unique_ptr<CMMainFormWidget> m_Window;
    // cleanup destroys the window before the unit, so the window's connection goes while the unit
    // still runs.
    std::unique_ptr<CMSimUnit> m_Unit;

    QString UnitFolder() const { return m_Dir->path() + QStringLiteral("/unit"); }

    // What the platform delivers when the window manager closes the window.
    void WindowManagerClose()
    {
        // The event goes to the QWindow, not to the widget's close(), so it follows the platform's
        // route through the window handle.
        QCloseEvent event;
        // The handle exists only once the widget has a native window, which init's show() and
        // exposure wait provide.
        QVERIFY(m_Window->windowHandle() != nullptr);
        QCoreApplication::sendEvent(m_Window->windowHandle(), &event);
    }
    // The exit question is shown, naming the work under way first.
    bool QuestionShown(const QString& work = QString()) const
    {
        // The dialog can be null before the exit question has ever been opened, so null counts as
        // not shown.
        CMMessageDialog* question = m_Window->ExitDialog();
        if (question == nullptr || !question->isVisible()) {
            return false;
        }
        // A label must match exactly: with "The download under way will stop." the expected text
        // is that line, a newline, then the question. A call with no work therefore fails while
        // any work line is still shown.
        const QString text = work.isEmpty() ? QStringLiteral("Do you want to exit the application ?")
                                            : work + QStringLiteral("\nDo you want to exit the application ?");
        const QList<QLabel*> labels = question->findChildren<QLabel*>();
        for (const QLabel* label : labels) {
            if (label->text() == text) {
                return true;
            }
            // A near match is logged so a failing check shows the text the question actually
            // holds.
            if (label->text().contains(QLatin1String("exit the application"))) {
                qWarning() << "the question says" << label->text();
            }
        }
        return false;
    }
    void Answer(const char* button)
    {
        // Buttons are found by object name ("m_btnOK", "m_btnCancel"). A failed QVERIFY here
        // returns from this helper only, and the test marks the failure.
        QPushButton* pressed = m_Window->ExitDialog()->findChild<QPushButton*>(button);
        QVERIFY(pressed != nullptr);
        pressed->click();
    }
    void ConnectUnit(int downloadDelayMsec, int captureDelayMsec)
    {
        m_Unit = BrowserTest::StartUnit(QStringLiteral("127.0.0.121"), UnitFolder());
        QVERIFY(m_Unit);
        // The delays hold the unit's answer to a download or a capture. With KX_AWAIT_MSEC, that
        // work stays under way for the whole test.
        m_Unit->Config().iDownloadDelayMsec = downloadDelayMsec;
        m_Unit->Config().iCaptureDelayMsec = captureDelayMsec;
        // Logging in over the window's own connection means the download dialog and the live
        // screen use this same link.
        QVERIFY(BrowserTest::LogIn(*m_Window->GetTcpConnection(), QStringLiteral("127.0.0.121")));
    }
    // What the open exit question says, for a failure message.
    QString QuestionText() const
    {
        CMMessageDialog* question = m_Window->ExitDialog();
        return question == nullptr ? QStringLiteral("(no question)") : question->Message();
    }
    void OpenExitQuestion()
    {
        // The exit tab's path, as opposed to the window-manager close sent by WindowManagerClose.
        QPushButton* exit = m_Window->findChild<QPushButton*>(QStringLiteral("btnExit"));
        QVERIFY(exit != nullptr);
        exit->click();
        QVERIFY(m_Window->ExitDialog() != nullptr && m_Window->ExitDialog()->isVisible());
    }
    void Render(const QString& name)
    {
        // Pictures go to KX_BINARY_DIR/e2e, or to the temporary folder when the variable is unset.
        // mkpath makes sure the folder exists before the save.
        const QString dir = qEnvironmentVariable("KX_BINARY_DIR", QDir::tempPath()) + "/e2e";
        QDir().mkpath(dir);
        m_Window->grab().save(dir + "/" + name);
    }

private slots:
    void initTestCase() { BrowserTest::InitTestCase(); }

    void init()
    {
        m_Dir.reset(new QTemporaryDir());
        // Two sample images are generated, so the unit has a picture to serve for the download
        // cases.
        QVERIFY(CMSimStorage::GenerateSampleImages(UnitFolder(), 2));
        m_Window.reset(new CMMainFormWidget(nullptr));
        m_Window->resize(1280, 800);
        m_Window->Initialize();
        m_Window->show();
        // Waiting for exposure makes sure the native handle exists and that isVisible reflects a
        // real window.
        QVERIFY(QTest::qWaitForWindowExposed(m_Window.get()));
    }
    void cleanup()
    {
        m_Window.reset();
        m_Unit.reset();
    }

    void nothingUnderWayClosesAtOnce()
    {
        // No unit is connected here, so nothing can be under way.
        WindowManagerClose();
        QVERIFY(!m_Window->isVisible());
        QVERIFY(!QuestionShown());
    }

    void downloadUnderWayAsksFirst()
    {
        ConnectUnit(KX_AWAIT_MSEC, 0);
        QList<QSharedPointer<CMImageData> > records{BrowserTest::Record("IMG_0001.jpg")};
        // The window is the dialog's parent and destroys it. The records list is passed by pointer
        // and lives on this test's stack until the end.
        auto* dialog = new CMDownloadDialog(m_Window->GetTcpConnection(), &records, m_Window.get());
        QCOMPARE(dialog->ShowDialog(80), 0);
        QCOMPARE(dialog->ResultCode(), int(CMDownloadDialog::RESULT_RUNNING));

        const QString download = QStringLiteral("The download under way will stop.");
        WindowManagerClose();
        QVERIFY(m_Window->isVisible());
        QVERIFY(QuestionShown(download));
        Render("close-during-download.png");
        // Cancel keeps the window open and leaves the download running, which the result code
        // checks next.
        Answer("m_btnCancel");
        QVERIFY(m_Window->isVisible());
        QCOMPARE(dialog->ResultCode(), int(CMDownloadDialog::RESULT_RUNNING));

        // A second close asks again, so an answered question leaves no state behind that skips it.
        WindowManagerClose();
        QVERIFY(QuestionShown(download));
        Answer("m_btnOK");
        QVERIFY(!m_Window->isVisible());
    }

    void captureUnderWayAsksFirst()
    {
        ConnectUnit(0, KX_AWAIT_MSEC);
        CMMainWidget* live = m_Window->MainWidget();
        // OnShooting is started by name, so it runs as a slot. The active capture timer shows the
        // capture is awaited.
        QVERIFY(QMetaObject::invokeMethod(live, "OnShooting"));
        QVERIFY(live->IsTimerActive(CMMainWidget::TIMER_CAPTURE));

        WindowManagerClose();
        QVERIFY(m_Window->isVisible());
        QVERIFY(QuestionShown(QStringLiteral("The capture under way will be lost.")));
        Render("close-during-capture.png");
        Answer("m_btnOK");
        QVERIFY(!m_Window->isVisible());
    }

    void questionFollowsCapture_data()
    {
        QTest::addColumn<bool>("shotFirst");
        QTest::addColumn<int>("captureMsec");
        QTest::newRow("answered behind the question") << true << int(CMMainWidget::CAPTURE_TIMEOUT_MSEC);
        QTest::newRow("shot while the question is open") << false << int(CMMainWidget::CAPTURE_TIMEOUT_MSEC);
        // A 200 ms time-out runs out while the unit is paused, so this row checks a capture past
        // its time-out whose answer still comes.
        QTest::newRow("answered late, past its time-out") << true << 200;
    }

    // The open exit question says what OK would lose at the moment it is
    // pressed: a capture begun behind it is named, one whose answer came
    // (also after its time-out) no longer.
    void questionFollowsCapture()
    {
        QFETCH(bool, shotFirst);
        QFETCH(int, captureMsec);
        const QString capture = QStringLiteral("The capture under way will be lost.");
        ConnectUnit(0, 0);
        CMMainWidget* live = m_Window->MainWidget();
        // Only the capture time-out changes; login, retry and camera-check intervals keep their
        // defaults.
        live->SetTimerIntervals(captureMsec, CMMainWidget::LOGIN_TIMEOUT_MSEC, CMMainWidget::RETRY_INTERVAL_MSEC,
                                CMMainWidget::CAMERA_CHECK_MSEC);
        QSignalSpy saves(live, &CMMainWidget::CaptureSavedEvent);
        // While the unit is paused, no capture answer can arrive until it is resumed below.
        m_Unit->SetPaused(true);
        if (shotFirst) {
            QVERIFY(QMetaObject::invokeMethod(live, "OnShooting"));
        }
        OpenExitQuestion();
        if (!shotFirst) {
            QVERIFY2(QuestionShown(), qPrintable(QuestionText()));
            QVERIFY(QMetaObject::invokeMethod(live, "OnShooting"));
        }
        QVERIFY2(QuestionShown(capture),
                 qPrintable(QStringLiteral("the question does not name the capture under way: ") + QuestionText()));
        // Only in the short time-out row: the timer stops, yet the capture is still named because
        // its answer may still come.
        if (captureMsec < CMMainWidget::CAPTURE_TIMEOUT_MSEC) {
            QTRY_VERIFY_WITH_TIMEOUT(!live->IsTimerActive(CMMainWidget::TIMER_CAPTURE), KX_AWAIT_MSEC);
            QVERIFY2(QuestionShown(capture),
                     qPrintable(QStringLiteral("past its time-out, the capture whose answer may still come is not "
                                               "named: ") +
                                QuestionText()));
        }
        m_Unit->SetPaused(false);
        // Resuming lets the held answer through, and the save signal shows the capture ended.
        QVERIFY(saves.wait(KX_AWAIT_MSEC));
        // Saved after its answer came, which ended the line.
        QVERIFY2(QuestionShown(),
                 qPrintable(QStringLiteral("the capture answered behind the question is still named: ") +
                            QuestionText()));
        Answer("m_btnCancel");
        QVERIFY(m_Window->isVisible());
    }

    // A download and a capture under way are both named, and no longer
    // once they ended behind the open question.
    void questionFollowsDownload()
    {
        ConnectUnit(0, 0);
        CMMainWidget* live = m_Window->MainWidget();
        QList<QSharedPointer<CMImageData> > records{BrowserTest::Record("IMG_0001.jpg")};
        auto* dialog = new CMDownloadDialog(m_Window->GetTcpConnection(), &records, m_Window.get());
        // Pausing before the dialog starts keeps the download running while the question is open.
        m_Unit->SetPaused(true);
        QCOMPARE(dialog->ShowDialog(80), 0);
        OpenExitQuestion();
        QVERIFY2(QuestionShown(QStringLiteral("The download under way will stop.")), qPrintable(QuestionText()));
        QVERIFY(QMetaObject::invokeMethod(live, "OnShooting"));
        // Each work gets its own line, the download first and the capture after it.
        QVERIFY2(QuestionShown(QStringLiteral("The download under way will stop.\nThe capture under way will be lost.")),
                 qPrintable(QuestionText()));
        // The box grows with the lines at once.
        const QLabel* message = m_Window->ExitDialog()->findChild<QLabel*>(QStringLiteral("m_lblMessage"));
        QVERIFY(message != nullptr);
        // A label at least as tall as its size hint shows all its lines; a shorter one would cut
        // the added one.
        QVERIFY2(message->height() >= message->sizeHint().height(),
                 qPrintable(QStringLiteral("the question's lines are cut: %1 of %2 pixels shown")
                                .arg(message->height())
                                .arg(message->sizeHint().height())));
        Render("exit-question-download-and-capture.png");
        m_Unit->SetPaused(false);
        // Both must end: the download completes and no capture is awaited any more.
        QTRY_VERIFY_WITH_TIMEOUT(dialog->ResultCode() == CMDownloadDialog::RESULT_COMPLETED && !live->IsCaptureAwaited(),
                                 KX_AWAIT_MSEC);
        QVERIFY2(QuestionShown(),
                 qPrintable(QStringLiteral("the work ended behind the question is still named: ") + QuestionText()));
    }
};

KX_TEST_MAIN(TestCloseDuringWork)
#include "tst_CloseDuringWork.moc"
