/*
 * Checks that when the disk refuses to remove a local picture, the user gets one failure note with
 * only an OK button, and the file, its tile and its favourite mark all stay. init writes five
 * pictures, lists them in the thumbnail grid and marks B.jpg as a favourite. Each test calls Hold
 * before it deletes, so the removal fails, then checks the note's text. cleanup calls Unhold
 * before Release, so the folder can be written again.
 */
#include "core/CMStatusKeyDef.h"
#include "core/CMStatusManager.h"
#include "screens/browser/ImageViewWidget.h"
#include "screens/browser/CMThumbnailGeneralButtons.h"
#include "testsupport/KxAwait.h"
#include "testsupport/KxTestMain.h"
#include "app/tests/BrowserWindowTest.h"
#include "ui/CMMessageDialog.h"

#include <QItemSelectionModel>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

// The disk refuses to remove a picture (an immutable file as root, a folder
// without write permission otherwise): the user is told in a note, from the
// grid and from the single image; the tile, the picture and its favourite
// mark stay, as the file does.
class TestDeleteRefused : public QObject, public BrowserWindowTest
{
    Q_OBJECT

private:
    // Long enough for the note to shorten it: the "long name" row expects the first 12 characters
    // "Microscope-s", then "...", then the last 15 characters "-abcdefghij.jpg".
    static constexpr const char* LONG_NAME = "Microscope-slide-sample-0123456789-abcdefghij.jpg";
    // Paths that were made immutable, so Unhold can clear their flag; it stays empty when Hold
    // used the read-only folder instead.
    QStringList m_Held;

    CMThumbnailGeneralButtons* Buttons() const
    {
        return Browser()->findChild<CMThumbnailGeneralButtons*>("m_pCMThumbnailGeneralButtons");
    }

    CMMessageDialog* Box() const { return ShownDialog(); }
    QString BoxText(const char* label) const { return Box()->findChild<QLabel*>(label)->text(); }
    QPushButton* BoxButton(const char* name) const { return Box()->findChild<QPushButton*>(name); }

