#include "core/CMCommonDef.h"
#include "core/CMLog.h"
#include "core/CMStatusKeyDef.h"
#include "core/CMStatusManager.h"
#include "resources/KxResources.h"
#include "screens/browser/CMThumListModel.h"
#include "screens/browser/CMThumListView.h"
#include "screens/browser/ThumbViewWidget.h"
#include "screens/browser/ThumbnailWidget.h"
#include "screens/live/CMMainWidget.h"
#include "ui/CMMessageDialog.h"
#include "sim/CMSimUnit.h"
#include "testsupport/KxLogSince.h"
#include "testsupport/KxAwait.h"
#include "testsupport/KxTestMain.h"
#include "app/CMMainFormWidget.h"
#include "device/CMTcpConnectionApl.h"

#include <QFile>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

// Texts from the unit, with line feeds, control characters and "%1", through
// every kind of answer, and a local file name of that kind through the
// delete path: each stays inside one log line of bounded length, unchanged.
// The unit is simulated on 127.0.0.112.
class TestUnitTextInLog : public QObject
{
    Q_OBJECT

private:
    // The log's bytes from the given offset on; read while waiting for the arrival lines and once
    // more for the final check.
    static QByteArray ReadLogFrom(qint64 offset) { return KxLogSince(offset); }

private slots:
    void initTestCase() { KxInitResources(); }

