#pragma once

#include <QProxyStyle>
#include <QString>

// Proxy over the fusion style whose only change is a 14 dp scroll-bar extent.
class CMTreeViewScrollBarStyle : public QProxyStyle
{
    Q_OBJECT
public:
    explicit CMTreeViewScrollBarStyle(QStyle* style = nullptr);
    ~CMTreeViewScrollBarStyle() override;

    int pixelMetric(PixelMetric metric, const QStyleOption* option = nullptr,
                    const QWidget* widget = nullptr) const override;

    // The dark scroll-bar style sheet of the touch views.
    static QString ScrollBarStyleSheet();
};
