/*
 * Builds a ThumbnailWidget over a shared list of image records for each test function, then checks
 * how the grid sizes its tiles and columns, which rows it asks thumbnails for, how ready flags and
 * selection behave, and how deletes of local files end. The panel reads and edits the records
 * through a pointer to m_List, so init, the helpers and cleanup must keep the list alive for as
 * long as the panel exists. Deletes finish later, after the file remover has run, so each delete
 * test waits for DeletesUnderWay to reach zero before it looks at the list, the disk or the grid.
 */
#include "core/CMFileRemover.h"
#include "resources/KxResources.h"
#include "screens/browser/CMThumListModel.h"
#include "screens/browser/CMThumListView.h"
#include "screens/browser/ThumbnailWidget.h"
#include "screens/browser/tests/BrowserTestSupport.h"
#include "testsupport/KxAwait.h"
#include "testsupport/KxPathGate.h"
#include "testsupport/KxTestMain.h"
#include "ui/CMScale.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QItemSelectionModel>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QSet>
#include <QScrollBar>
#include <QTemporaryDir>

#include <memory>

// The thumbnail panel: grid measuring, reading windows, selection and deletion.
class TestThumbnailWidget : public QObject
{
    Q_OBJECT

private:
    // The records every panel reads through the pointer MakePanel hands it. Tests append to it,
    // and the panel's deletes shrink it, so ListNames and InStep read each outcome here.
    QList<QSharedPointer<CMImageData> > m_List;
    // Replaced by every MakePanel call and reset first in cleanup, so the panel is gone before
    // m_List, which it points to, is cleared.
    std::unique_ptr<ThumbnailWidget> m_Panel;
    // A fresh directory for each test function; Folder() puts the images folder inside it, and it
    // is dropped last in cleanup.
    std::unique_ptr<QTemporaryDir> m_Dir;

    QString Folder() const { return m_Dir->path() + QStringLiteral("/images"); }

    // The panel is wired to m_List before it is sized and shown. The id changes what it does: in
    // itemSizes, id 7 writes the M9 display mode and leaves the local one at 1, and in
    // deleteOnlyInsideImageFolder, id 7 refuses even a file inside the folder.
    ThumbnailWidget* MakePanel(int id, int width = 900, int height = 500)
    {
        m_Panel.reset(new ThumbnailWidget());
        m_Panel->SetImageList(&m_List);
        m_Panel->resize(width, height);
        m_Panel->show();
        m_Panel->SetWidgetID(id);
        return m_Panel.get();
    }

    // Local files a.jpg, b.jpg, ... in the image folder, one record each.
    void MakeLocalFiles(const QStringList& names)
    {
        // Each name gets a real picture file on disk and a record that points to it. MakeBlankList
        // runs once, after all the records are added, so the grid gets all its rows in a single
        // insertion.
        for (const QString& name : names) {
            QVERIFY(BrowserTest::WriteExifPicture(Folder(), name, Qt::red));
            m_List.append(BrowserTest::Record(name, Folder() + '/' + name));
        }
        m_Panel->MakeBlankList();
    }

    void Select(const QList<int>& rows)
    {
        // Selection is switched on first: while the panel is not selectable, the view stays in
        // SingleSelection mode, as selectModeSwitch shows.
        m_Panel->SetSelectable(true);
        // Each row is added with the Select flag, so rows chosen earlier stay selected and the
        // view ends up with all of them.
        for (int row : rows) {
            m_Panel->ListView()->selectionModel()->select(m_Panel->ListView()->model()->index(row, 0),
                                                          QItemSelectionModel::Select);
        }
    }

    QStringList ListNames() const
    {
        // The bare file names in list order, which the delete tests compare against the names they
        // expect to be left.
        QStringList names;
        for (const auto& record : m_List) {
            names << record->GetFileName();
        }
        return names;
    }

