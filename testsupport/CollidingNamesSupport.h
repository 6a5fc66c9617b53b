#pragma once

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
}  // namespace Colliding
