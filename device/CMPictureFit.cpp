#include "device/CMPictureFit.h"

#include <QtGlobal>

#include <cmath>

double CMPictureFit::FitScale(const QSize& picture, const QSize& view)
{
    if (picture.isEmpty()) {
        return 1.0;
    }
    return qMin(static_cast<double>(view.width()) / picture.width(),
                static_cast<double>(view.height()) / picture.height());
}

QRectF CMPictureFit::Target(const QSize& picture, const QSize& view, double drawScale, const QPointF& offset)
{
    const QSizeF drawn = QSizeF(picture) * drawScale;
    return QRectF(QPointF(view.width() * 0.5 + offset.x() - drawn.width() * 0.5,
                          view.height() * 0.5 + offset.y() - drawn.height() * 0.5),
                  drawn);
}

QRect CMPictureFit::Covered(const QRectF& target, double ratio)
{
    // A pixel is painted when its centre lies inside, as Qt's raster engine
    // fills: past the left (top) edge, up to and on the right (bottom) one.
    // A centre on the left edge is not painted, one on the right edge is.
    const auto first = [ratio](double edge) { return std::floor(edge * ratio - 0.5) + 1.0; };
    const double left = first(target.left());
    const double top = first(target.top());
    const double right = first(target.right());
    const double bottom = first(target.bottom());
    // Far outside any screen: nothing a view could show.
    const double limit = 1 << 24;
    if (!(right > left && bottom > top) || std::fabs(left) > limit || std::fabs(top) > limit ||
        std::fabs(right) > limit || std::fabs(bottom) > limit) {
        return QRect();
    }
    return QRect(int(left), int(top), int(right - left), int(bottom - top));
}

QRect CMPictureFit::FittedCovered(const QSize& picture, const QSize& view, double ratio)
{
    if (picture.isEmpty() || view.isEmpty()) {
        return QRect();
    }
    return Covered(Target(picture, view, FitScale(picture, view), QPointF()), ratio);
}
