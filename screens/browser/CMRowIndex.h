#pragma once

#include <QList>
#include <QSharedPointer>
#include <QString>

#include <vector>

class CMImageData;
class CMNameKey;

// Finds the row of a key in the shared image list in constant time. The list
// is changed by several owners; the index notices a change when it is asked
// (another size, other first or last record, or a hit that no longer names
// its row) and then catches up: rows appended at the end are added alone,
// anything else rebuilds it once. It holds rows and hashes only (8 bytes a
// slot, at least half of them free); the keys stay in the records.
class CMRowIndex
{
public:
    void SetList(const QList<QSharedPointer<CMImageData> >* list);
    // Row of the record whose display name is key; -1 when none.
    int RowOf(const QString& key);
    int RowOf(const CMNameKey& key);
    void Clear();
    // Rows read to build or extend the index since the start (a measure of
    // the work done, for tests and benchmarks).
    qint64 RowsWalked() const { return m_iRowsWalked; }
    // Slots read to place or find keys since the start (the same, for the
    // cost of collisions).
    qint64 SlotsRead() const { return m_iSlotsRead; }
    // Slots held (for tests): a power of two, at least twice the rows.
    int SlotCount() const { return int(m_Slots.size()); }

private:
    struct Slot
    {
        int row;   // -1: free
        uint hash;
    };

    bool IsCurrent() const;
    void CatchUp();
    void Rebuild();
    void Extend(int from);
    void Mark();
    void Reserve(int rows);
    uint HashOf(const CMNameKey& key) const;
    // The row of key, or -1; stale is set when a slot of the same hash
    // names a row that no longer holds a key of that hash.
    int Find(const CMNameKey& key, uint hash, bool* stale) const;

    const QList<QSharedPointer<CMImageData> >* m_pList = nullptr;
    std::vector<Slot> m_Slots;
    int m_iUsed = 0;
    uint m_uSeed = 0;
    int m_iBuiltSize = 0;
    const CMImageData* m_pFirst = nullptr;
    const CMImageData* m_pLast = nullptr;
    qint64 m_iRowsWalked = 0;
    mutable qint64 m_iSlotsRead = 0;
};
