#include "core/CMEventLoopProbe.h"
#include "imaging/CMDataAccessApl.h"
#include "imaging/CMImageData.h"
#include "imaging/CMNameKey.h"
#include "screens/browser/CMRowIndex.h"
#include "testsupport/KxTestMain.h"

#include <QHash>
#include <QSet>
#include <QSignalSpy>
#include <QTest>

#include <algorithm>
#include <vector>

// Opens the hand-over of a listing to a test.
class ListingAccess : public CMDataAccessApl
{
public:
    ListingAccess() : CMDataAccessApl(nullptr, nullptr) {}
    using CMDataAccessBase::EmitFileList;
};

namespace
{
constexpr int FLIPS = 64;

QByteArray KeyBytes(const QString& name)
{
    return QByteArrayLiteral("?") + name.toUtf8();
}

// Names "IMG_<64 of a or b>.jpg" that share one value of Qt's hash of bytes
// under every seed but 0. With SSE 4.2 that hash is a CRC, affine over
// GF(2) for texts of one length: the sets of flips whose changes cancel out
// are the null space of 64 flips of 32 bits each, found by elimination.
QStringList CrcCollidingNames(int count)
{
    const QString base = QStringLiteral("IMG_") + QString(FLIPS, QLatin1Char('a')) + QStringLiteral(".jpg");
    const uint seed = 0x5eed;
    const uint h0 = qHash(KeyBytes(base), seed);
    struct Row
    {
        uint bits;
        quint64 flips;
    };
    std::vector<Row> basis;
    std::vector<quint64> cancelling;
    for (int i = 0; i < FLIPS; ++i) {
        QString flipped = base;
        flipped[4 + i] = QLatin1Char('b');
        Row row{qHash(KeyBytes(flipped), seed) ^ h0, quint64(1) << i};
        for (const Row& b : basis) {
            const uint top = 1u << (31 - __builtin_clz(b.bits));
            if ((row.bits & top) != 0) {
                row.bits ^= b.bits;
                row.flips ^= b.flips;
            }
        }
        if (row.bits == 0) {
            cancelling.push_back(row.flips);
            continue;
        }
        const uint top = 1u << (31 - __builtin_clz(row.bits));
        for (Row& b : basis) {
            if ((b.bits & top) != 0) {
                b.bits ^= row.bits;
                b.flips ^= row.flips;
            }
        }
        basis.push_back(row);
    }
    QStringList names;
    for (int n = 0; n < count; ++n) {
        quint64 flips = 0;
        for (size_t j = 0; j < cancelling.size() && j < 31; ++j) {
            if (((n >> j) & 1) != 0) {
                flips ^= cancelling[j];
            }
        }
        QString name = base;
        for (int i = 0; i < FLIPS; ++i) {
            if (((flips >> i) & 1) != 0) {
                name[4 + i] = QLatin1Char('b');
            }
        }
        names.append(name);
    }
    return names;
}

// Without SSE 4.2 the hash is h = 31 h + byte: "Aa" and "BB" weigh the same.
QStringList PolynomialCollidingNames(int count)
{
    QStringList names;
    for (int n = 0; n < count; ++n) {
        QString name = QStringLiteral("IMG_");
        for (int j = 0; j < 20; ++j) {
            name += ((n >> j) & 1) != 0 ? QStringLiteral("BB") : QStringLiteral("Aa");
        }
        names.append(name + QStringLiteral(".jpg"));
    }
    return names;
}

bool ShareQtHash(const QStringList& names)
{
    for (uint seed : {1u, 0x9e3779b9u}) {
        const uint first = qHash(KeyBytes(names.first()), seed);
        for (const QString& name : names) {
            if (qHash(KeyBytes(name), seed) != first) {
                return false;
            }
        }
    }
    return true;
}

// count different names that all share Qt's hash of bytes, whichever way
// Qt computes it here.
QStringList CollidingNames(int count)
{
    for (const QStringList& names : {CrcCollidingNames(count), PolynomialCollidingNames(count)}) {
        // Sorted, not in a QSet: that is what they defeat.
        QStringList sorted = names;
        std::sort(sorted.begin(), sorted.end());
        if (std::adjacent_find(sorted.begin(), sorted.end()) == sorted.end() && ShareQtHash(names)) {
            return names;
        }
    }
    return QStringList();
}
}  // namespace

