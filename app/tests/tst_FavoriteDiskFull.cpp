/*
 * Checks the single-image screen's favourite star while the settings writer refuses every write.
 * The window is built over a temporary local folder, and Full.jpg is shown as a local picture. A
 * tap lights the star and greys Delete at once. Once the failed write is seen, both fall back and
 * nothing is stored as a favourite. With writes allowed again, the next tap is written, counted by
 * WritesDone, and the star, Delete and the stored mark agree.
 */
#include "app/CMMainFormWidget.h"
#include "core/CMSettingsWriter.h"
#include "core/CMStatusKeyDef.h"
#include "core/CMStatusManager.h"
#include "core/CMVemraAplSetting.h"
#include "screens/browser/CMThumbnailGeneralButtons.h"
#include "screens/browser/ImageViewWidget.h"
#include "screens/browser/tests/BrowserTestSupport.h"
#include "testsupport/KxAwait.h"
#include "testsupport/KxTestMain.h"

#include <QPushButton>
#include <QScopeGuard>
#include <QTemporaryDir>

// The settings disk is full: the star lights at the tap and Delete goes off,
// but the mark cannot be stored. Once the write has failed, the star and
// Delete show what the settings file holds.
class TestFavoriteDiskFull : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
        BrowserTest::InitTestCase();
    }

    void starFollowsWhatIsStored()
    {
        QTemporaryDir local;
        BrowserTest::SetBrowserFolders(local.path());
        // Set before the window is built, so that Initialize reads it.
        Status()->SetValue(STATUS_SELECT_CONNECT_NO, 0, false);
        CMMainFormWidget window(nullptr);
        window.resize(1280, 800);
        window.Initialize();
        window.show();
        ImageViewWidget* screen = window.ImageView();
        screen->show();
        screen->raise();
        screen->Refresh(1);
        screen->OnChangeFile(QStringLiteral("Full.jpg"));
        CMThumbnailGeneralButtons* buttons = screen->Buttons();
        QPushButton* star = buttons->Button(3);
        QPushButton* remove = buttons->Button(0);
        QVERIFY(!star->isChecked());
        QVERIFY(remove->isEnabled());

        CMSettingsWriter* writer = Status()->AplSetting()->Writer();
        QVERIFY(writer != nullptr);
        writer->SetFailWrites(true);
        // The guard turns failing writes off even when a QVERIFY returns early, so later tests get
        // a writer that works.
        const auto restore = qScopeGuard([writer] { writer->SetFailWrites(false); });
        star->click();
        QVERIFY(star->isChecked());
        QVERIFY(!remove->isEnabled());
        // The star is lit before the write is tried, and it falls back only after the write fails,
        // so the check polls.
        QTRY_VERIFY_WITH_TIMEOUT(!star->isChecked(), KX_AWAIT_MSEC);
        QVERIFY(remove->isEnabled());
        QVERIFY(!Status()->IsFavorite(QStringLiteral("?Full.jpg")));

        // Room again: the next tap is stored and stays.
        writer->SetFailWrites(false);
        // Taken before the tap, so the wait below sees this tap's write and not an earlier one.
        const int writes = writer->WritesDone();
        star->click();
        QTRY_VERIFY_WITH_TIMEOUT(writer->WritesDone() > writes, KX_AWAIT_MSEC);
        QVERIFY(writer->LastWriteOk());
        QVERIFY(star->isChecked());
        QVERIFY(!remove->isEnabled());
        QVERIFY(Status()->IsFavorite(QStringLiteral("?Full.jpg")));
    }

private:
    static CMStatusManager* Status() { return BrowserTest::Status(); }
};

KX_TEST_MAIN(TestFavoriteDiskFull)
#include "tst_FavoriteDiskFull.moc"
