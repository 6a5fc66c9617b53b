#include "core/CMEventLoopProbe.h"
#include "imaging/CMDataAccessApl.h"
#include "imaging/CMImageData.h"
#include "imaging/CMNameKey.h"
#include "screens/browser/CMRowIndex.h"
#include "screens/browser/ThumbViewWidget.h"
#include "screens/browser/ThumbnailWidget.h"
#include "testsupport/KxAwait.h"
#include "testsupport/CollidingNamesSupport.h"
#include "testsupport/KxTestMain.h"

#include <QHash>
#include <QSet>
#include <QSignalSpy>
#include <QTest>

#include <time.h>

// Opens the hand-over of a listing to a test.
class ListingAccess : public CMDataAccessApl
{
public:
    ListingAccess() : CMDataAccessApl(nullptr, nullptr) {}
    using CMDataAccessBase::EmitFileList;
};

namespace
{
QByteArray KeyBytes(const QString& name)
{
    return QByteArrayLiteral("?") + name.toUtf8();
}

// count different names whose keys' bytes all share Qt's hash of bytes.
QStringList CollidingNames(int count)
{
    return Colliding::Make(count, [](const QString& name, uint seed) { return qHash(KeyBytes(name), seed); });
}

// The calling thread's CPU time, in ns: the machine's load is not in it.
qint64 ThreadCpuNsec()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return qint64(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// The CPU time of the grid telling the screen that the removals of keys
// failed, one by one, as a delete of a selection does.
qint64 FailDeletes(const QStringList& keys)
{
    QList<QSharedPointer<CMImageData> > list;
    ThumbViewWidget screen(nullptr, nullptr, &list);
    ThumbnailWidget* panel = screen.findChild<ThumbnailWidget*>();
    if (panel == nullptr) {
        return -1;
    }
    const qint64 start = ThreadCpuNsec();
    for (const QString& key : keys) {
        emit panel->ThumbFileDeletedEvent(key, false);
    }
    return ThreadCpuNsec() - start;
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
    // walk over the names before it: the window's own work for the listing
    // costs about what a listing of plain names of the same lengths does,
    // and the window answers meanwhile. Against plain names, not a time:
    // under a sanitizer the plain listing alone takes a second.
    void listingDropsRepeatsQuickly()
    {
        QStringList plain;
        QStringList colliding;
        for (int i = 0; i < m_Names.size(); ++i) {
            colliding.append(QLatin1Char('?') + m_Names.at(i));
            plain.append(QStringLiteral("?IMG_%1.jpg").arg(i, m_Names.at(i).size() - 8, 10, QChar('0')));
        }
        qint64 plainStall = -1;
        qint64 collidingStall = -1;
        // The least stall of each, as the least cost counts.
        const auto costOf = [](const QStringList& keys, qint64* leastStall) {
            qint64 stall = 0;
            const qint64 cost = ListingCost(keys, &stall);
            if (cost < 0) {
                qWarning("a listing did not come whole, without its repeats");
            }
            *leastStall = *leastStall < 0 ? stall : std::min(*leastStall, stall);
            return cost;
        };
        const QString tooHigh = Colliding::CostTooHigh([&] { return costOf(plain, &plainStall); },
                                                       [&] { return costOf(colliding, &collidingStall); });
        QVERIFY2(tooHigh.isEmpty(), qPrintable(tooHigh));
        QVERIFY2(collidingStall <= 3 * plainStall + 100,
                 qPrintable(QStringLiteral("the window did not answer for %1 ms of its own, %2 ms with plain names")
                                .arg(collidingStall)
                                .arg(plainStall)));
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

    // A delete of a selection of such names that the disk refuses: each
    // failure is noted at about the cost of a plain name's.
    void failedDeletesCostNoMore()
    {
        QStringList colliding;
        QStringList plain;
        for (int i = 0; i < COUNT; ++i) {
            colliding << QLatin1Char('?') + m_Names.at(i);
            plain << QStringLiteral("?IMG_%1.jpg").arg(i, m_Names.at(i).size() - 8, 10, QChar('0'));
        }
        const QString tooHigh =
            Colliding::CostTooHigh([&] { return FailDeletes(plain); }, [&] { return FailDeletes(colliding); });
        QVERIFY2(tooHigh.isEmpty(), qPrintable(tooHigh));
    }

private:
    // The window's own CPU time for a listing of keys with three repeats
    // in it, in ns; longestStall gets its longest own stall, in ms.
    static qint64 ListingCost(const QStringList& keys, qint64* longestStall)
    {
        QStringList listed = keys;
        listed.insert(keys.size() / 2, keys.first());
        listed.append(QStringLiteral("?"));
        listed.append(keys.last());
        ListingAccess access;
        QSignalSpy spy(&access, &CMDataAccessBase::GetFileListEvent);
        CMEventLoopProbe probe;
        probe.Start();
        if (!QTest::qWaitFor([&probe] { return probe.AnsweredPings() > 0; }, KX_AWAIT_MSEC)) {
            return -1;
        }
        probe.Reset();
        const qint64 start = ThreadCpuNsec();
        access.EmitFileList(listed);
        const qint64 answered = probe.AnsweredPings();
        const bool done = QTest::qWaitFor([&] { return spy.count() == 1 && probe.AnsweredPings() > answered + 1; },
                                          KX_AWAIT_MSEC);
        const qint64 cost = ThreadCpuNsec() - start;
        probe.Stop();
        *longestStall = probe.LongestOwnStallMsec();
        if (!done || spy.at(0).at(0).toStringList() != keys) {
            return -1;
        }
        return cost;
    }

    // Names for the key's hash and the row index; for a listing.
    static constexpr int COUNT = 8000;
    static constexpr int LISTING_COUNT = 40000;
    QStringList m_Names;
};

KX_TEST_MAIN(TestCollidingNames)
#include "tst_CollidingNames.moc"