// A listing of legal names chosen to share one hash value: the browser's
// keys must spread them anyway, or every look-up walks them all.
class TestCollidingNames : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        m_Names = CollidingNames(LISTING_COUNT);
        QVERIFY2(!m_Names.isEmpty(), "no colliding names could be made for Qt's hash here");
        // They share Qt's hash of text as well: a QSet of them is one chain.
        const uint first = qHash(QLatin1Char('?') + m_Names.first(), qGlobalQHashSeed());
        QCOMPARE(qHash(QLatin1Char('?') + m_Names.last(), qGlobalQHashSeed()), first);
    }

    // The listing's repeated names are dropped by a look-up per name, not a
    // walk over the names before it: the window answers meanwhile.
    void listingDropsRepeatsQuickly()
    {
        QStringList keys;
        for (const QString& name : qAsConst(m_Names)) {
            keys.append(QLatin1Char('?') + name);
        }
        QStringList listed = keys;
        listed.insert(LISTING_COUNT / 2, keys.first());
        listed.append(QStringLiteral("?"));
        listed.append(keys.last());
        ListingAccess access;
        QSignalSpy spy(&access, &CMDataAccessBase::GetFileListEvent);
        CMEventLoopProbe probe;
        probe.Start();
        QTRY_VERIFY(probe.AnsweredPings() > 0);
        probe.Reset();
        access.EmitFileList(listed);
        const qint64 answered = probe.AnsweredPings();
        QTRY_VERIFY(probe.AnsweredPings() > answered + 1);
        probe.Stop();
        QCOMPARE(spy.count(), 1);
        QCOMPARE(spy.at(0).at(0).toStringList(), keys);
        QVERIFY2(probe.LongestOwnStallMsec() < 1000,
                 qPrintable(QStringLiteral("the window did not answer for %1 ms of its own")
                                .arg(probe.LongestOwnStallMsec())));
    }

    // The keys' own hash tells them apart, under any seed.
    void keyHashSpreadsThem()
    {
        for (uint seed : {0u, 1u, 0x9e3779b9u}) {
            QSet<uint> hashes;
            for (const QString& name : m_Names.mid(0, COUNT)) {
                hashes.insert(qHash(CMNameKey::OfName(name), seed));
            }
            QVERIFY2(hashes.size() >= COUNT - COUNT / 100,
                     qPrintable(QStringLiteral("%1 hash values for %2 names under seed %3")
                                    .arg(hashes.size())
                                    .arg(COUNT)
                                    .arg(seed)));
        }
    }

    // The row index of such a listing, each name looked up before it is
    // added, as the listing's slices do: a few slots read a key, not every
    // key before it.
    void rowIndexReadsFewSlots()
    {
        QList<QSharedPointer<CMImageData> > list;
        CMRowIndex index;
        index.SetList(&list);
        for (const QString& name : m_Names.mid(0, COUNT)) {
            QCOMPARE(index.RowOf(CMNameKey::OfName(name)), -1);
            auto record = QSharedPointer<CMImageData>::create();
            record->SetFileName(name);
            list.append(record);
        }
        for (int i = 0; i < list.size(); ++i) {
            QCOMPARE(index.RowOf(CMNameKey::OfName(m_Names.at(i))), i);
        }
        // Two look-ups and one placing a key, at most a half-full table.
        const qint64 read = index.SlotsRead();
        QVERIFY2(read < qint64(COUNT) * 3 * 8,
                 qPrintable(QStringLiteral("%1 slots read for %2 keys").arg(read).arg(COUNT)));
    }

private:
    // Names for the key's hash and the row index; for a listing.
    static constexpr int COUNT = 8000;
    static constexpr int LISTING_COUNT = 40000;
    QStringList m_Names;
};

KX_TEST_MAIN(TestCollidingNames)
#include "tst_CollidingNames.moc"
