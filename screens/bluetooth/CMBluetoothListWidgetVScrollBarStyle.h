#pragma once

#include <QProxyStyle>

// Proxy style of the Bluetooth list widget's vertical scroll bar: only the
// bar is widened to 14 dp.
class CMBluetoothListWidgetVScrollBarStyle : public QProxyStyle
{
    Q_OBJECT
public:
    explicit CMBluetoothListWidgetVScrollBarStyle(QStyle* style = nullptr);
    ~CMBluetoothListWidgetVScrollBarStyle() override;

    int pixelMetric(PixelMetric metric, const QStyleOption* option = nullptr,
                    const QWidget* widget = nullptr) const override;
};
