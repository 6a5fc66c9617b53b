#include "imaging/CMImageData.h"
#include "screens/browser/CMRowIndex.h"
#include "testsupport/KxTestMain.h"

#include <QTest>

#include <algorithm>

namespace
{
QSharedPointer<CMImageData> Record(const QString& key)
{
    auto record = QSharedPointer<CMImageData>::create();
    record->SetFileName(key);
    return record;
}

QString Key(int i)
{
    return QStringLiteral("?IMG_%1.jpg").arg(i, 6, 10, QLatin1Char('0'));
}
}  // namespace

// The row index of the shared image list: every key at its row, whatever
// the list's owners did to it since it was last asked.
class TestCMRowIndex : public QObject
{
    Q_OBJECT

private slots:
    // Appended slices cost their own rows only; every key is found, keys
    // not listed are not, and the table stays at most half full.
    void findsEveryKeyOfAGrowingList()
    {
        QList<QSharedPointer<CMImageData> > list;
        CMRowIndex index;
        index.SetList(&list);
        QCOMPARE(index.RowOf(Key(0)), -1);
        const int count = 20000;
        for (int slice = 0; slice < count; slice += 1000) {
            for (int i = slice; i < slice + 1000; ++i) {
                list.append(Record(Key(i)));
            }
            QCOMPARE(index.RowOf(Key(slice)), slice);
        }
        QCOMPARE(index.RowsWalked(), qint64(count));
        for (int i = 0; i < count; ++i) {
            QCOMPARE(index.RowOf(list.at(i)->Key()), i);
            QCOMPARE(index.RowOf(Key(i)), i);
        }
        QCOMPARE(index.RowOf(Key(count)), -1);
        QCOMPARE(index.RowOf(QStringLiteral("IMG_000001.jpg")), -1);
        QCOMPARE(index.RowOf(QString()), -1);
        QCOMPARE(index.RowsWalked(), qint64(count));
        QVERIFY(index.SlotCount() >= 2 * count);
        QCOMPARE(index.SlotCount() & (index.SlotCount() - 1), 0);
    }

    // A key listed twice is at its first row.
    void repeatedKeyIsAtItsFirstRow()
    {
        QList<QSharedPointer<CMImageData> > list{Record("?a.jpg"), Record("?b.jpg"), Record("?a.jpg")};
        CMRowIndex index;
        index.SetList(&list);
        QCOMPARE(index.RowOf(QStringLiteral("?a.jpg")), 0);
        list.removeFirst();
        QCOMPARE(index.RowOf(QStringLiteral("?a.jpg")), 1);
    }

    // Changes the index cannot see from the ends and the size: a hit that
    // names another row, or a row whose key changed, are noticed when asked.
    void noticesRowsThatMoved_data()
    {
        QTest::addColumn<QString>("change");
        QTest::newRow("two middle rows swapped") << "swap";
        QTest::newRow("a middle row removed, one inserted") << "replace";
        QTest::newRow("reversed with the ends kept") << "reverse";
    }

    void noticesRowsThatMoved()
    {
        QFETCH(QString, change);
        QList<QSharedPointer<CMImageData> > list;
        for (int i = 0; i < 200; ++i) {
            list.append(Record(Key(i)));
        }
        CMRowIndex index;
        index.SetList(&list);
        QCOMPARE(index.RowOf(Key(199)), 199);
        if (change == QLatin1String("swap")) {
            list.swapItemsAt(50, 150);
        } else if (change == QLatin1String("replace")) {
            list.removeAt(50);
            list.insert(120, Record(Key(1000)));
        } else {
            std::reverse(list.begin() + 1, list.end() - 1);
        }
        for (int i = 0; i < list.size(); ++i) {
            QCOMPARE(index.RowOf(list.at(i)->Key()), i);
        }
        if (change == QLatin1String("replace")) {
            QCOMPARE(index.RowOf(Key(50)), -1);
        }
    }

    // Names that differ only where a lossy conversion would merge them are
    // found at their own rows; a list emptied and filled again is followed.
    void unicodeKeys()
    {
        const QList<QString> keys{QString("?a") + QChar(0xD800), QString("?a?"), QString("?a") + QChar(0xFFFD),
                                  QString::fromUtf8("?\xE6\xBC\xA2.jpg"), QString("?a") + QChar(0) + "b"};
        QList<QSharedPointer<CMImageData> > list;
        for (const QString& key : keys) {
            list.append(Record(key));
        }
        CMRowIndex index;
        index.SetList(&list);
        for (int i = 0; i < keys.size(); ++i) {
            QCOMPARE(index.RowOf(keys.at(i)), i);
        }
        QCOMPARE(index.RowOf(QString("?a") + QChar(0xDC00)), -1);
        QCOMPARE(index.RowOf(QStringLiteral("?a")), -1);
        list.clear();
        QCOMPARE(index.RowOf(keys.first()), -1);
        list.append(Record(keys.last()));
        QCOMPARE(index.RowOf(keys.last()), 0);
        QCOMPARE(index.RowOf(keys.first()), -1);
    }
};

KX_TEST_MAIN(TestCMRowIndex)
#include "tst_CMRowIndex.moc"
