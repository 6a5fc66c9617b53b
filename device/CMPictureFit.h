#pragma once

#include <QPointF>
#include <QRect>
#include <QRectF>
#include <QSize>

// Where the image view puts a picture: fitted whole into the view, zoomed
// about the view's centre and moved by an offset, in the view's own pixels;
// and the device pixels that drawing covers. The view and the live frame's
// scaler both ask here, so that a frame scaled ahead of time has exactly the
// size the view draws it at.
class CMPictureFit
{
public:
    // The fit: the larger scale at which the whole picture stays in the view.
    static double FitScale(const QSize& picture, const QSize& view);
    // The rectangle the picture is drawn into, for a given draw scale (fit
    // times zoom) and offset of its centre from the view's centre.
    static QRectF Target(const QSize& picture, const QSize& view, double drawScale, const QPointF& offset);
    // The device pixels whose centres lie inside target (one on its left or
    // top edge not, one on its right or bottom edge yes), at `ratio` device
    // pixels to a view pixel: what a fill of target paints.
    static QRect Covered(const QRectF& target, double ratio);
    // Covered(Target(...)) of a picture fitted into the view at the base zoom.
    static QRect FittedCovered(const QSize& picture, const QSize& view, double ratio);
};
