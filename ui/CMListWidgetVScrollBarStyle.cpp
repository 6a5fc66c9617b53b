/*
 * Proxy style that reports 14 dp, converted to pixels, as the scroll-bar extent. Every other
 * metric passes through from the wrapped style unchanged.
 */
#include "ui/CMListWidgetVScrollBarStyle.h"

#include "ui/CMScale.h"

CMListWidgetVScrollBarStyle::CMListWidgetVScrollBarStyle(QStyle* style)
    : QProxyStyle(style)
{
}

CMListWidgetVScrollBarStyle::~CMListWidgetVScrollBarStyle() = default;

int CMListWidgetVScrollBarStyle::pixelMetric(PixelMetric metric, const QStyleOption* option,
                                             const QWidget* widget) const
{
    const int value = QProxyStyle::pixelMetric(metric, option, widget);
    if (metric == QStyle::PM_ScrollBarExtent) {
        // DpToPxX scales the bar's thickness with the screen's horizontal density.
        return CMScale::DpToPxX(14);
    }
    return value;
}
