/*
 * Drives the thumbnail grid's model, its delegate and its view. Model tests add keys, mark rows
 * ready with SetData, remove rows, and read back the keys, the ready flags and the decoration
 * icons. View tests show a CMThumListView filled with decoded records, then send it presses, moves
 * and releases to check taps, swipes, drag scrolling and selection. m_List is the shared image
 * list that Fill hands to each view by address.
 */
#include "core/CMStatusManager.h"
#include "imaging/CMImageData.h"
#include "imaging/CMImageIO.h"
#include "resources/KxResources.h"
#include "screens/browser/CMThumListDelegate.h"
#include "screens/browser/CMThumListModel.h"
#include "screens/browser/CMThumListView.h"
#include "testsupport/KxTestMain.h"
#include "testsupport/KxPicture.h"
#include "ui/CMScale.h"

#include <QBuffer>
#include <QIcon>
#include <QPainter>
#include <QScrollBar>
#include <QSet>
#include <QSignalSpy>
#include <QStandardItemModel>
#include <QTest>

#include <memory>

// The thumbnail grid: its model, delegate and touch handling.
class TestCMThumList : public QObject
{
    Q_OBJECT

private:
    // Fill clears and refills this list, and the view keeps its address. The list therefore has to
    // stay alive as long as the view built from it.
    QList<QSharedPointer<CMImageData> > m_List;

    // Builds a record the way it looks once its thumbnail has arrived. It carries a 64 x 48 JPEG
    // in the given colour, is marked received with data status 0, and is then decoded.
    static QSharedPointer<CMImageData> Record(const QString& name, QColor colour)
    {
        QSharedPointer<CMImageData> record(new CMImageData());
        record->SetFileName(name);
        record->SetThumbData(KxPicture::Jpeg(64, 48, colour));
        record->SetThumbReceived(true);
        record->SetDataStatus(0);
        // As the storage access objects hand records over: decoded.
        CMImageIO::PrepareThumbnail(record.data());
        return record;
    }

    void Fill(CMThumListView& view, int count)
    {
        m_List.clear();
        for (int i = 0; i < count; ++i) {
            // The hue is i * 10 mod 360, so row 3 gets hue 30 and row 37 gets hue 10. Neighbouring
            // tiles always differ in colour.
            m_List.append(Record(QStringLiteral("IMG_%1.jpg").arg(i), QColor::fromHsv(i * 10 % 360, 200, 200)));
        }
        view.SetImageList(&m_List);
        for (const auto& record : qAsConst(m_List)) {
            // One item is added per record, in list order, using its display name, so view row i
            // stands for m_List[i].
            view.AddItem(record->GetDisplayName(), QString());
        }
    }

    // A shown grid of 120 x 80 px items, 10 of them.
    std::unique_ptr<CMThumListView> ShownView(int count = 10)
    {
        // Widget id 1 is the id the local-picture grid uses in widgetIdChoosesNamesAndMarks, so
        // names are off and favourite marks are on.
        std::unique_ptr<CMThumListView> view(new CMThumListView());
        view->SetWidgetID(1);
        view->setIconSize(QSize(120, 80));
        view->resize(800, 300);
        Fill(*view, count);
        view->show();
        // doItemsLayout lays the items out at once. visualRect and indexAt are then correct right
        // away, without waiting for the event loop's delayed layout.
        view->doItemsLayout();
        return view;
    }

    static QPoint Centre(CMThumListView& view, int row)
    {
        // This gives viewport coordinates, which are the coordinates the mouse events below are
        // sent in.
        return view.visualRect(view.model()->index(row, 0)).center();
    }

private slots:
    void initTestCase()
    {
        // The DpToPx sizes compared below depend on the DPI that CalcDPI computes here.
        KxInitResources();
        CMScale::GetInstance()->CalcDPI();
    }

    // Names that differ only in case or by a '?' inside are other files:
    // rows of their own. Rows follow the image list by position, so a
    // repeated key keeps its row too (the list has one for it).
    void addKeyKeepsCase()
    {
        CMThumListModel model;
        QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
        QVERIFY(model.AddKey("?img.jpg"));
        QVERIFY(model.AddKey("?IMG.jpg"));
        QVERIFY(model.AddKey("?i?mg.jpg"));
        QVERIFY(model.AddKey("?img.jpg"));
        QVERIFY(model.AddKey("?other.jpg"));
        QCOMPARE(model.rowCount(), 5);
        // rowsInserted fires once per AddKey call, and the exact repeat at row 3 is accepted like
        // the others.
        QCOMPARE(inserted.count(), 5);
        QCOMPARE(model.KeyAt(0), QString("?img.jpg"));
        QCOMPARE(model.KeyAt(1), QString("?IMG.jpg"));
        QCOMPARE(model.KeyAt(2), QString("?i?mg.jpg"));
        QCOMPARE(model.KeyAt(3), QString("?img.jpg"));
        QCOMPARE(model.KeyAt(4), QString("?other.jpg"));
        // No row has been marked ready yet, so even the key listed twice has no flag.
        QVERIFY(!model.IsReady("?img.jpg"));
        // A name shows with its inner '?'; only the key's mark goes.
        model.SetDisplayName(true);
        QCOMPARE(model.data(model.index(2, 0), Qt::DisplayRole).toString(), QString("i?mg.jpg"));
    }

