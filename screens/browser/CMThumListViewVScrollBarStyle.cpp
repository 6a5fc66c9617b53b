/*
 * Widens the vertical scroll bar on top of the Fusion style to a fixed, density-scaled thickness.
 * Every other metric and all drawing are left to Fusion.
 */
#include "screens/browser/CMThumListViewVScrollBarStyle.h"

#include "ui/CMScale.h"

#include <QStyleFactory>

CMThumListViewVScrollBarStyle::CMThumListViewVScrollBarStyle()
    : QProxyStyle(QStyleFactory::create(QStringLiteral("fusion")))
{
}

CMThumListViewVScrollBarStyle::~CMThumListViewVScrollBarStyle() = default;

int CMThumListViewVScrollBarStyle::pixelMetric(PixelMetric metric, const QStyleOption* option,
                                               const QWidget* widget) const
{
    // The scroll bar extent is its thickness: 14 dp, converted through CMScale for this screen.
    if (metric == QStyle::PM_ScrollBarExtent) {
        return CMScale::DpToPxX(14);
    }
    return QProxyStyle::pixelMetric(metric, option, widget);
}