    // Reads the inode flags, changes only the immutable bit and writes them back; returns false if
    // the open or either ioctl fails, as on a file system without these flags.
    static bool SetImmutable(const QString& path, bool on)
    {
        const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            return false;
        }
        int flags = 0;
        bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
        if (ok) {
            flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
            ok = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
        }
        ::close(fd);
        return ok;
    }

    // The removal of name will fail; false where the system cannot make it so.
    bool Hold(const QString& name)
    {
        const QString path = LocalFolder() + QLatin1Char('/') + name;
        // Root ignores directory permissions, so only the immutable flag makes a removal fail for
        // root.
        if (::geteuid() == 0) {
            if (!SetImmutable(path, true)) {
                return false;
            }
            m_Held << path;
            return true;
        }
        // Without root, the whole folder becomes read-only, so every removal in it fails, not just
        // the removal of name.
        return ::chmod(QFile::encodeName(LocalFolder()).constData(), 0555) == 0;
    }

    // Always restores 0755, since the chmod branch of Hold records nothing in m_Held.
    void Unhold()
    {
        for (const QString& path : qAsConst(m_Held)) {
            SetImmutable(path, false);
        }
        m_Held.clear();
        ::chmod(QFile::encodeName(LocalFolder()).constData(), 0755);
    }

    // Returns once OK is clicked and does not wait for the removal's outcome.
    void DeleteFromGrid(const QStringList& names)
    {
        Browser()->findChild<QPushButton*>("m_btnSelect")->click();
        QTRY_VERIFY_WITH_TIMEOUT(Panel()->IsSelectable(), KX_AWAIT_MSEC);
        for (const QString& name : names) {
            // The row's position in ListNames is used as the model row.
            const int row = ListNames().indexOf(name);
            QVERIFY(row >= 0);
            View()->selectionModel()->select(View()->model()->index(row, 0), QItemSelectionModel::Select);
        }
        Buttons()->Button(CMThumbnailGeneralButtons::BUTTON_DELETE)->click();
        QVERIFY(Box() != nullptr);
        BoxButton("m_btnOK")->click();
    }

    // Saves a grab of the whole window as a PNG in a folder under KX_BINARY_DIR, creating the
    // folder first if needed.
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
        MakeFolders(0);
        for (const QString& name : QStringList{"A.jpg", "B.jpg", "C.jpg", "D.jpg", LONG_NAME}) {
            QVERIFY(BrowserTest::WriteExifPicture(LocalFolder(), name, Qt::red));
        }
        Status()->SetValue(STATUS_THUMBNAIL_LOCAL_DISPLAY_MODE, 1, false);
        MakeWindowOnBrowser();
        StartListing(WIDGET_THUMBNAIL_APL);
        QTRY_COMPARE_WITH_TIMEOUT(List().size(), 5, KX_AWAIT_MSEC);
        QTRY_VERIFY_WITH_TIMEOUT(AllThumbnails(), KX_AWAIT_MSEC);
        // Favourite keys are '?' followed by the file name, the same form the test builds as key.
        Status()->SetFavorite(QStringLiteral("?B.jpg"), true);
    }

    void cleanup()
    {
        // Runs before Release, so the folder and files can be removed again after a test that held
        // them.
        Unhold();
        Status()->SetFavorite(QStringLiteral("?B.jpg"), false);
        Release();
    }

    void refusedDeleteIsTold_data()
    {
        QTest::addColumn<bool>("fromSingleImage");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("shown");
        // A favourite cannot be deleted from the single image.
        QTest::newRow("grid, favourite") << false << "B.jpg" << "B.jpg";
        QTest::newRow("single image") << true << "C.jpg" << "C.jpg";
        QTest::newRow("long name") << false << LONG_NAME << "Microscope-s...-abcdefghij.jpg";
    }

    void refusedDeleteIsTold()
    {
        QFETCH(bool, fromSingleImage);
        QFETCH(QString, name);
        QFETCH(QString, shown);
        // For example, "B.jpg" gives "?B.jpg", the key marked as a favourite in init.
        const QString key = QLatin1Char('?') + name;
        // Read before the delete: true only in the "grid, favourite" row. The mark must have the
        // same value afterwards.
        const bool favorite = Status()->IsFavorite(key);
        if (!Hold(name)) {
            QSKIP("the file system cannot refuse a removal here");
        }
        QSignalSpy done(Browser(), &ThumbViewWidget::CompleteDeleteFileEvent);
        if (fromSingleImage) {
            // The picture opened from the grid, and the single image's Delete.
            const int row = ListNames().indexOf(name);
            Browser()->setActivedFile(row);
            Browser()->setActivedFile(row);
            QVERIFY(QMetaObject::invokeMethod(m_Window.get(), "ChangeForm", Q_ARG(int, WIDGET_IMAGE)));
            QTRY_VERIFY_WITH_TIMEOUT(m_Window->ImageView()->IsShowing(key), KX_AWAIT_MSEC);
            m_Window->ImageView()->Buttons()->Button(CMThumbnailGeneralButtons::BUTTON_DELETE)->click();
            QVERIFY(Box() != nullptr);
            BoxButton("m_btnOK")->click();
            QTRY_COMPARE_WITH_TIMEOUT(done.count(), 1, KX_AWAIT_MSEC);
            // In the single image, the completion signal's first argument is false for the refused
            // removal.
            QCOMPARE(done.first().at(0).toBool(), false);
        } else {
            DeleteFromGrid({name});
        }
        // The note arrives after the removal has failed, so the test waits for it on both paths.
        QTRY_VERIFY_WITH_TIMEOUT(Box() != nullptr, KX_AWAIT_MSEC);
        QCOMPARE(BoxText("m_lblTitle"), QStringLiteral("Delete"));
        QCOMPARE(BoxText("m_lblMessage"), QStringLiteral("Failed to delete.\n[%1]").arg(shown));
        QVERIFY(BoxButton("m_btnOK")->isVisible());
        QVERIFY(!BoxButton("m_btnCancel")->isVisible());
        // The data tag becomes a file name, e.g. "grid, favourite" becomes
        // "delete-refused-grid-favourite".
        Render(QStringLiteral("delete-refused-") +
               QString::fromLatin1(QTest::currentDataTag()).replace(QStringLiteral(", "), QStringLiteral("-")).replace(' ', '-'));
        // What the disk holds: the picture, its tile and its mark.
        QVERIFY(QFileInfo::exists(LocalFolder() + QLatin1Char('/') + name));
        QVERIFY(ListNames().contains(name));
        QCOMPARE(Status()->IsFavorite(key), favorite);
        if (fromSingleImage) {
            QVERIFY(m_Window->ImageView()->isVisible());
            QVERIFY(m_Window->ImageView()->IsShowing(key));
        }
        BoxButton("m_btnOK")->click();
        QTRY_VERIFY_WITH_TIMEOUT(Box() == nullptr, KX_AWAIT_MSEC);
        // Told once: nothing comes back after the answer.
        QCoreApplication::processEvents();
        QVERIFY(Box() == nullptr);
    }

    // Several refused at once get one note; a delete that works beside them
    // still removes its picture.
    void refusedTogetherOneNote()
    {
        // Without root, Hold would make the folder read-only, and that would also refuse A.jpg.
        // Only the immutable flag on single files lets A's removal succeed.
        if (::geteuid() != 0) {
            QSKIP("needs root: a folder without write permission refuses every removal");
        }
        if (!Hold(QStringLiteral("B.jpg")) || !Hold(QStringLiteral("C.jpg"))) {
            QSKIP("the file system cannot refuse a removal here");
        }
        DeleteFromGrid({QStringLiteral("A.jpg"), QStringLiteral("B.jpg"), QStringLiteral("C.jpg")});
        // Waits for both the note and the removal of A's tile, since A's delete succeeds while B's
        // and C's fail.
        QTRY_VERIFY_WITH_TIMEOUT(Box() != nullptr && !ListNames().contains("A.jpg"), KX_AWAIT_MSEC);
        // The count 2 comes from B.jpg and C.jpg, reported together in one message with no file
        // names.
        QTRY_COMPARE_WITH_TIMEOUT(BoxText("m_lblMessage"), QStringLiteral("Failed to delete 2 images."),
                                  KX_AWAIT_MSEC);
        Render(QStringLiteral("delete-refused-two"));
        QStringList left = ListNames();
        left.sort();
        // A.jpg is gone; the two refused files and the two untouched files remain.
        QCOMPARE(left, QStringList({"B.jpg", "C.jpg", "D.jpg", LONG_NAME}));
        BoxButton("m_btnOK")->click();
        QTRY_VERIFY_WITH_TIMEOUT(Box() == nullptr, KX_AWAIT_MSEC);
    }

    // A refusal that ends while the next delete question is open waits for
    // its answer: the question is not taken away.
    void refusalWaitsForOpenQuestion()
    {
        if (!Hold(QStringLiteral("B.jpg"))) {
            QSKIP("the file system cannot refuse a removal here");
        }
        DeleteFromGrid({QStringLiteral("B.jpg")});
        // Opens the delete question for D.jpg while B's refused removal may still be under way.
        Browser()->ConfirmDelete(nullptr, ListNames().indexOf("D.jpg"), QStringLiteral("?D.jpg"));
        QCOMPARE(BoxText("m_lblMessage"), QStringLiteral("Do you want to delete ?"));
        // The refusal has come back by now.
        QTRY_VERIFY_WITH_TIMEOUT(Browser()->findChild<ThumbnailWidget*>()->DeletesUnderWay() == 0, KX_AWAIT_MSEC);
        QCoreApplication::processEvents();
        QCOMPARE(BoxText("m_lblMessage"), QStringLiteral("Do you want to delete ?"));
        // Only after this answer does the postponed failure note for B take the dialog's place.
        BoxButton("m_btnCancel")->click();
        QTRY_VERIFY_WITH_TIMEOUT(Box() != nullptr, KX_AWAIT_MSEC);
        QCOMPARE(BoxText("m_lblMessage"), QStringLiteral("Failed to delete.\n[B.jpg]"));
        // D stays because its delete was cancelled.
        QVERIFY(ListNames().contains("D.jpg"));
    }
};

KX_TEST_MAIN(TestDeleteRefused)
#include "tst_DeleteRefused.moc"