    // A whole list goes in with one insertion (a row at a time costs the
    // view a layout per row).
    void addKeysInsertsOnce()
    {
        CMThumListModel model;
        model.AddKey("?first.jpg");
        // The spy is attached after the first key, so only the insertion made by AddKeys is
        // counted.
        QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
        QStringList keys;
        for (int i = 0; i < 1000; ++i) {
            keys << QStringLiteral("?IMG_%1.jpg").arg(i);
        }
        QVERIFY(model.AddKeys(keys));
        QCOMPARE(inserted.count(), 1);
        // The rowsInserted arguments are parent, first and last. The 1000 new keys take rows 1 to
        // 1000, after the one row that already existed.
        QCOMPARE(inserted.first().at(1).toInt(), 1);
        QCOMPARE(inserted.first().at(2).toInt(), 1000);
        QCOMPARE(model.rowCount(), 1001);
        QCOMPARE(model.KeyAt(1000), QString("?IMG_999.jpg"));
        // An empty list is accepted and emits no insertion.
        QVERIFY(model.AddKeys({}));
        QCOMPARE(inserted.count(), 1);
    }

    // Thumbnail bytes that do not decode: the tile shows "No Thumbnail", and
    // selected it carries the check mark (a null picture had neither).
    void undecodableThumbnailShowsNoThumbnailAndCheck_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("junk") << QByteArray("not a picture");
        QTest::newRow("JPEG start only") << QByteArray("\xFF\xD8\xFF\xE0 broken", 12);
    }

    void undecodableThumbnailShowsNoThumbnailAndCheck()
    {
        QFETCH(QByteArray, bytes);
        QList<QSharedPointer<CMImageData> > list{Record("bad.jpg", Qt::red)};
        // The record's decoded bytes are replaced by the test row's bytes, and its status is reset
        // before PrepareThumbnail runs again. The record then holds bytes that do not decode.
        list.first()->SetThumbData(bytes);
        list.first()->SetDataStatus(0);
        CMImageIO::PrepareThumbnail(list.first().data());
        CMThumListModel model;
        model.SetImageList(&list);
        model.AddKey(list.first()->GetDisplayName());
        // Marking row 0 ready makes the icon come from the record rather than from the shared
        // loading icon.
        model.SetData(0, true, false);
        // This is the pixel size the model's icons are compared at throughout: 210 x 140 dp.
        const QSize size(CMScale::DpToPxX(210), CMScale::DpToPxY(140));
        const QIcon icon = model.data(model.index(0, 0), Qt::DecorationRole).value<QIcon>();
        const QImage normal = icon.pixmap(size, QIcon::Normal).toImage();
        const QImage selected = icon.pixmap(size, QIcon::Selected).toImage();
        QCOMPARE(normal.size(), size);
        // The expected tile is the no-thumbnail picture stretched to the icon size. Both images
        // are compared as RGB32, so only their pixels count, not their formats.
        const QImage expected = QPixmap::fromImage(CMImageIO::GetNoThumbnailImage())
                                    .scaled(size, Qt::IgnoreAspectRatio, Qt::FastTransformation)
                                    .toImage();
        QCOMPARE(normal.convertToFormat(QImage::Format_RGB32), expected.convertToFormat(QImage::Format_RGB32));
        QVERIFY(normal != selected);
        // The bottom-left pixel matches in both images, so the check mark changes the picture only
        // somewhere else.
        QCOMPARE(normal.pixel(5, size.height() - 5), selected.pixel(5, size.height() - 5));
    }

    void setDataBounds_data()
    {
        // Rows 0 and 1 exist. A row of -1, or one equal to rowCount, is refused: no dataChanged is
        // emitted and no flag is set.
        QTest::addColumn<int>("row");
        QTest::addColumn<bool>("ok");
        QTest::newRow("first") << 0 << true;
        QTest::newRow("last") << 1 << true;
        QTest::newRow("negative") << -1 << false;
        QTest::newRow("row count") << 2 << false;
    }

    void setDataBounds()
    {
        QFETCH(int, row);
        QFETCH(bool, ok);
        CMThumListModel model;
        model.AddKey("?a.jpg");
        model.AddKey("?b.jpg");
        QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
        QCOMPARE(model.SetData(row, true, false), ok);
        QCOMPARE(changed.count(), ok ? 1 : 0);
        QCOMPARE(model.IsReady("?a.jpg"), ok && row == 0);
        QCOMPARE(model.IsReady("?b.jpg"), ok && row == 1);
    }

    void decorationAndNames()
    {
        // The name is long enough that the shown text must be elided in the middle.
        QList<QSharedPointer<CMImageData> > list{Record("a_long_name_that_goes_on_and_on_and_on_and_on.jpg", Qt::red)};
        CMThumListModel model;
        model.SetFont(QFont());
        model.SetImageList(&list);
        model.AddKey(list.first()->GetDisplayName());
        const QModelIndex index = model.index(0, 0);

        // Not ready: the shared loading icon.
        const QIcon loading = model.data(index, Qt::DecorationRole).value<QIcon>();
        // Until the row is ready, the decoration is the DefaultIcon, compared pixel by pixel at
        // the tile size.
        QCOMPARE(loading.pixmap(CMScale::DpToPxX(210), CMScale::DpToPxY(140)).toImage(),
                 CMThumListModel::DefaultIcon().pixmap(CMScale::DpToPxX(210), CMScale::DpToPxY(140)).toImage());
        QVERIFY(!model.HasIcon(0));

        // Names only while switched on; elided in the middle.
        QVERIFY(!model.data(index, Qt::DisplayRole).isValid());
        model.SetDisplayName(true);
        const QString shown = model.data(index, Qt::DisplayRole).toString();
        // The display role drops the key's leading '?' and puts U+2026 (an ellipsis) in the middle
        // of the name.
        QVERIFY(!shown.contains('?'));
        QVERIFY(shown.startsWith("a_long"));
        QVERIFY(shown.endsWith(".jpg"));
        QVERIFY(shown.contains(QChar(0x2026)));

        // Ready: the thumbnail, with the check mark only when selected.
        model.SetData(0, true, false);
        const QIcon icon = model.data(index, Qt::DecorationRole).value<QIcon>();
        QVERIFY(model.HasIcon(0));
        const QSize size(CMScale::DpToPxX(210), CMScale::DpToPxY(140));
        const QImage normal = icon.pixmap(size, QIcon::Normal).toImage();
        const QImage selected = icon.pixmap(size, QIcon::Selected).toImage();
        QCOMPARE(normal.size(), size);
        QVERIFY(normal != selected);
        // The red record shows through at the left edge, halfway down, so the thumbnail itself is
        // drawn.
        QCOMPARE(QColor(normal.pixel(5, size.height() / 2)).red() > 200, true);
        // The check mark sits in the top-right corner; the rest is the same.
        QCOMPARE(normal.pixel(5, size.height() - 5), selected.pixel(5, size.height() - 5));
    }

    void favouriteMark()
    {
        QList<QSharedPointer<CMImageData> > list{Record("fav.jpg", Qt::blue)};
        CMThumListModel model;
        model.SetImageList(&list);
        model.AddKey("?fav.jpg");
        model.SetData(0, true, false);
        // Favourites live in the status manager, keyed by the '?'-prefixed key, so the flag is set
        // there.
        CMStatusManager::GetInstance()->SetFavorite("?fav.jpg", true);
        const QSize size(CMScale::DpToPxX(210), CMScale::DpToPxY(140));
        const QImage plain = model.data(model.index(0, 0), Qt::DecorationRole).value<QIcon>().pixmap(size).toImage();
        model.SetFavoriteMark(true);
        // The plain icon was cached by the data() call above. Clearing the cache makes the next
        // call build the icon again, this time with the mark.
        model.ClearIconCache();
        const QImage marked = model.data(model.index(0, 0), Qt::DecorationRole).value<QIcon>().pixmap(size).toImage();
        // The status manager is shared by all tests, so the favourite is cleared again right away.
        CMStatusManager::GetInstance()->SetFavorite("?fav.jpg", false);
        // The mark's box: 48 x 44 drawn for a 92 dp tile, scaled to 140 dp,
        // its bottom-right corner on the icon's.
        const int s = int(double(CMScale::DpToPxY(48)) / CMScale::DpToPxY(92) * CMScale::DpToPxY(140));
        // At 1 px per dp, s = 48 / 92 * 140 = 73.04, truncated to 73, and f = 44 / 92 * 140 =
        // 66.96, truncated to 66.
        const int f = int(double(CMScale::DpToPxY(44)) / CMScale::DpToPxY(92) * CMScale::DpToPxY(140));
        const QRect box(size.width() - s, size.height() - f, s, f);
        QCOMPARE(plain.size(), marked.size());
        int inside = 0;
        for (int y = 0; y < size.height(); ++y) {
            for (int x = 0; x < size.width(); ++x) {
                if (plain.pixel(x, y) != marked.pixel(x, y)) {
                    QVERIFY2(box.contains(x, y), qPrintable(QStringLiteral("mark pixel at %1,%2").arg(x).arg(y)));
                    ++inside;
                }
            }
        }
        // More than a tenth of the box must change, 73 * 66 / 10 = 481 pixels in that example. A
        // few stray pixels therefore do not pass as the mark.
        QVERIFY(inside > s * f / 10);
    }

    void iconCacheWindow_data()
    {
        QTest::addColumn<int>("earlier");
        QTest::addColumn<int>("later");
        QTest::addColumn<bool>("kept");
        // Once the icon of row later has been built, the earlier icon survives only within 90 rows
        // before it or 91 rows after it. For row 200 that is rows 110 to 291; for row 10 it is
        // rows 0 to 101.
        QTest::newRow("row 110 near 200") << 110 << 200 << true;
        QTest::newRow("row 109 far from 200") << 109 << 200 << false;
        QTest::newRow("row 291 near 200") << 291 << 200 << true;
        QTest::newRow("row 292 far from 200") << 292 << 200 << false;
        QTest::newRow("row 0 near 10") << 0 << 10 << true;
        QTest::newRow("row 101 near 10") << 101 << 10 << true;
        QTest::newRow("row 102 far from 10") << 102 << 10 << false;
    }

    void iconCacheWindow()
    {
        QFETCH(int, earlier);
        QFETCH(int, later);
        QFETCH(bool, kept);
        QList<QSharedPointer<CMImageData> > list;
        CMThumListModel model;
        model.SetImageList(&list);
        // There are 300 records with names but no thumbnail bytes, each added and marked ready, so
        // every row can build an icon.
        for (int i = 0; i < 300; ++i) {
            list.append(QSharedPointer<CMImageData>(new CMImageData()));
            list.last()->SetFileName(QStringLiteral("F%1.jpg").arg(i));
            model.AddKey(list.last()->GetDisplayName());
            model.SetData(i, true, false);
        }
        // Each data() call with the decoration role builds that row's icon, and HasIcon then
        // reports it as cached.
        model.data(model.index(earlier, 0), Qt::DecorationRole);
        model.data(model.index(later, 0), Qt::DecorationRole);
        QVERIFY(model.HasIcon(later));
        QCOMPARE(model.HasIcon(earlier), kept);
    }

    void removeAndClear()
    {
        QList<QSharedPointer<CMImageData> > list;
        CMThumListModel model;
        model.SetImageList(&list);
        for (int i = 0; i < 20; ++i) {
            list.append(QSharedPointer<CMImageData>(new CMImageData()));
            list.last()->SetFileName(QStringLiteral("F%1.jpg").arg(i));
            model.AddKey(list.last()->GetDisplayName());
            model.SetData(i, true, false);
        }
        model.data(model.index(10, 0), Qt::DecorationRole);
        // Removing a row drops every icon; ClearAll drops rows and flags.
        model.removeRows(5, 1);
        QCOMPARE(model.rowCount(), 19);
        // Row 5 now holds the former row 6. AddKey was given GetDisplayName, and KeyAt shows that
        // these keys carry the leading '?'.
        QCOMPARE(model.KeyAt(5), QString("?F6.jpg"));
        QVERIFY(!model.HasIcon(10));
        QVERIFY(!model.IsReady("?F5.jpg"));
        QVERIFY(model.IsReady("?F6.jpg"));
        model.ClearAll();
        QCOMPARE(model.rowCount(), 0);
        QVERIFY(!model.IsReady("?F6.jpg"));
    }

    // A key listed twice shares one ready flag: removing one of its rows
    // keeps the flag for the other; removing both drops it. A key listed
    // once loses its flag with its row.
    void repeatedKeyKeepsItsFlag_data()
    {
        QTest::addColumn<int>("removedRow");
        QTest::addColumn<int>("remainingRow");
        QTest::newRow("first twin removed") << 0 << 1;
        QTest::newRow("second twin removed") << 2 << 0;
    }

    void repeatedKeyKeepsItsFlag()
    {
        QFETCH(int, removedRow);
        QFETCH(int, remainingRow);
        CMThumListModel model;
        QVERIFY(model.AddKeys({"?twin.jpg", "?other.jpg", "?twin.jpg"}));
        QVERIFY(!model.IsReady("?twin.jpg"));
        // Only one of the twin rows, plus row 1, is marked ready. The flag belongs to the key, so
        // the twin counts as ready even through the row that was never marked.
        QVERIFY(model.SetData(removedRow, true, false));
        QVERIFY(model.SetData(1, true, false));
        QVERIFY(model.IsReady("?twin.jpg"));
        QVERIFY(model.removeRows(removedRow, 1));
        QCOMPARE(model.rowCount(), 2);
        QCOMPARE(model.KeyAt(remainingRow), QString("?twin.jpg"));
        QVERIFY(model.IsReady("?twin.jpg"));
        QVERIFY(model.IsReady("?other.jpg"));

        // After the first removal, "?other" sits at row 1 - remainingRow. Removing row 0 leaves
        // [other, twin], so it removes row 0; removing row 2 leaves [twin, other], so it removes
        // row 1.
        QVERIFY(model.removeRows(1 - remainingRow, 1));
        QVERIFY(!model.IsReady("?other.jpg"));
        QVERIFY(model.IsReady("?twin.jpg"));
        QVERIFY(model.removeRows(0, 1));
        QCOMPARE(model.rowCount(), 0);
        QVERIFY(!model.IsReady("?twin.jpg"));
        QCOMPARE(model.ReadyCount(), 0);
        // A key added again after its last row is gone starts without a flag.
        QVERIFY(model.AddKey("?twin.jpg"));
        QVERIFY(!model.IsReady("?twin.jpg"));
    }

    // Rows removed together: a twin left behind keeps the flag.
    void repeatedKeyKeepsItsFlagWhenRowsGoTogether()
    {
        CMThumListModel model;
        QVERIFY(model.AddKeys({"?twin.jpg", "?other.jpg", "?twin.jpg", "?last.jpg"}));
        for (int row = 0; row < 4; ++row) {
            QVERIFY(model.SetData(row, true, false));
        }
        // Rows 0 and 1 go in one call, so the twin from row 2 moves to row 0 and keeps the shared
        // flag.
        QVERIFY(model.removeRows(0, 2));
        QCOMPARE(model.KeyAt(0), QString("?twin.jpg"));
        QVERIFY(model.IsReady("?twin.jpg"));
        QVERIFY(!model.IsReady("?other.jpg"));
        QVERIFY(model.IsReady("?last.jpg"));
        QVERIFY(model.removeRows(0, 2));
        QCOMPARE(model.ReadyCount(), 0);
    }

    // Rows removed one by one inside one removal, as a delete does: the
    // flags are settled at its end, and a twin left behind keeps its flag.
    void repeatedKeyKeepsItsFlagWithinOneRemoval()
    {
        CMThumListModel model;
        QVERIFY(model.AddKeys({"?twin.jpg", "?other.jpg", "?twin.jpg", "?last.jpg", "?kept.jpg"}));
        for (int row = 0; row < 5; ++row) {
            QVERIFY(model.SetData(row, true, false));
        }
        // The removals are nested twice, so the flags are settled only when the outer EndRemovals
        // runs.
        model.BeginRemovals();
        model.BeginRemovals();
        // Rows are removed from the highest down, so the lower numbers still name the same keys: 3
        // is "?last", 2 is the second twin and 1 is "?other".
        for (int row : {3, 2, 1}) {
            QVERIFY(model.removeRows(row, 1));
        }
        model.EndRemovals();
        // Still inside the outer removal: nothing settled yet.
        QCOMPARE(model.ReadyCount(), 4);
        model.EndRemovals();
        QCOMPARE(model.rowCount(), 2);
        QVERIFY(model.IsReady("?twin.jpg"));
        QVERIFY(model.IsReady("?kept.jpg"));
        QVERIFY(!model.IsReady("?other.jpg"));
        QVERIFY(!model.IsReady("?last.jpg"));
        QCOMPARE(model.ReadyCount(), 2);
        // An end without a beginning changes nothing.
        model.EndRemovals();
        // With no removal open, each removal settles at once. The twin's last row goes, and so
        // does its flag.
        QVERIFY(model.removeRows(0, 1));
        QVERIFY(!model.IsReady("?twin.jpg"));
        QCOMPARE(model.ReadyCount(), 1);
    }

    void removeRowSet_data()
    {
        QTest::addColumn<QList<int> >("rows");
        QTest::newRow("none") << QList<int>{};
        QTest::newRow("first") << QList<int>{0};
        QTest::newRow("last") << QList<int>{11};
        QTest::newRow("one run") << QList<int>{3, 4, 5, 6};
        // The list may be unordered and may repeat a row, which is removed once. Rows outside 0 to
        // 11, such as -1, 12 and 40, are ignored: the out-of-range row removes only row 2.
        QTest::newRow("apart, unordered, repeated") << QList<int>{9, 1, 5, 1, 10, 0};
        QTest::newRow("all") << QList<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
        QTest::newRow("out of range") << QList<int>{-1, 2, 12, 40};
    }

    // Rows removed as a set: after each run's removal signal the model holds
    // exactly the rows the signals leave (a mirror follows them), and the
    // flags of the keys that went are dropped, a twin's kept.
    void removeRowSet()
    {
        QFETCH(QList<int>, rows);
        const QStringList keys{"?a", "?b", "?twin", "?c", "?d", "?e", "?f", "?g", "?h", "?i", "?twin", "?j"};
        CMThumListModel model;
        QVERIFY(model.AddKeys(keys));
        for (int row = 0; row < keys.size(); ++row) {
            QVERIFY(model.SetData(row, true, false));
        }
        // The mirror replays each rowsRemoved range from last to first, so it stays what a view
        // following the signals would show.
        QStringList mirror = keys;
        QString mismatch;
        connect(&model, &QAbstractItemModel::rowsRemoved, this, [&](const QModelIndex&, int first, int last) {
            for (int row = last; row >= first; --row) {
                mirror.removeAt(row);
            }
            QStringList shown;
            for (int row = 0; row < model.rowCount(); ++row) {
                shown.append(model.KeyAt(row));
            }
            // Only the first mismatch is kept, so the failure message shows where the model and
            // the mirror first parted.
            if (shown != mirror && mismatch.isEmpty()) {
                mismatch = shown.join(' ') + " / " + mirror.join(' ');
            }
        });
        model.RemoveRowSet(rows);
        QVERIFY2(mismatch.isEmpty(), qPrintable(mismatch));
        QStringList expected;
        for (int row = 0; row < keys.size(); ++row) {
            if (!rows.contains(row)) {
                expected.append(keys.at(row));
            }
        }
        QCOMPARE(mirror, expected);
        QCOMPARE(model.rowCount(), expected.size());
        for (const QString& key : keys) {
            QCOMPARE(model.IsReady(key), expected.contains(key));
        }
        // Every row was ready, so the ready count equals the number of distinct keys left. "?twin"
        // counts once even when both of its rows stay.
        QCOMPARE(model.ReadyCount(), QSet<QString>(expected.begin(), expected.end()).size());
    }

    // An item with keyboard focus is painted as the plain delegate paints it
    // without focus: no focus frame.
    void delegateDropsFocusFrame()
    {
        QStandardItemModel model;
        model.appendRow(new QStandardItem(QStringLiteral("IMG_0001.jpg")));
        const QModelIndex index = model.index(0, 0);
        const auto paint = [&index](const QStyledItemDelegate& delegate, bool focus) {
            QImage image(120, 40, QImage::Format_ARGB32);
            image.fill(Qt::white);
            QStyleOptionViewItem option;
            option.rect = image.rect();
            option.state = QStyle::State_Enabled | QStyle::State_Active;
            if (focus) {
                // HasFocus together with KeyboardFocusChange is the state in which the style draws
                // a focus frame, as the next check on the plain delegate confirms.
                option.state |= QStyle::State_HasFocus | QStyle::State_KeyboardFocusChange;
            }
            QPainter painter(&image);
            delegate.paint(&painter, option, index);
            painter.end();
            return image;
        };
        const QStyledItemDelegate plain;
        const CMThumListDelegate delegate;
        QVERIFY(paint(plain, true) != paint(plain, false));   // the style draws a frame
        QCOMPARE(paint(delegate, true), paint(plain, false));
    }

    void widgetIdChoosesNamesAndMarks_data()
    {
        QTest::addColumn<int>("id");
        QTest::addColumn<int>("mode");
        QTest::addColumn<bool>("names");
        QTest::addColumn<bool>("marks");
        // With widget id 7, names show only for modes 1 and 0, never for 2 or -1, and favourite
        // marks never show. With id 1 in mode 1, marks show and names do not.
        QTest::newRow("unit normal") << 7 << 1 << true << false;
        QTest::newRow("unit zero") << 7 << 0 << true << false;
        QTest::newRow("unit medium") << 7 << 2 << false << false;
        QTest::newRow("unit negative") << 7 << -1 << false << false;
        QTest::newRow("local normal") << 1 << 1 << false << true;
    }

    void widgetIdChoosesNamesAndMarks()
    {
        QFETCH(int, id);
        QFETCH(int, mode);
        QFETCH(bool, names);
        QFETCH(bool, marks);
        CMThumListView view;
        view.SetWidgetID(id);
        view.SetDisplayMode(mode);
        QCOMPARE(view.Model()->IsDisplayName(), names);
        QCOMPARE(view.Model()->IsFavoriteMark(), marks);
    }

    void tapReportsRow()
    {
        auto view = ShownView();
        QSignalSpy clicked(view.get(), &CMThumListView::clickedEvent);
        QSignalSpy selection(view.get(), &CMThumListView::itemSelectionChanged);
        QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::NoModifier, Centre(*view, 3));
        QCOMPARE(clicked.count(), 1);
        QCOMPARE(clicked.first().at(0).toInt(), 3);
        QCOMPARE(view->GetCurrentRowIndex(), 3);
        // In single-selection mode a tap reports its row through clickedEvent and sets the current
        // row, but emits no itemSelectionChanged.
        QCOMPARE(selection.count(), 0);
        // Empty space: nothing.
        QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::NoModifier, QPoint(790, 290));
        QCOMPARE(clicked.count(), 1);
    }

    void tapTogglesInMultiSelection()
    {
        auto view = ShownView();
        view->ChangeSelectionMode(QAbstractItemView::MultiSelection);
        QVERIFY(view->Model()->IsMultiSelect());
        QSignalSpy clicked(view.get(), &CMThumListView::clickedEvent);
        QSignalSpy selection(view.get(), &CMThumListView::itemSelectionChanged);
        // In multi-selection mode each tap toggles its tile. The three taps give three selection
        // changes, leave one tile selected and emit no clickedEvent.
        QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::NoModifier, Centre(*view, 2));
        QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::NoModifier, Centre(*view, 4));
        QCOMPARE(view->selectionModel()->selectedIndexes().size(), 2);
        QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::NoModifier, Centre(*view, 2));
        QCOMPARE(view->selectionModel()->selectedIndexes().size(), 1);
        QCOMPARE(selection.count(), 3);
        QCOMPARE(clicked.count(), 0);
    }

    void tapTolerance_data()
    {
        QTest::addColumn<int>("dx");
        QTest::addColumn<bool>("tap");
        // A release 100 px from the press still counts as a tap; at 101 px it no longer does.
        QTest::newRow("100 px") << 100 << true;
        QTest::newRow("101 px") << 101 << false;
    }

    void tapTolerance()
    {
        QFETCH(int, dx);
        QFETCH(bool, tap);
        auto view = ShownView();
        QSignalSpy clicked(view.get(), &CMThumListView::clickedEvent);
        const QPoint press = Centre(*view, 0);
        QTest::mousePress(view->viewport(), Qt::LeftButton, Qt::NoModifier, press);
        QTest::mouseRelease(view->viewport(), Qt::LeftButton, Qt::NoModifier, press + QPoint(dx, 0));
        QCOMPARE(clicked.count(), tap ? 1 : 0);
    }

    void swipeIsNoTap()
    {
        auto view = ShownView();
        QSignalSpy clicked(view.get(), &CMThumListView::clickedEvent);
        const QPoint press = Centre(*view, 0);
        QTest::mousePress(view->viewport(), Qt::LeftButton, Qt::NoModifier, press);
        // A move of 150 px with the left button down turns the gesture into a swipe. The release,
        // only 2 px from the press, still gives no tap.
        QMouseEvent away(QEvent::MouseMove, press + QPoint(150, 0), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(view->viewport(), &away);
        QTest::mouseRelease(view->viewport(), Qt::LeftButton, Qt::NoModifier, press + QPoint(2, 0));
        QCOMPARE(clicked.count(), 0);
        // The swipe ends with its release: after a hover the next tap counts.
        QMouseEvent hover(QEvent::MouseMove, press + QPoint(300, 0), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(view->viewport(), &hover);
        QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::NoModifier, Centre(*view, 1));
        QCOMPARE(clicked.count(), 1);
        QCOMPARE(clicked.first().at(0).toInt(), 1);
    }

    void dragScrolls_data()
    {
        QTest::addColumn<int>("dy");
        QTest::addColumn<int>("moved");
        // A drag of 20 px does not scroll, while 21 px scrolls by exactly 21. A huge drag stops at
        // the scroll bar's maximum, which a moved value of -1 stands for here.
        QTest::newRow("20 px: no scroll") << 20 << 0;
        QTest::newRow("21 px") << 21 << 21;
        QTest::newRow("beyond the range") << 100000 << -1;
    }

    void dragScrolls()
    {
        QFETCH(int, dy);
        QFETCH(int, moved);
        auto view = ShownView(60);
        QScrollBar* bar = view->verticalScrollBar();
        // Sixty items make the grid tall enough to scroll more than 21 px, which the rows above
        // need.
        QVERIFY(bar->maximum() > 21);
        QSignalSpy scrolled(view.get(), &CMThumListView::VerticalScrollbarValueChangedEvent);
        const QPoint press(200, 250);
        QTest::mousePress(view->viewport(), Qt::LeftButton, Qt::NoModifier, press);
        QMouseEvent move(QEvent::MouseMove, press - QPoint(0, dy), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(view->viewport(), &move);
        QCOMPARE(bar->value(), moved < 0 ? bar->maximum() : moved);
        // VerticalScrollbarValueChangedEvent is emitted only when the drag actually moved the bar.
        QCOMPARE(scrolled.isEmpty(), moved == 0);
        QTest::mouseRelease(view->viewport(), Qt::LeftButton, Qt::NoModifier, press - QPoint(0, dy));
    }

    // After a drag has ended, moves without the left button down change
    // nothing, and the next tap selects the tile under it.
    void movesWithoutButtonKeepGrid_data()
    {
        QTest::addColumn<int>("buttons");
        QTest::newRow("no button") << int(Qt::NoButton);
        QTest::newRow("right button") << int(Qt::RightButton);
    }

    void movesWithoutButtonKeepGrid()
    {
        QFETCH(int, buttons);
        auto view = ShownView(60);
        view->ChangeSelectionMode(QAbstractItemView::MultiSelection);
        QScrollBar* bar = view->verticalScrollBar();
        const QPoint press(200, 250);
        QTest::mousePress(view->viewport(), Qt::LeftButton, Qt::NoModifier, press);
        QMouseEvent drag(QEvent::MouseMove, press - QPoint(0, 150), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(view->viewport(), &drag);
        QTest::mouseRelease(view->viewport(), Qt::LeftButton, Qt::NoModifier, press - QPoint(0, 150));
        // The 150 px drag scrolls by 150 and selects nothing, even in multi-selection mode.
        QCOMPARE(bar->value(), 150);
        QVERIFY(view->selectionModel()->selectedIndexes().isEmpty());

        const QPoint tap(200, 100);
        const int row = view->indexAt(tap).row();
        QVERIFY(row >= 0);
        for (int y : {250, 300, 120, 10}) {
            // These moves have no left button down, with either no button or only the right
            // button, so none of them scrolls.
            QMouseEvent hover(QEvent::MouseMove, QPoint(200, y), Qt::NoButton, Qt::MouseButtons(buttons),
                              Qt::NoModifier);
            QApplication::sendEvent(view->viewport(), &hover);
            QCOMPARE(bar->value(), 150);
        }
        QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::NoModifier, tap);
        const QModelIndexList selected = view->selectionModel()->selectedIndexes();
        QCOMPARE(selected.size(), 1);
        QCOMPARE(selected.first().row(), row);
    }

    void smallMovesIgnored()
    {
        auto view = ShownView(60);
        QScrollBar* bar = view->verticalScrollBar();
        const QPoint press(200, 250);
        QTest::mousePress(view->viewport(), Qt::LeftButton, Qt::NoModifier, press);
        const auto moveTo = [&](int dy) {
            QMouseEvent move(QEvent::MouseMove, press - QPoint(0, dy), Qt::LeftButton, Qt::LeftButton,
                             Qt::NoModifier);
            QApplication::sendEvent(view->viewport(), &move);
        };
        moveTo(7);   // ignored
        moveTo(14);  // handled, inside the dead zone
        moveTo(21);  // only 7 px since the last handled move: ignored
        QCOMPARE(bar->value(), 0);
        // This move is 8 px past the last handled move at 14, so it is handled. It is past the
        // dead zone, so the bar moves the full 22 px measured from the press.
        moveTo(22);
        QCOMPARE(bar->value(), 22);
        QTest::mouseRelease(view->viewport(), Qt::LeftButton, Qt::NoModifier, press);
    }

    void currentRowBounds()
    {
        auto view = ShownView(3);
        // Rows 3 and -1 are outside the three rows, so each is refused and the current row stays
        // at 2.
        view->SetCurrentRowIndex(2);
        QCOMPARE(view->GetCurrentRowIndex(), 2);
        view->SetCurrentRowIndex(3);
        QCOMPARE(view->GetCurrentRowIndex(), 2);
        view->SetCurrentRowIndex(-1);
        QCOMPARE(view->GetCurrentRowIndex(), 2);
    }

    void selectionModeEmptiesIconCache()
    {
        auto view = ShownView(3);
        // Marking row 0 ready and reading its decoration fills the icon cache, which changing the
        // selection mode then empties.
        view->SetItemReady(0, true, false);
        view->model()->data(view->model()->index(0, 0), Qt::DecorationRole);
        QVERIFY(view->Model()->HasIcon(0));
        view->ChangeSelectionMode(QAbstractItemView::MultiSelection);
        QVERIFY(!view->Model()->HasIcon(0));
    }

    void scrollBarLook()
    {
        CMThumListView view;
        // The vertical scroll bar is always shown, is 14 dp wide, and has a handle of at least 50
        // dp set through its style sheet.
        QCOMPARE(view.verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
        QCOMPARE(view.verticalScrollBar()->style()->pixelMetric(QStyle::PM_ScrollBarExtent), CMScale::DpToPxX(14));
        QVERIFY(view.verticalScrollBar()->styleSheet().contains(
            QStringLiteral("min-height: %1px;background:white;").arg(CMScale::DpToPxY(50))));
    }
};

KX_TEST_MAIN(TestCMThumList)
#include "tst_CMThumList.moc"
