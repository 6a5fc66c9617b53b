#pragma once

#include "device/CMJpegDecoder.h"
#include "device/CMPlaneColumnFilter.h"

#include <QImage>
#include <QPointF>
#include <QSize>
#include <QSizeF>

#include <cstdint>
#include <vector>

// The bilinear scale of CMFrameScaler::ScalePlaced for a picture decoded
// into YCbCr planes, fed their rows a band at a time as they are decoded:
// each plane is scaled to the target's size at the places Qt samples (a
// colour sample sits at the centre of the pixels it spans), and each target
// row is turned to RGB32 once, at the target's size rather than the decoded
// one.
class CMPlaneScaler : public CMJpegDecoder::PlaneSink
{
public:
    enum EN_START
    {
        STARTED,
        NOT_HANDLED,   // a step these kernels do not take (more than halving); target untouched
        INVALID,       // sizes or places out of range; target untouched
    };

    // The scale the next decode is fed to, as ScalePlaced places it; target's
    // memory is reused when no one else holds it and it has that size and
    // format. The target must stay until the decode ends.
    void Prepare(QImage& target, const QSize& size, const QPointF& origin, const QSizeF& drawn);
    // How the last Begin went.
    EN_START Started() const { return m_eStarted; }
    bool Done() const { return m_pTarget != nullptr && m_iNext >= m_pTarget->height(); }

    bool Begin(const CMJpegDecoder::Planes& planes) override;
    void Take(const CMJpegDecoder::Planes& planes, const int decoded[3]) override;
    int FirstNeeded(int plane) const override;

private:
    struct Line
    {
        int y = 0;          // the upper source row
        int fraction = 0;   // of the lower one, in 1/256
    };
    EN_START Start(const CMJpegDecoder::Planes& planes);

    QImage* m_pPrepared = nullptr;
    QSize m_Size;
    QPointF m_Origin;
    QSizeF m_Drawn;
    EN_START m_eStarted = INVALID;
    QImage* m_pTarget = nullptr;
    int m_iNext = 0;
    int m_Height[3] = {};
    CMPlaneColumnFilter m_Filter[3];
    std::vector<Line> m_Lines[3];
    // A plane's rows blended down, then across, for one target row.
    std::vector<uint8_t> m_Down[3];
    std::vector<uint8_t> m_Across[3];
};