    void everyAnswerStaysOnItsLine()
    {
        CMStatusManager* status = CMStatusManager::GetInstance();
        status->InitData();
        // Connection 1 gets the simulated unit's address, user and password, so the log-in after
        // Initialize reaches that unit and succeeds.
        status->SetValue(STATUS_SELECT_CONNECT_NO, 1, false);
        status->SetValue(STATUS_CONNECTION1_IP_ADDRESS, QStringLiteral("127.0.0.112"), false);
        status->SetValue(STATUS_CONNECTION1_USER_ID, QStringLiteral("user"), false);
        status->SetValue(STATUS_CONNECTION1_PASSWORD, QStringLiteral("pw"), false);

        CMSimUnitConfig config;
        config.address = QHostAddress(QStringLiteral("127.0.0.112"));
        config.strUserID = QStringLiteral("user");
        config.strPassword = QStringLiteral("pw");
        config.iUdpPort = 12312;
        config.bLiveOnLogin = false;
        CMSimUnit unit(config);
        QVERIFY2(unit.Start(), qPrintable(unit.ErrorString()));

        std::unique_ptr<CMMainFormWidget> window(new CMMainFormWidget(nullptr));
        window->resize(1280, 800);
        window->Initialize();
        QTRY_VERIFY_WITH_TIMEOUT(unit.IsLoggedIn(), KX_AWAIT_MSEC);
        QTRY_COMPARE_WITH_TIMEOUT(window->MainWidget()->ConnectState(), int(CMMainWidget::CONNECT_STATUS_LIVE), KX_AWAIT_MSEC);

        LogInfo("mark", Q_FUNC_INFO, LOG_INDENT);
        // The offset is the file size in bytes after the mark line, so the checks see only what
        // follows the mark.
        const qint64 offset = QFile(LogFilePath()).size();
        // "%1%2" must come out as it went in: a chained arg() would fill it.
        const QString forged = QStringLiteral("x%1%2\n2026-01-01 00:00:00.000    ERROR - FORGED (y)\tTID=0x1\r\n") +
                               QChar(0x01) + QChar(0x1B) + QStringLiteral("[2J") + QChar(0x2028) +
                               QString(3000, QLatin1Char('z'));
        // The forged text is also sent as an element of a folder or file list, next to a plain
        // "b".
        const QStringList list{forged, QStringLiteral("b")};
        const QList<QVariantMap> answers{
            {{KEY_KIND, KIND_LOGIN_RES}, {KEY_AUTHENTICATION, true}, {KEY_IP_ADDRESS, forged}, {KEY_PORT_NO, 0},
             {KEY_CAMERA_NAME, forged}},
            {{KEY_KIND, KIND_DIR_LIST_RES}, {KEY_PATH, forged}, {KEY_FOLDERS, list}},
            {{KEY_KIND, KIND_FILE_LIST_RES}, {KEY_PATH, forged}, {KEY_UNIQUE_KEY, forged}, {KEY_FILES, list}},
            {{KEY_KIND, KIND_FILE_PROPERTY_RES}, {KEY_FILE_PATH, forged}, {KEY_FILE_SIZE, 1}},
            {{KEY_KIND, KIND_THUMBNAIL_RES}, {KEY_FILE_PATH, forged}, {KEY_ENABLED, true},
             {KEY_THUMBNAIL_JPG, QByteArray("junk")}},
            {{KEY_KIND, KIND_DOWNLOAD_RES}, {KEY_FILE_PATH, forged}, {KEY_ENABLED, true},
             {KEY_FILE, QByteArray("junk")}},
            {{KEY_KIND, KIND_CAPTURE_RES}, {KEY_TYPE, forged}, {KEY_FILE, QByteArray("junk")}},
            {{KEY_KIND, KIND_INFORMATION_RES}, {KEY_REQUEST, VERSION_UNIT}, {KEY_INFORMATION, forged}},
            {{KEY_KIND, KIND_INFORMATION_RES}, {KEY_REQUEST, forged}, {KEY_INFORMATION, forged}},
            {{KEY_KIND, forged}},
        };
        // The loop variable is a copy, so each answer gets the forged text as its time stamp
        // without changing the list; the last answer's kind is itself the forged text.
        for (QVariantMap answer : answers) {
            answer.insert(KEY_DATETIME, forged);
            QVERIFY(unit.SendMessage(answer) > 0);
        }
        // Each answer logs at least its arrival, with its time stamp.
        QTRY_VERIFY_WITH_TIMEOUT(QString::fromUtf8(ReadLogFrom(offset)).count(QString("FORGED")) >=
                                     answers.size(), KX_AWAIT_MSEC);
        // The screens' own lines follow the arrival lines: a last answer, once
        // handed over, comes after every answer before it was handled.
        QObject handled;
        // Set once the sentinel "mark" answer comes through; the || keeps it true after that.
        bool marked = false;
        connect(window->GetTcpConnection(), &CMTcpConnectionApl::RecvInformationRes, &handled,
                [&marked](const QString& request, const QString&) { marked = marked || request == "mark"; },
                Qt::QueuedConnection);
        QVERIFY(unit.SendMessage({{KEY_KIND, KIND_INFORMATION_RES}, {KEY_REQUEST, QStringLiteral("mark")},
                                  {KEY_INFORMATION, QStringLiteral("end")}}) > 0);
        QTRY_VERIFY_WITH_TIMEOUT(marked, KX_AWAIT_MSEC);

        // The delete path: a local file whose name holds a line feed, a
        // forged line and "%1", listed and deleted through the browser.
        QTemporaryDir local;
        QVERIFY(local.isValid());
        // Holds a raw line feed, a whole forged log line and "%1" three times, the same traps as
        // the forged text.
        const QString fileName = QStringLiteral("x%1%2\n2026-01-01 00:00:00.000    ERROR - FORGED del%1.jpg");
        {
            QFile file(local.filePath(fileName));
            QVERIFY(file.open(QIODevice::WriteOnly));
            // The four bytes are a JPEG start marker followed by an end marker.
            QVERIFY(file.write(QByteArray("\xFF\xD8\xFF\xD9", 4)) == 4);
        }
        // The browser's local folder becomes the temporary folder, so the grid should list exactly
        // this one file.
        status->SetValue(STATUS_APPLICATION_DATA_DIRECTORY, local.path(), false);
        status->SetValue(STATUS_SELECT_THUMBNAIL_WIDGET_ID, int(WIDGET_THUMBNAIL_APL), false);
        ThumbViewWidget* browser = window->ThumbView();
        browser->StartGetFileList(WIDGET_THUMBNAIL_APL);
        QSignalSpy deleted(browser, &ThumbViewWidget::CompleteDeleteFileEvent);
        const QString key = QLatin1Char('?') + fileName;
        CMThumListView* grid = browser->findChild<ThumbnailWidget*>()->ListView();
        QTRY_VERIFY_WITH_TIMEOUT(grid->GetRowCount() == 1 && grid->Model()->IsReady(key), KX_AWAIT_MSEC);
        // Opens the delete question; the last visible dialog found is taken as the one it showed,
        // and its OK button answers it.
        browser->ConfirmDelete(nullptr, 0, key);
        CMMessageDialog* question = nullptr;
        for (CMMessageDialog* dialog : window->findChildren<CMMessageDialog*>()) {
            if (dialog->isVisible()) {
                question = dialog;
            }
        }
        QVERIFY(question != nullptr);
        question->findChild<QPushButton*>(QStringLiteral("m_btnOK"))->click();
        QTRY_COMPARE_WITH_TIMEOUT(deleted.count(), 1, KX_AWAIT_MSEC);
        // The signal's first argument is true only if the delete reported success.
        QVERIFY(deleted.first().at(0).toBool());
        QVERIFY(!QFile::exists(local.filePath(fileName)));
        // The window is destroyed before the log is read, so any lines it writes while closing are
        // checked as well.
        window.reset();

        const QString log = QString::fromUtf8(ReadLogFrom(offset));
        // Split on line feeds only: a raw line feed left in a logged text would cut its entry into
        // pieces that fail the pattern below.
        const QStringList lines = log.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        QVERIFY(lines.size() > 5);
        // A date, a time with milliseconds and a UTC offset, a text without tab or carriage
        // return, then a tab and a hexadecimal thread id; a raw tab or carriage return in the text
        // fails the match.
        const QRegularExpression wellFormed(
            QStringLiteral("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3}[+-]\\d\\d:\\d\\d [^\\t\\r]*\\tTID=0x[0-9a-fA-F]+\\r?$"));
        int carrying = 0;
        int deleteLines = 0;
        QStringList distorted;
        for (const QString& line : lines) {
            QVERIFY2(wellFormed.match(line).hasMatch(), qPrintable(line.left(300)));
            // A line that begins with the forged stamp means a line feed got into the log
            // unescaped.
            QVERIFY2(!line.startsWith(QStringLiteral("2026-01-01 00:00:00.000")), qPrintable(line.left(300)));
            // The forged text alone holds 3000 'z', so it passes only if a line shortens it.
            QVERIFY2(line.size() < 1500, qPrintable(line.left(300)));
            if (line.contains(QStringLiteral("FORGED"))) {
                ++carrying;
                // The C++ literal holds a backslash and an n, so it matches the line feed written
                // escaped, with "%1%2" left unfilled.
                if (!line.contains(QStringLiteral("x%1%2\\n2026"))) {
                    distorted << line.left(300);
                }
            }
            // Counts the lines written when the delete finished that still name the file.
            if (line.contains(QStringLiteral("OnCompleteDeleteFile")) && line.contains(QStringLiteral("FORGED del%1"))) {
                ++deleteLines;
            }
        }
        QVERIFY2(distorted.isEmpty(), qPrintable(distorted.join(QLatin1Char('\n'))));
        QVERIFY(deleteLines >= 1);
        // The texts did reach the log, escaped: one line per answer at least.
        QVERIFY2(carrying >= answers.size(), qPrintable(QString::number(carrying)));
    }
};

KX_TEST_MAIN(TestUnitTextInLog)
#include "tst_UnitTextInLog.moc"
