#pragma once

#include "device/CMArgbColumnFilter.h"

#include <QImage>
#include <QPointF>
#include <QSize>
#include <QSizeF>

#include <cstdint>
#include <vector>

// The bilinear scale of CMFrameScaler::ScalePlaced, fed the source's rows
// top to bottom as they come (from a decode a few lines at a time): each
// row of the target is made as soon as the source rows it blends are in,
// so that the whole source never has to be in memory at once.
class CMRowScaler
{
public:
    // Where the source's rows are: row y at `first + (y % count) * stride`
    // (a ring of `count` rows, or the whole picture when count is its height).
    struct Rows
    {
        const uchar* first = nullptr;
        qsizetype stride = 0;
        int count = 0;
        const uchar* At(int y) const { return first + stride * qsizetype(y % count); }
    };

    enum EN_START
    {
        STARTED,
        NOT_ROW_BY_ROW,   // a placement these rows cannot sample; target untouched
        INVALID,          // sizes or places out of range; target untouched
    };

    // Prepares a scale of a source of this size (RGB32) into target, as
    // ScalePlaced places it; target's memory is reused when no one else
    // holds it and it has that size and format. The target must stay until
    // Done().
    EN_START Start(const QSize& source, QImage& target, const QSize& size, const QPointF& origin,
                   const QSizeF& drawn);
    // Source rows [0, available) are decoded, those from FirstNeeded() on
    // still in `rows`: makes every target row they give.
    void Feed(const Rows& rows, int available);
    // The first source row the rows still to make need; the source's
    // height once all are made.
    int FirstNeeded() const;
    bool Done() const { return m_iNext >= int(m_Lines.size()); }

private:
    struct Line
    {
        int y = 0;          // the upper source row
        int fraction = 0;   // of the lower one, in 1/256
    };
    // Source row y scaled across, in one of the two slots (rows taller than
    // the source); `avoid` is the row whose slot is kept.
    const uint8_t* ScaledAcross(const Rows& rows, int y, int avoid);
    void PadRow(const uchar* source);
    void CopyEdges();

    QImage* m_pTarget = nullptr;
    int m_iSourceWidth = 0;
    int m_iSourceHeight = 0;
    int m_iWidth = 0;
    int m_iX = 0;    // first sample in the padded row, 16.16
    int m_iDx = 0;   // step, 16.16
    CMArgbColumnFilter m_Filter;
    bool m_bRowsOnce = false;
    std::vector<Line> m_Lines;
    int m_iNext = 0;
    // A source row between two edge copies.
    std::vector<quint32> m_Row;
    std::vector<quint32> m_Across;
    int m_AcrossY[2] = {-1, -1};
};