    // Every grid row shows the record at the same position of the list.
    bool InStep() const
    {
        CMThumListView* view = m_Panel->ListView();
        // A difference in count fails at once, before any key is read; after that, each row's key
        // must equal the display name, such as "?a.jpg", of the record at the same index.
        if (view->GetRowCount() != m_List.size()) {
            return false;
        }
        for (int i = 0; i < m_List.size(); ++i) {
            if (view->Model()->KeyAt(i) != m_List.at(i)->GetDisplayName()) {
                return false;
            }
        }
        return true;
    }

private slots:
    void initTestCase()
    {
        BrowserTest::InitTestCase();
    }

    void init()
    {
        // Every test function gets an empty folder of its own. The application data directory is
        // pointed at it, and deleteOnlyInsideImageFolder shows that deletes are refused outside
        // it.
        m_Dir.reset(new QTemporaryDir());
        QDir().mkpath(Folder());
        BrowserTest::Status()->SetValue(STATUS_APPLICATION_DATA_DIRECTORY, Folder(), false);
        // Both display modes start at 1, the normal size. The shared status is not rebuilt between
        // tests, so a mode left by an earlier test would otherwise carry over.
        BrowserTest::Status()->SetValue(STATUS_THUMBNAIL_LOCAL_DISPLAY_MODE, 1, false);
        BrowserTest::Status()->SetValue(STATUS_THUMBNAIL_M9_DISPLAY_MODE, 1, false);
    }

    void cleanup()
    {
        // The order matters: the panel goes first, because it still points at m_List, and the
        // directory goes last.
        m_Panel.reset();
        m_List.clear();
        m_Dir.reset();
    }

