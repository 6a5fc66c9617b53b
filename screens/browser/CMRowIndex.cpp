/*
 * Maps a name key to the first row holding it in a list owned elsewhere, using open addressing
 * with linear probing over a power-of-two table that is kept at most half full. Before each
 * lookup, the list's size and its first and last records are compared with those recorded by Mark.
 * Rows appended at the end are indexed by Extend; any other change rebuilds the whole table. A
 * probe that meets a row whose key no longer has the stored hash flags the table as stale, and
 * RowOf rebuilds once and searches again. SetList must come before RowOf.
 */
#include "screens/browser/CMRowIndex.h"

#include "imaging/CMImageData.h"
#include "imaging/CMNameKey.h"

#include <QHashFunctions>

void CMRowIndex::SetList(const QList<QSharedPointer<CMImageData> >* list)
{
    m_pList = list;
    Clear();
}

void CMRowIndex::Clear()
{
    // Swapping with an empty vector frees the memory, which clear would keep.
    std::vector<Slot>().swap(m_Slots);
    m_iUsed = 0;
    m_iBuiltSize = 0;
    m_pFirst = nullptr;
    m_pLast = nullptr;
}

void CMRowIndex::Mark()
{
    m_iBuiltSize = m_pList->size();
    m_pFirst = m_pList->isEmpty() ? nullptr : m_pList->first().data();
    m_pLast = m_pList->isEmpty() ? nullptr : m_pList->last().data();
}

bool CMRowIndex::IsCurrent() const
{
    if (m_pList->size() != m_iBuiltSize) {
        return false;
    }
    // Only the size and the two end records are checked; changes in the middle of the list are
    // caught later by Find's stale flag.
    return m_pList->isEmpty() || (m_pList->first().data() == m_pFirst && m_pList->last().data() == m_pLast);
}

uint CMRowIndex::HashOf(const CMNameKey& key) const
{
    return qHash(key, m_uSeed);
}

void CMRowIndex::Reserve(int rows)
{
    // For example, 20 rows need 40 slots, so the size goes 16, 32, 64: at most half full, every
    // probe reaches an empty slot.
    size_t wanted = 16;
    while (wanted < size_t(rows) * 2) {
        wanted *= 2;
    }
    // The table never shrinks here.
    if (wanted <= m_Slots.size()) {
        return;
    }
    std::vector<Slot> old;
    old.swap(m_Slots);
    // A row of -1 marks an empty slot.
    m_Slots.assign(wanted, Slot{-1, 0});
    const size_t mask = wanted - 1;
    for (const Slot& slot : old) {
        if (slot.row >= 0) {
            // The stored hash is reused, so the keys are not hashed again when the table grows.
            size_t i = slot.hash & mask;
            while (m_Slots[i].row >= 0) {
                i = (i + 1) & mask;
            }
            m_Slots[i] = slot;
        }
    }
}

int CMRowIndex::Find(const CMNameKey& key, uint hash, bool* stale) const
{
    if (m_Slots.empty()) {
        return -1;
    }
    const size_t mask = m_Slots.size() - 1;
    for (size_t i = hash & mask; m_Slots[i].row >= 0; i = (i + 1) & mask) {
        ++m_iSlotsRead;
        const Slot& slot = m_Slots[i];
        if (slot.hash != hash) {
            continue;
        }
        // A row past the end of the list counts as a missing record.
        const CMImageData* record = slot.row < m_pList->size() ? m_pList->at(slot.row).data() : nullptr;
        if (record != nullptr && record->Key() == key) {
            return slot.row;
        }
        // Another key of the same hash still in its row is a collision;
        // anything else, a row that moved.
        if (record == nullptr || HashOf(record->Key()) != hash) {
            *stale = true;
        }
    }
    return -1;
}

void CMRowIndex::Extend(int from)
{
    Reserve(m_iUsed + (m_pList->size() - from));
    const size_t mask = m_Slots.size() - 1;
    for (int row = from; row < m_pList->size(); ++row) {
        const CMImageData* record = m_pList->at(row).data();
        // Null records and empty keys get no slot.
        if (record == nullptr || record->Key().isEmpty()) {
            continue;
        }
        // The first row of a key is its row, as a walk from the top finds.
        const CMNameKey& key = record->Key();
        const uint hash = HashOf(key);
        size_t i = hash & mask;
        bool listed = false;
        for (; m_Slots[i].row >= 0; i = (i + 1) & mask) {
            ++m_iSlotsRead;
            const CMImageData* other = m_Slots[i].hash == hash ? m_pList->at(m_Slots[i].row).data() : nullptr;
            // A later row with the same key leaves the earlier row in place.
            if (other != nullptr && other->Key() == key) {
                listed = true;
                break;
            }
        }
        if (!listed) {
            // i is the empty slot where the probe stopped.
            m_Slots[i] = Slot{row, hash};
            ++m_iUsed;
        }
    }
    m_iRowsWalked += m_pList->size() - from;
    Mark();
}

void CMRowIndex::Rebuild()
{
    std::vector<Slot>().swap(m_Slots);
    m_iUsed = 0;
    // A seed of this index's own, under the key's keyed hash: nobody can
    // choose names that collide.
    m_uSeed = qGlobalQHashSeed() ^ uint(quintptr(this));
    Extend(0);
}

void CMRowIndex::CatchUp()
{
    // Grown at the end with the old rows in place: only the new rows.
    const bool appended = m_iBuiltSize > 0 && m_pList->size() > m_iBuiltSize &&
                          m_pList->first().data() == m_pFirst && m_pList->at(m_iBuiltSize - 1).data() == m_pLast;
    if (appended) {
        Extend(m_iBuiltSize);
    } else {
        Rebuild();
    }
}

int CMRowIndex::RowOf(const QString& key)
{
    if (key.isEmpty()) {
        return -1;
    }
    return RowOf(CMNameKey(key));
}

int CMRowIndex::RowOf(const CMNameKey& key)
{
    if (m_pList == nullptr || key.isEmpty()) {
        return -1;
    }
    if (!IsCurrent()) {
        CatchUp();
    }
    bool stale = false;
    const int row = Find(key, HashOf(key), &stale);
    // A miss without the stale flag is a true miss.
    if (row >= 0 || !stale) {
        return row;
    }
    // Moved within a list of the same size and ends: once more, afresh.
    Rebuild();
    stale = false;
    // The second search is final; the table is not rebuilt again.
    return Find(key, HashOf(key), &stale);
}
