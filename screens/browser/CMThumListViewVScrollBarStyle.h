#pragma once

#include <QProxyStyle>

// Fusion-based style of the thumbnail grid's vertical scroll bar: 14 dp wide.
class CMThumListViewVScrollBarStyle : public QProxyStyle
{
    Q_OBJECT
public:
    CMThumListViewVScrollBarStyle();
    ~CMThumListViewVScrollBarStyle() override;

    int pixelMetric(PixelMetric metric, const QStyleOption* option = nullptr,
                    const QWidget* widget = nullptr) const override;
};
