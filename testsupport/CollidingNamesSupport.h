#pragma once

#include <QHash>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <functional>
#include <vector>

// File names chosen to share one value of a hash of Qt's, for tests.
namespace Colliding
{
// The hash to be shared: of a name (or of something made of it) under a seed.
using HashOf = std::function<uint(const QString& name, uint seed)>;

constexpr int FLIPS = 64;

// Names "IMG_<64 of a or b>.jpg" that share hashOf under every seed but 0.
// With SSE 4.2 Qt's hashes of bytes and of text are a CRC, affine over GF(2)
// for inputs of one length: the sets of flips whose changes cancel out are
// the null space of 64 flips of 32 bits each, found by elimination. What a
// flip changes depends only on its distance from the end, so the names
// collide behind any prefix of one length too.
inline QStringList Crc(int count, const HashOf& hashOf)
{
    const QString base = QStringLiteral("IMG_") + QString(FLIPS, QLatin1Char('a')) + QStringLiteral(".jpg");
    const uint seed = 0x5eed;
    const uint h0 = hashOf(base, seed);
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
        Row row{hashOf(flipped, seed) ^ h0, quint64(1) << i};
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

// Without SSE 4.2 the hash is h = 31 h + c: "Aa" and "BB" weigh the same,
// as bytes and as UTF-16 units.
inline QStringList Polynomial(int count)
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

inline bool ShareHash(const QStringList& names, const HashOf& hashOf)
{
    for (uint seed : {1u, 0x9e3779b9u}) {
        const uint first = hashOf(names.first(), seed);
        for (const QString& name : names) {
            if (hashOf(name, seed) != first) {
                return false;
            }
        }
    }
    return true;
}

// count different names that all share hashOf, whichever way Qt computes
// its hashes here; empty when none could be made.
inline QStringList Make(int count, const HashOf& hashOf)
{
    for (const QStringList& names : {Crc(count, hashOf), Polynomial(count)}) {
        // Sorted, not in a QSet: that is what they defeat.
        QStringList sorted = names;
        std::sort(sorted.begin(), sorted.end());
        if (std::adjacent_find(sorted.begin(), sorted.end()) == sorted.end() && ShareHash(names, hashOf)) {
            return names;
        }
    }
    return QStringList();
}

// count texts prefix + name whose names Make gives for the hash of the whole
// text, and as many plain ones of the same length ("IMG_<digits>.jpg").
struct Texts
{
    QStringList colliding;
    QStringList plain;
};

inline Texts MakeTexts(int count, const QString& prefix)
{
    Texts texts;
    const QStringList names =
        Make(count, [&prefix](const QString& name, uint seed) { return qHash(prefix + name, seed); });
    for (const QString& name : names) {
        texts.colliding << prefix + name;
        texts.plain << prefix + QStringLiteral("IMG_%1.jpg").arg(texts.plain.size(), name.size() - 8, 10, QChar('0'));
    }
    // They must collide under this run's seed too.
    if (!names.isEmpty() && qHash(texts.colliding.last(), qGlobalQHashSeed()) !=
                                qHash(texts.colliding.first(), qGlobalQHashSeed())) {
        return Texts();
    }
    return texts;
}

// Why the colliding texts cost too much against plain ones (3 times or
// more), or an empty text.
inline QString CostTooHigh(qint64 collidingNsec, qint64 plainNsec)
{
    if (plainNsec > 0 && collidingNsec > 0 && collidingNsec < 3 * plainNsec) {
        return QString();
    }
    return QStringLiteral("%1 us for colliding names, %2 us for plain ones").arg(collidingNsec / 1000).arg(plainNsec / 1000);
}

// The same, measured in turns, plain first, up to five times: the least
// cost of each counts, so that one turn slowed by a busy machine (its
// caches, a stolen processor) does not fail a sound run. A cost under zero
// is a measurement that failed.
inline QString CostTooHigh(const std::function<qint64()>& plainCost, const std::function<qint64()>& collidingCost)
{
    qint64 plainNsec = 0;
    qint64 collidingNsec = 0;
    QString tooHigh;
    for (int turn = 0; turn < 5; ++turn) {
        const qint64 plain = plainCost();
        const qint64 colliding = collidingCost();
        if (plain < 0 || colliding < 0) {
            return QStringLiteral("a measurement failed");
        }
        plainNsec = turn == 0 ? plain : std::min(plainNsec, plain);
        collidingNsec = turn == 0 ? colliding : std::min(collidingNsec, colliding);
        tooHigh = CostTooHigh(collidingNsec, plainNsec);
        if (tooHigh.isEmpty()) {
            break;
        }
    }
    return tooHigh;
}
// Why count texts prefix + name that share Qt's hash cost too much in
// costOf (nanoseconds) against as many plain ones, or an empty text. The
// plain ones go first.
inline QString CollidingCostTooHigh(int count, const QString& prefix,
                                    const std::function<qint64(const QStringList&)>& costOf)
{
    const Texts texts = MakeTexts(count, prefix);
    if (texts.colliding.isEmpty()) {
        return QStringLiteral("no colliding names could be made for Qt's hash here");
    }
    return CostTooHigh([&] { return costOf(texts.plain); }, [&] { return costOf(texts.colliding); });
}
}  // namespace Colliding
