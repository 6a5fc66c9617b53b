#pragma once

#include "core/CMKeyedText.h"

#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <list>

// Bounds the memory the grid's decoded thumbnails hold, whatever the length
// of the listing: pictures are held by key in the order they were last shown;
// once their bytes pass the limit, the least recently shown ones go first.
// The keys the grid shows now are never dropped, so the pictures held are at
// most the limit or one screen, whichever is larger.
class CMThumbnailBudget
{
public:
    // About a thousand tiles of 210 x 140 pixels (88 KiB each): many screens
    // of any tile size, a fraction of the memory of a large listing.
    static constexpr qint64 DEFAULT_LIMIT_BYTES = 96LL * 1024 * 1024;
    // What a held picture costs besides its pixels (image header, key, order).
    static constexpr qint64 PICTURE_OVERHEAD_BYTES = 256;

    explicit CMThumbnailBudget(qint64 limitBytes = DEFAULT_LIMIT_BYTES);

    void SetLimitBytes(qint64 limitBytes);
    qint64 LimitBytes() const { return m_iLimitBytes; }

    // The keys shown now: most recently shown, and kept while shown.
    void SetShown(const QStringList& keys);
    // A picture of pixelBytes is held for key (replacing its earlier one).
    void Hold(const QString& key, qint64 pixelBytes);
    // The key's picture is gone (its record removed).
    void Release(const QString& key);
    void Clear();
    // When the limit is passed: the keys whose pictures are to be dropped,
    // least recently shown first, until the rest is a quarter below the limit.
    // They count as released.
    QStringList TakeOverflow();

    bool IsHeld(const QString& key) const { return m_mapHeld.contains(key); }
    int HeldCount() const { return m_mapHeld.size(); }
    qint64 HeldBytes() const { return m_iHeldBytes; }

private:
    struct Held
    {
        std::list<QString>::iterator position;
        qint64 bytes;
    };

    void Touch(const QString& key);

    qint64 m_iLimitBytes;
    qint64 m_iHeldBytes;
    // Held keys, least recently shown first.
    std::list<QString> m_lstOrder;
    // Keyed: the keys are names from outside.
    QHash<CMKeyedText, Held> m_mapHeld;
    QSet<CMKeyedText> m_setShown;
};
