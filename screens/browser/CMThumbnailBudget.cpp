/*
 * Accounts for the thumbnail pictures held, by key and byte count, in an order list whose front is
 * the least recently shown. A hash maps each key to its node in that list, so Touch can move a key
 * to the back without searching. Hold adds a record or resizes it, and SetShown refreshes and pins
 * the keys on screen. TakeOverflow then releases unpinned keys from the front.
 */
#include "screens/browser/CMThumbnailBudget.h"

CMThumbnailBudget::CMThumbnailBudget(qint64 limitBytes)
    : m_iLimitBytes(qMax<qint64>(0, limitBytes))
    , m_iHeldBytes(0)
{
}

void CMThumbnailBudget::SetLimitBytes(qint64 limitBytes)
{
    m_iLimitBytes = qMax<qint64>(0, limitBytes);
}

void CMThumbnailBudget::Touch(const QString& key)
{
    auto it = m_mapHeld.find(key);
    if (it != m_mapHeld.end()) {
        // splice relinks the node without invalidating the iterator kept in Held, so the stored
        // position stays valid.
        m_lstOrder.splice(m_lstOrder.end(), m_lstOrder, it->position);
    }
}

void CMThumbnailBudget::SetShown(const QStringList& keys)
{
    m_setShown.clear();
    m_setShown.reserve(keys.size());
    for (const QString& key : keys) {
        m_setShown.insert(key);
        Touch(key);
    }
}

void CMThumbnailBudget::Hold(const QString& key, qint64 pixelBytes)
{
    // Negative sizes count as zero. For example, 88200 pixel bytes count as 88456.
    const qint64 bytes = qMax<qint64>(0, pixelBytes) + PICTURE_OVERHEAD_BYTES;
    auto it = m_mapHeld.find(key);
    if (it != m_mapHeld.end()) {
        m_iHeldBytes += bytes - it->bytes;
        it->bytes = bytes;
        Touch(key);
        return;
    }
    m_lstOrder.push_back(key);
    m_mapHeld.insert(key, Held{std::prev(m_lstOrder.end()), bytes});
    m_iHeldBytes += bytes;
}

void CMThumbnailBudget::Release(const QString& key)
{
    auto it = m_mapHeld.find(key);
    if (it == m_mapHeld.end()) {
        return;
    }
    m_iHeldBytes -= it->bytes;
    m_lstOrder.erase(it->position);
    m_mapHeld.erase(it);
}

void CMThumbnailBudget::Clear()
{
    m_lstOrder.clear();
    m_mapHeld.clear();
    m_setShown.clear();
    m_iHeldBytes = 0;
}

QStringList CMThumbnailBudget::TakeOverflow()
{
    QStringList dropped;
    if (m_iHeldBytes <= m_iLimitBytes) {
        return dropped;
    }
    // Down to a quarter below the limit, so that a grid scrolled on drops
    // pictures in batches rather than one at every arrival.
    const qint64 target = m_iLimitBytes - m_iLimitBytes / 4;
    // With a limit of 96 MiB the target is 72 MiB. Shown keys are skipped, so the loop can end
    // above the target when only shown keys remain.
    auto it = m_lstOrder.begin();
    while (m_iHeldBytes > target && it != m_lstOrder.end()) {
        if (m_setShown.contains(*it)) {
            ++it;
            continue;
        }
        const QString key = *it;
        // The iterator moves on before Release, which erases the node it pointed at.
        ++it;
        Release(key);
        dropped.append(key);
    }
    return dropped;
}
