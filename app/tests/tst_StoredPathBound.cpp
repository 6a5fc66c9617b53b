/*
 * Checks the bound on stored view-folder paths. A table of paths goes through
 * CMStatusManager::IsStorableFolderPath. Next, a hostile value appended to the settings file is
 * read by InitData, and it must come back as the internal root, be logged, and be shown by
 * ViewFolderSetting without a long stall. A last case gives a long path within the bound, checks
 * that the label keeps only its end, and saves a screenshot of the screen.
 */
#include "core/CMEventLoopProbe.h"
#include "core/CMLog.h"
#include "core/CMStatusKeyDef.h"
#include "core/CMStatusManager.h"
#include "resources/KxResources.h"
#include "screens/settings/ViewFolderSetting.h"
#include "testsupport/KxHostileSettings.h"
#include "testsupport/KxTestMain.h"
#include "ui/tests/UiTestSupport.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QStandardPaths>

// A settings file whose stored view folder is megabytes long: it is refused
// at read, before any widget sees it, and the folder choice shows the
// internal storage.
class TestStoredPathBound : public QObject
{
    Q_OBJECT
private:
    static QString IniPath()
    {
        // The file that longStoredPathIsRefusedAtRead appends its hostile value to before InitData
        // reads the settings.
        return QStandardPaths::writableLocation(QStandardPaths::DataLocation) + "/Setting/KXM9Viewer.ini";
    }

private slots:
    void initTestCase()
    {
        KxInitResources();
        UiTest::ApplyDesignScreen();
    }

    void pathBound_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("storable");
        // A level name of 255 one-byte characters; the "256 bytes" row adds one more and is
        // refused.
        const QString name(255, QLatin1Char('n'));
        QStringList deepest{"Internal"};
        // The deepest row holds the root plus exactly MAX_FOLDER_PATH_LEVELS levels, so appending
        // "/x" gives one level too many.
        for (int i = 0; i < CMStatusManager::MAX_FOLDER_PATH_LEVELS; ++i) {
            deepest << name;
        }
        QTest::newRow("root") << "Internal" << true;
        QTest::newRow("32 levels of 255 bytes") << deepest.join('/') << true;
        QTest::newRow("33 levels") << (deepest.join('/') + "/x") << false;
        QTest::newRow("256 bytes") << ("External/" + name + "n") << false;
        // U+00E9 takes two bytes in UTF-8: 127 of them make a 254-byte level that fits, and 128
        // make 256 bytes and are refused, so the bound counts bytes, not characters.
        QTest::newRow("128 two-byte characters fit") << ("Internal/" + QString(127, QChar(0xE9))) << true;
        QTest::newRow("128 two-byte characters do not") << ("Internal/" + QString(128, QChar(0xE9))) << false;
        QTest::newRow("line feed") << "Internal/a\nb" << false;
        QTest::newRow("3 MB") << ("Internal/" + QString(3 * 1024 * 1024, QLatin1Char('d'))) << false;
    }

    void pathBound()
    {
        QFETCH(QString, path);
        QFETCH(bool, storable);
        QCOMPARE(CMStatusManager::IsStorableFolderPath(path), storable);
    }

    void longStoredPathIsRefusedAtRead()
    {
        // Before the status store reads the file.
        const QByteArray hostile = "Internal/" + QByteArray(3 * 1024 * 1024, 'd');
        QVERIFY(KxHostileSettings::AppendValue(IniPath(), "ViewFolderSetting", "Select_View_Directory", hostile));
        CMStatusManager* status = CMStatusManager::GetInstance();
        status->InitData();
        // The refused value falls back to the internal root, and the selected view falls back to
        // 0.
        QCOMPARE(status->GetValue(STATUS_SELECT_VIEW_DIRECTORY).toString(), QStringLiteral("Internal"));
        QCOMPARE(status->GetValue(STATUS_SELECT_VIEW).toInt(), 0);
        QFile log(LogFilePath());
        QVERIFY(log.open(QIODevice::ReadOnly));
        // 3145737 is the 3 * 1024 * 1024 'd' characters plus the nine characters of "Internal/".
        QVERIFY(log.readAll().contains("Stored view folder refused (3145737 characters)"));

        QWidget window;
        window.resize(1024, 768);
        auto* screen = new ViewFolderSetting(&window, nullptr);
        screen->resize(944, 768);
        // Shown and laid out with what it was given.
        CMEventLoopProbe probe;
        probe.Start();
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        probe.Stop();
        // The probe measures the longest stall of the event loop while the window is shown; if it
        // is over 1000 ms, the failure message prints it.
        QVERIFY2(probe.LongestOwnStallMsec() < 1000, qPrintable(QString::number(probe.LongestOwnStallMsec())));
        QCOMPARE(screen->findChild<QLabel*>("lblFolder")->text(), QStringLiteral("/"));
        QVERIFY(screen->findChild<QPushButton*>("btnKXM9In")->isChecked());
    }

    // A long path within the bound is shown by its end.
    void labelShowsTheEndOfALongPath()
    {
        QWidget window;
        auto* screen = new ViewFolderSetting(&window, nullptr);
        const QString path = QStringLiteral("Internal/") + QString(600, QLatin1Char('a')) + "/last";
        screen->SetViewDirectory(path);
        const QString shown = screen->findChild<QLabel*>("lblFolder")->text();
        // The label keeps the last MAX_SHOWN_FOLDER_LENGTH characters behind a three-dot prefix,
        // so the ending "/last" survives while the 600 'a' characters are cut.
        QCOMPARE(shown.size(), 3 + ViewFolderSetting::MAX_SHOWN_FOLDER_LENGTH);
        QVERIFY(shown.startsWith("...") && shown.endsWith("/last"));
        window.resize(1024, 768);
        screen->resize(944, 768);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        const QString dir = QString::fromLocal8Bit(qgetenv("KX_BINARY_DIR")) + QStringLiteral("/settings-render");
        QDir().mkpath(dir);
        // Saves the rendered screen as an image under KX_BINARY_DIR so it can be viewed; if the
        // save fails, the test fails.
        QVERIFY(window.grab().save(dir + QStringLiteral("/folder-long-path.png")));
    }
};

KX_TEST_MAIN(TestStoredPathBound)
#include "tst_StoredPathBound.moc"
