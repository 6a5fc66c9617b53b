#pragma once

#include <QHash>
#include <QList>
#include <QSharedPointer>
#include <QString>

class CMImageData;

// Finds the row of a key in the shared image list in constant time. The list
// is changed by several owners; the index notices a change when it is asked
// (another size, other first or last record, or a hit that no longer names
// its row) and then catches up: rows appended at the end are added alone,
// anything else rebuilds it once.
class CMRowIndex
{
public:
    void SetList(const QList<QSharedPointer<CMImageData> >* list);
    // Row of the record whose display name is key; -1 when none.
    int RowOf(const QString& key);
    void Clear();
    // Rows read to build or extend the index since the start (a measure of
    // the work done, for tests and benchmarks).
    qint64 RowsWalked() const { return m_iRowsWalked; }

private:
    bool IsCurrent() const;
    void CatchUp();
    void Rebuild();
    void Extend(int from);
    void Mark();

    const QList<QSharedPointer<CMImageData> >* m_pList = nullptr;
    QHash<QString, int> m_mapRow;
    int m_iBuiltSize = 0;
    const CMImageData* m_pFirst = nullptr;
    const CMImageData* m_pLast = nullptr;
    qint64 m_iRowsWalked = 0;
};
