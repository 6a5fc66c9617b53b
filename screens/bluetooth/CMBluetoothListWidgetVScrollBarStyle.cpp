/*
 * Wraps a base style and changes only the thickness of the scroll bar it is set on.
 */
#include "screens/bluetooth/CMBluetoothListWidgetVScrollBarStyle.h"

#include "ui/CMScale.h"

CMBluetoothListWidgetVScrollBarStyle::CMBluetoothListWidgetVScrollBarStyle(QStyle* style)
    : QProxyStyle(style)
{
}

CMBluetoothListWidgetVScrollBarStyle::~CMBluetoothListWidgetVScrollBarStyle() = default;

int CMBluetoothListWidgetVScrollBarStyle::pixelMetric(PixelMetric metric, const QStyleOption* option,
                                            const QWidget* widget) const
{
    const int value = QProxyStyle::pixelMetric(metric, option, widget);
    // Only the extent metric is replaced, by 14 dp converted to pixels; every other metric comes
    // from the base style unchanged.
    if (metric == QStyle::PM_ScrollBarExtent) {
        return CMScale::DpToPxX(14);
    }
    return value;
}