    void itemSizes_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("height");
        // Modes 1 to 3 give the three tile sizes in dp. The out-of-range modes 0 and 4 draw at the
        // normal size, but the status keeps the raw mode, as the check against mode shows.
        QTest::newRow("normal") << 1 << 210 << 140;
        QTest::newRow("medium") << 2 << 138 << 92;
        QTest::newRow("small") << 3 << 102 << 68;
        QTest::newRow("zero as normal") << 0 << 210 << 140;
        QTest::newRow("four as normal") << 4 << 210 << 140;
    }

    void itemSizes()
    {
        QFETCH(int, mode);
        QFETCH(int, width);
        QFETCH(int, height);
        MakePanel(7);
        m_Panel->SetDisplayCount(mode, true);
        // The dp sizes pass through CMScale, so the check holds at any screen density.
        QCOMPARE(m_Panel->ListView()->iconSize(), QSize(CMScale::DpToPxX(width), CMScale::DpToPxY(height)));
        QCOMPARE(BrowserTest::Status()->GetValue(STATUS_THUMBNAIL_M9_DISPLAY_MODE).toInt(), mode);
        QCOMPARE(BrowserTest::Status()->GetValue(STATUS_THUMBNAIL_LOCAL_DISPLAY_MODE).toInt(), 1);
    }

    // Columns and spacing for a given free width, worked out by hand from
    // the rule: items 170 px wide (210 dp), more than 6 px (8 dp) between
    // them and at the edges, an exact division giving one pixel less.
    void columnsDropWhenSpacingTooSmall_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("columns");
        QTest::addColumn<int>("spacing");
        // The sums behind the rows: spacing is the free width minus columns times 170, split over
        // columns plus one gaps. For 870: 870 - 680 = 190, and 190 / 5 = 38 exactly, so the
        // spacing is 37 px.
        QTest::newRow("5 items + 20: 20/6 = 3 too small, 190/5 = 38 exact") << 870 << 4 << 37;
        // With 5 columns, 42 / 6 = 7 exactly, which gives 6, and 6 is not above the minimum. So 4
        // columns: 892 - 680 = 212, and 212 / 5 gives 42.
        QTest::newRow("5 items + 42: 42/6 = 7 exact is 6, too small") << 892 << 4 << 42;
        QTest::newRow("5 items + 43: 43/6 = 7") << 893 << 5 << 7;
        QTest::newRow("5 items + 48: 48/6 = 8 exact is 7") << 898 << 5 << 7;
        // 175 - 170 = 5 px of room, split over 2 gaps, gives 2. The only column stays even though
        // 2 px is below the minimum.
        QTest::newRow("one item + 5: stays one column") << 175 << 1 << 2;
    }

    void columnsDropWhenSpacingTooSmall()
    {
        QFETCH(int, width);
        QFETCH(int, columns);
        QFETCH(int, spacing);
        MakePanel(1);
        for (int i = 0; i < 30; ++i) {
            m_List.append(BrowserTest::Record(QStringLiteral("F%1.jpg").arg(i)));
        }
        m_Panel->MakeBlankList();
        CMThumListView* view = m_Panel->ListView();
        // With spacing 0 and a fresh layout, visualRect gives the bare item width. The next two
        // checks pin the pixel values the table was worked out for.
        view->setSpacing(0);
        view->doItemsLayout();
        QCOMPARE(view->visualRect(view->model()->index(0, 0)).width(), 170);
        QCOMPARE(CMScale::DpToPxX(8), 6);
        // The scroll bar's width is added, so the free width inside the view equals the row's
        // width, as the next line checks.
        m_Panel->resize(width + view->verticalScrollBar()->width(), 600);
        QCOMPARE(view->width() - view->verticalScrollBar()->width(), width);
        m_Panel->SetDisplayCount(1, false);
        m_Panel->CalcDisplayCount();
        QCOMPARE(m_Panel->DisplayCount().width(), columns);
        QCOMPARE(view->spacing(), spacing);
        QVERIFY(m_Panel->DisplayCount().height() >= 1);
    }

    void narrowGridKeepsOneColumn()
    {
        // The grid is 60 px wide, narrower than one tile, yet it must still show one column and no
        // negative spacing.
        MakePanel(1, 60, 300);
        m_List.append(BrowserTest::Record(QStringLiteral("only.jpg")));
        m_Panel->MakeBlankList();
        QCOMPARE(m_Panel->DisplayCount().width(), 1);
        QVERIFY(m_Panel->ListView()->spacing() >= 0);
    }

    void readingWindow_data()
    {
        QTest::addColumn<int>("start");
        QTest::addColumn<int>("first");
        QTest::addColumn<int>("last");
        // With 10 by 10 tiles on screen, the window starts one row of 10 before start and spans
        // twelve rows, 120 rows in all, clipped at 0 and at the last record. So start 50 gives
        // rows 40 to 159, -1 gives 0 to 119, and 190 gives 180 to 199.
        QTest::newRow("row 50") << 50 << 40 << 159;
        QTest::newRow("no visible item") << -1 << 0 << 119;
        QTest::newRow("near the end") << 190 << 180 << 199;
    }

    void readingWindow()
    {
        QFETCH(int, start);
        QFETCH(int, first);
        QFETCH(int, last);
        MakePanel(1);
        for (int i = 0; i < 200; ++i) {
            auto record = BrowserTest::Record(QStringLiteral("F%1.jpg").arg(i));
            // Even rows have status 0, and odd rows have 2 or -1. Only the odd rows are expected
            // in the request, so both non-zero values count as still to be read.
            record->SetDataStatus(i % 2 == 0 ? 0 : (i % 3 == 0 ? 2 : -1));
            m_List.append(record);
        }
        // The display count is set directly rather than through a layout, so the window depends on
        // no panel size.
        m_Panel->m_dispThumbnailCount = QSize(10, 10);
        QSignalSpy stop(m_Panel.get(), &ThumbnailWidget::StopGetThumbImageEvent);
        QSignalSpy get(m_Panel.get(), &ThumbnailWidget::GetThumbImageEvent);
        m_Panel->ReadThumbnail(start);
        QCOMPARE(m_Panel->DispFiles().size(), last - first + 1);
        QCOMPARE(m_Panel->DispFiles().first(), QStringLiteral("?F%1.jpg").arg(first));
        QCOMPARE(m_Panel->DispFiles().last(), QStringLiteral("?F%1.jpg").arg(last));
        QStringList expected;
        for (int i = first; i <= last; ++i) {
            if (i % 2 != 0) {
                expected << QStringLiteral("?F%1.jpg").arg(i);
            }
        }
        // Each read sends one stop, then a single get that carries every missing key of the window
        // as one string list.
        QCOMPARE(stop.count(), 1);
        QCOMPARE(get.count(), 1);
        QCOMPARE(get.first().at(0).toStringList(), expected);
    }

    void readingNothingMissing()
    {
        MakePanel(1);
        m_List.append(BrowserTest::Record(QStringLiteral("done.jpg")));
        QSignalSpy get(m_Panel.get(), &ThumbnailWidget::GetThumbImageEvent);
        // A record as BrowserTest::Record makes it needs no read, so no request is sent at all,
        // not even an empty one.
        m_Panel->ReadThumbnail(0);
        QCOMPARE(get.count(), 0);
    }

    void readyFlagsMatchWholeKeys()
    {
        MakePanel(1);
        auto a = BrowserTest::Record(QStringLiteral("a.jpg"));
        auto aa = BrowserTest::Record(QStringLiteral("a.jpg.jpg"));
        aa->SetThumbReceived(false);
        // The longer key, "?a.jpg.jpg", comes first, so a prefix match would reach it before
        // "?a.jpg".
        m_List << aa << a;
        m_Panel->MakeBlankList();
        // Another case is another file.
        m_Panel->updateFileInfoList(QStringList{QStringLiteral("?A.JPG")});
        QVERIFY(!m_Panel->ListView()->Model()->IsReady(QStringLiteral("?a.jpg")));
        m_Panel->updateFileInfoList(QStringList{QStringLiteral("?a.jpg")});
        QVERIFY(m_Panel->ListView()->Model()->IsReady(QStringLiteral("?a.jpg")));
        QVERIFY(!m_Panel->ListView()->Model()->IsReady(QStringLiteral("?a.jpg.jpg")));
    }

    // The whole list enters the grid with one insertion, rows in step with it.
    void blankListInsertedAtOnce()
    {
        MakePanel(1);
        for (int i = 0; i < 2000; ++i) {
            m_List.append(BrowserTest::Record(QStringLiteral("IMG_%1.jpg").arg(i)));
        }
        QSignalSpy inserted(m_Panel->ListView()->model(), &QAbstractItemModel::rowsInserted);
        m_Panel->MakeBlankList();
        QCOMPARE(inserted.count(), 1);
        QVERIFY(InStep());
        // Records added later get their rows in one more insertion.
        m_List.append(BrowserTest::Record(QStringLiteral("late1.jpg")));
        m_List.append(BrowserTest::Record(QStringLiteral("late2.jpg")));
        // The second call adds just the two new records in one more insertion; the rows already in
        // the grid are not inserted again.
        m_Panel->MakeBlankList();
        QCOMPARE(inserted.count(), 2);
        QVERIFY(InStep());
    }

    // A local file whose EXIF thumbnail does not decode, selected with a
    // good one: both tiles show a picture and the check mark. The grid is
    // rendered to browser-render/undecodable-selected.png.
    void undecodableTileShowsCheckMark()
    {
        MakePanel(1);
        auto bad = BrowserTest::Record(QStringLiteral("bad.jpg"));
        // These bytes are no image, so this tile cannot draw a picture from its thumbnail data.
        bad->SetThumbData(QByteArray("not a picture"));
        auto good = BrowserTest::Record(QStringLiteral("good.jpg"));
        QImage picture = BrowserTest::Picture(64, 48, Qt::darkGreen);
        // The hue follows x and the brightness follows y, so a correctly drawn tile holds many
        // distinct colours.
        for (int x = 0; x < 64; ++x) {
            for (int y = 0; y < 48; ++y) {
                picture.setPixelColor(x, y, QColor::fromHsv(x * 5, 200, 60 + y * 4));
            }
        }
        good->SetThumbData(BrowserTest::Jpeg(picture));
        m_List << bad << good;
        m_Panel->MakeBlankList();
        m_Panel->updateFileInfoList(QStringList{bad->GetDisplayName(), good->GetDisplayName()});
        CMThumListView* view = m_Panel->ListView();
        view->doItemsLayout();
        const auto tile = [view](int row) { return view->visualRect(view->model()->index(row, 0)); };
        // Grabbed before selecting: the picture check uses this image, and the check-mark check
        // compares it with the later grab.
        const QImage before = view->viewport()->grab().toImage();
        Select({0, 1});
        // The cached icons are dropped, so the repaint that processEvents runs draws the tiles
        // again in their selected state.
        view->ClearIconCache();
        QCoreApplication::processEvents();
        const QImage after = view->viewport()->grab().toImage();
        // The render goes under KX_BINARY_DIR when that is set, and under the current directory
        // otherwise.
        const QString dir = qEnvironmentVariable("KX_BINARY_DIR", QDir::currentPath()) + QStringLiteral("/browser-render");
        QDir().mkpath(dir);
        after.save(dir + QStringLiteral("/undecodable-selected.png"), "PNG");
        for (int row : {0, 1}) {
            const QRect rect = tile(row);
            QVERIFY(!rect.isEmpty());
            // A picture: more than the background colour in the tile.
            const QImage shown = before.copy(rect);
            QSet<QRgb> colours;
            // Every third pixel in each direction is sampled. More than three distinct colours
            // rule out a blank tile plus a frame.
            for (int y = 0; y < shown.height(); y += 3) {
                for (int x = 0; x < shown.width(); x += 3) {
                    colours.insert(shown.pixel(x, y));
                }
            }
            QVERIFY2(colours.size() > 3, qPrintable(QStringLiteral("row %1 blank").arg(row)));
            // The check mark: the tile's top-right quarter changes on selection.
            const QRect corner(rect.center().x(), rect.top(), rect.width() / 2, rect.height() / 2);
            QVERIFY2(before.copy(corner) != after.copy(corner), qPrintable(QStringLiteral("row %1 unmarked").arg(row)));
        }
    }

    void tapOnEmptyListEmitsNothing()
    {
        MakePanel(1);
        QSignalSpy select(m_Panel.get(), &ThumbnailWidget::SelectThumbnailEvent);
        // With the list empty, a tap on row 0 emits nothing. With one record, the same tap emits
        // one event.
        m_Panel->OnClicked(0);
        QCOMPARE(select.count(), 0);
        m_List.append(BrowserTest::Record(QStringLiteral("x.jpg")));
        m_Panel->OnClicked(0);
        QCOMPARE(select.count(), 1);
    }

    void selectModeSwitch()
    {
        MakePanel(1);
        MakeLocalFiles({"a.jpg", "b.jpg", "c.jpg"});
        m_Panel->setActivedFile(1);
        QCOMPARE(m_Panel->getActivedFile(), 1);
        Select({0, 2});
        QVERIFY(m_Panel->HasSelection());
        QCOMPARE(m_Panel->getSelectedKeys().size(), 2);
        QVERIFY(!m_Panel->IsFavoriteSelected());
        // Favorites live in the shared status, which init does not reset, so the flag is cleared
        // again before the test goes on.
        BrowserTest::Status()->SetFavorite("?c.jpg", true);
        QVERIFY(m_Panel->IsFavoriteSelected());
        BrowserTest::Status()->SetFavorite("?c.jpg", false);
        // Leaving select mode drops the selection and returns the view to SingleSelection.
        m_Panel->SetSelectable(false);
        QVERIFY(!m_Panel->HasSelection());
        QCOMPARE(m_Panel->ListView()->selectionMode(), QAbstractItemView::SingleSelection);
    }

    void deleteSelectionWithFailure()
    {
        MakePanel(1);
        MakeLocalFiles({"a.jpg", "b.jpg", "c.jpg", "d.jpg"});
        BrowserTest::Status()->SetFavorite("?a.jpg", true);
        // b.jpg is a folder now, no picture file: it is not removed.
        QVERIFY(QFile::remove(Folder() + "/b.jpg"));
        QVERIFY(QDir().mkpath(Folder() + "/b.jpg/inside"));
        Select({0, 1, 3});
        // The call returns false because one selected entry cannot be removed, even though the
        // other two go.
        QVERIFY(!m_Panel->DeleteSelectedThumbFile());
        QTRY_COMPARE_WITH_TIMEOUT(m_Panel->DeletesUnderWay(), 0, KX_AWAIT_MSEC);
        QCOMPARE(ListNames(), QStringList({"b.jpg", "c.jpg"}));
        QVERIFY(!QFile::exists(Folder() + "/a.jpg"));
        QVERIFY(!QFile::exists(Folder() + "/d.jpg"));
        QVERIFY(QFile::exists(Folder() + "/c.jpg"));
        QVERIFY(QFileInfo(Folder() + "/b.jpg/inside").isDir());
        // Removing a.jpg also clears its favorite mark, and afterwards the panel leaves select
        // mode.
        QVERIFY(!BrowserTest::Status()->IsFavorite("?a.jpg"));
        QVERIFY(InStep());
        QCOMPARE(m_Panel->ListView()->GetRowCount(), 2);
        QVERIFY(!m_Panel->IsSelectable());
    }

    // The removal is held as by a stalled disk: the tile and the mark stay
    // while the file is there, a second delete of it is not sent again,
    // and the tile goes once the file is gone. A removal that fails leaves
    // its tile, and says so.
    void deleteHeldByTheDisk()
    {
        MakePanel(1);
        MakeLocalFiles({"a.jpg", "b.jpg", "c.jpg"});
        BrowserTest::Status()->SetFavorite("?a.jpg", true);
        // The gate holds each removal until Release. When it meets c.jpg, the callback swaps the
        // file for a folder, so that removal fails.
        KxPathGate gate({}, [](const QString& path) {
            if (path.endsWith("/c.jpg")) {
                // Something else in its place that cannot be unlinked.
                QFile::remove(path);
                QDir().mkdir(path);
            }
        });
        CMFileRemover::SetHook(gate.Hook());
        // The guard releases the gate and unhooks the remover even if a check returns early, so
        // later tests run with no hook.
        const auto unhook = qScopeGuard([&]() {
            gate.Release();
            CMFileRemover::SetHook(nullptr);
        });
        QSignalSpy ended(m_Panel.get(), &ThumbnailWidget::ThumbFileDeletedEvent);
        Select({0});
        QVERIFY(m_Panel->DeleteSelectedThumbFile());
        // Asking to delete a.jpg again while its removal is held returns true, but it is not sent
        // again: Started later shows a.jpg only once.
        QVERIFY(m_Panel->DeleteThumbFile("?a.jpg"));
        Select({2});
        QVERIFY(m_Panel->DeleteSelectedThumbFile());
        // Only a.jpg has started, while c.jpg waits behind it, so the removals run one after
        // another.
        QTRY_COMPARE_WITH_TIMEOUT(gate.Started(), QStringList{"a.jpg"}, KX_AWAIT_MSEC);
        QCOMPARE(m_Panel->DeletesUnderWay(), 2);
        // Nothing changes while the removals are held: all three tiles, a.jpg's favorite mark and
        // an empty end signal.
        QCOMPARE(ListNames(), QStringList({"a.jpg", "b.jpg", "c.jpg"}));
        QVERIFY(BrowserTest::Status()->IsFavorite("?a.jpg"));
        QVERIFY(ended.isEmpty());

        gate.Release();
        QTRY_COMPARE_WITH_TIMEOUT(m_Panel->DeletesUnderWay(), 0, KX_AWAIT_MSEC);
        QCOMPARE(gate.Started(), QStringList({"a.jpg", "c.jpg"}));
        QCOMPARE(ListNames(), QStringList({"b.jpg", "c.jpg"}));
        QVERIFY(InStep());
        QVERIFY(!QFile::exists(Folder() + "/a.jpg"));
        QVERIFY(!BrowserTest::Status()->IsFavorite("?a.jpg"));
        QMap<QString, bool> outcomes;
        for (const QList<QVariant>& end : qAsConst(ended)) {
            outcomes.insert(end.at(0).toString(), end.at(1).toBool());
        }
        QCOMPARE(ended.size(), 2);
        // Each end signal carries the key and whether its file went: true for a.jpg and false for
        // c.jpg, whose tile stays.
        QCOMPARE(outcomes, (QMap<QString, bool>{{"?a.jpg", true}, {"?c.jpg", false}}));
        QDir(Folder() + "/c.jpg").removeRecursively();
    }

    void deleteOnlyInsideImageFolder_data()
    {
        QTest::addColumn<int>("widgetId");
        QTest::addColumn<bool>("outside");
        QTest::newRow("outside the folder") << 1 << true;
        // Grid 7 refuses even a file inside the images folder.
        QTest::newRow("unit grid") << 7 << false;
    }

    void deleteOnlyInsideImageFolder()
    {
        QFETCH(int, widgetId);
        QFETCH(bool, outside);
        MakePanel(widgetId);
        const QString dir = outside ? m_Dir->path() : Folder();
        QVERIFY(BrowserTest::WriteExifPicture(dir, "keep.jpg", Qt::green));
        m_List.append(BrowserTest::Record("keep.jpg", dir + "/keep.jpg"));
        if (outside) {
            // Also through a path that climbs out of the folder.
            m_List.append(BrowserTest::Record("keep2.jpg", Folder() + "/../keep.jpg"));
        }
        m_Panel->MakeBlankList();
        Select(outside ? QList<int>{0, 1} : QList<int>{0});
        // The delete returns false, the file stays on disk, and the list keeps every record.
        QVERIFY(!m_Panel->DeleteSelectedThumbFile());
        QVERIFY(QFile::exists(dir + "/keep.jpg"));
        QCOMPARE(m_List.size(), outside ? 2 : 1);
    }

    void deleteEmptiesListRaisesNoImage()
    {
        MakePanel(1);
        MakeLocalFiles({"one.jpg"});
        QSignalSpy status(BrowserTest::Status(), &CMStatusManager::ChangeStatusEvent);
        Select({0});
        QVERIFY(m_Panel->DeleteSelectedThumbFile());
        QTRY_VERIFY_WITH_TIMEOUT(m_List.isEmpty(), KX_AWAIT_MSEC);
        // Removing the last record raises an error status with code 8. A second delete with
        // nothing left selected returns false.
        QVERIFY(!status.isEmpty());
        QCOMPARE(status.last().at(0).toString(), STATUS_EVENT_ERROR_OCCURR_EVENT);
        QCOMPARE(status.last().at(1).toInt(), 8);
        QVERIFY(!m_Panel->DeleteSelectedThumbFile());
    }

    void deleteByName_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QStringList>("left");
        // B.jpg and b.jpg are two files: each name removes its own.
        QTest::newRow("lower") << "?b.jpg" << true << QStringList{"b.jpg.jpg", "B.jpg", "c.jpg"};
        QTest::newRow("upper") << "?B.jpg" << true << QStringList{"b.jpg.jpg", "b.jpg", "c.jpg"};
        QTest::newRow("other case of no file") << "?B.JPG" << false
                                               << QStringList{"b.jpg.jpg", "B.jpg", "b.jpg", "c.jpg"};
        QTest::newRow("no such file") << "?zz.jpg" << false << QStringList{"b.jpg.jpg", "B.jpg", "b.jpg", "c.jpg"};
    }

    void deleteByName()
    {
        QFETCH(QString, name);
        QFETCH(bool, ok);
        QFETCH(QStringList, left);
        MakePanel(1);
        MakeLocalFiles({"b.jpg.jpg", "B.jpg", "b.jpg", "c.jpg"});
        m_Panel->SetSelectable(true);
        QCOMPARE(m_Panel->DeleteThumbFile(name), ok);
        QTRY_COMPARE_WITH_TIMEOUT(m_Panel->DeletesUnderWay(), 0, KX_AWAIT_MSEC);
        QCOMPARE(ListNames(), left);
        // Both lists are sorted before comparing, because the directory listing order need not
        // match the list order.
        QStringList onDisk = QDir(Folder()).entryList(QDir::Files);
        QStringList expected = left;
        onDisk.sort();
        expected.sort();
        QCOMPARE(onDisk, expected);
        QVERIFY(!m_Panel->IsSelectable());
        QVERIFY(InStep());
    }

    void shortenFileName()
    {
        QCOMPARE(ThumbnailWidget::ShortenFileName("short.jpg"), QString("short.jpg"));
        const QString longName = QString(40, 'x') + ".jpg";
        // A long name keeps its first 30 characters plus "~" and its extension: 40 x's and ".jpg"
        // become 30 x's and "~.jpg". With no extension, 35 y's become 30 y's and "~".
        QCOMPARE(ThumbnailWidget::ShortenFileName(longName), QString(30, 'x') + "~.jpg");
        QCOMPARE(ThumbnailWidget::ShortenFileName(QString(35, 'y')), QString(30, 'y') + "~");
    }

    void scrollingReadsAfterPause()
    {
        MakePanel(1);
        for (int i = 0; i < 40; ++i) {
            auto record = BrowserTest::Record(QStringLiteral("F%1.jpg").arg(i));
            // Status -1 marks each record as still to read, so every pause that ends sends a
            // request.
            record->SetDataStatus(-1);
            m_List.append(record);
        }
        m_Panel->MakeBlankList();
        // A stalled machine may let the pause run out between two scroll
        // steps, so each read is judged by the time since the step before it.
        QElapsedTimer sinceScroll;
        QList<qint64> readsAfter;
        connect(m_Panel.get(), &ThumbnailWidget::GetThumbImageEvent, this,
                [&]() { readsAfter.append(sinceScroll.elapsed()); });
        for (int i = 0; i < 3; ++i) {
            sinceScroll.start();
            m_Panel->OnVerticalScrollbarValueChangedEvent(i);
            QVERIFY(KxRunTimersDueWithin(100));
        }
        QTRY_VERIFY_WITH_TIMEOUT(!readsAfter.isEmpty(), KX_AWAIT_MSEC);
        // The pause is a coarse timer, which may fire 5 % early.
        const qint64 pause = ThumbnailWidget::UPDATE_THUMB_MSEC * 95 / 100;
        for (const qint64 msec : qAsConst(readsAfter)) {
            QVERIFY2(msec >= pause,
                     qPrintable(QStringLiteral("a thumbnail was asked for %1 ms after a scroll step, within the %2 ms "
                                               "pause")
                                    .arg(msec)
                                    .arg(ThumbnailWidget::UPDATE_THUMB_MSEC)));
        }
    }
};

KX_TEST_MAIN(TestThumbnailWidget)
#include "tst_ThumbnailWidget.moc"
