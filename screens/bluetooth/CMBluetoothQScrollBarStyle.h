#pragma once

#include <QProxyStyle>

// Proxy style of the device list's scroll bar: only the bar is widened to 14 dp.
class CMBluetoothQScrollBarStyle : public QProxyStyle
{
    Q_OBJECT
public:
    explicit CMBluetoothQScrollBarStyle(QStyle* style = nullptr);
    ~CMBluetoothQScrollBarStyle() override;

    int pixelMetric(PixelMetric metric, const QStyleOption* option = nullptr,
                    const QWidget* widget = nullptr) const override;
};
