#pragma once

#include "ui/CMBaseWidget.h"

class QImage;
class QSize;
class QSizeF;
class ViewCtrlWidget;

// The pane of the live view screen that shows the unit's live image in a
// zoomable view without file list or arrows.
class LiveViewWidget : public CMBaseWidget
{
    Q_OBJECT
public:
    explicit LiveViewWidget(QWidget* parent);
    ~LiveViewWidget() override;

    void UpdateImage(QImage* image, const QSize& frameSize = QSize());
    // The box, in device pixels, that a whole frame is fitted into at the
    // present zoom: a frame decoded at least that large loses nothing.
    QSize DrawBox() const;
    bool HasImage();
    qreal GetScaleFactor();
    bool GetScaledImageSize(QSizeF* size, double scale);

    // For tests and diagnostics.
    ViewCtrlWidget* GetViewCtrl() const { return m_pViewCtrl; }

    void updateLayout() override;
    void retranslateUi() override;

signals:
    void ChangedScaleFactorEvent(double factor);

private:
    ViewCtrlWidget* m_pViewCtrl = nullptr;
    QMetaObject::Connection m_ConnScale;
};
