#include "screens/browser/CMRowIndex.h"

#include "core/CMReleaseElsewhere.h"
#include "imaging/CMImageData.h"

void CMRowIndex::SetList(const QList<QSharedPointer<CMImageData> >* list)
{
    m_pList = list;
    Clear();
}

void CMRowIndex::Clear()
{
    CMReleaseElsewhere(m_mapRow);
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
    return m_pList->isEmpty() || (m_pList->first().data() == m_pFirst && m_pList->last().data() == m_pLast);
}

void CMRowIndex::Extend(int from)
{
    for (int row = from; row < m_pList->size(); ++row) {
        const CMImageData* record = m_pList->at(row).data();
        if (record != nullptr) {
            // The first row of a key is its row, as a walk from the top finds.
            const QString& key = record->GetDisplayName();
            if (!m_mapRow.contains(key)) {
                m_mapRow.insert(key, row);
            }
        }
    }
    m_iRowsWalked += m_pList->size() - from;
    Mark();
}

void CMRowIndex::Rebuild()
{
    // The old entries (a whole listing's) are freed off this thread.
    CMReleaseElsewhere(m_mapRow);
    m_mapRow.reserve(m_pList->size());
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
    if (m_pList == nullptr || key.isEmpty()) {
        return -1;
    }
    if (!IsCurrent()) {
        CatchUp();
    }
    auto found = m_mapRow.constFind(key);
    if (found != m_mapRow.constEnd()) {
        const int row = found.value();
        if (row < m_pList->size() && m_pList->at(row)->GetDisplayName() == key) {
            return row;
        }
        // Moved within a list of the same size and ends: once more, afresh.
        Rebuild();
        found = m_mapRow.constFind(key);
        return found != m_mapRow.constEnd() ? found.value() : -1;
    }
    return -1;
}
