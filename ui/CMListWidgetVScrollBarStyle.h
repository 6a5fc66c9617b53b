#pragma once

#include <QProxyStyle>

// Proxy over the fusion style whose only change is a 14 dp scroll-bar extent.
class CMListWidgetVScrollBarStyle : public QProxyStyle
{
    Q_OBJECT
public:
    explicit CMListWidgetVScrollBarStyle(QStyle* style = nullptr);
    ~CMListWidgetVScrollBarStyle() override;

    int pixelMetric(PixelMetric metric, const QStyleOption* option = nullptr,
                    const QWidget* widget = nullptr) const override;
};
