#pragma once

#include "ui/CMBaseWidget.h"

#include <QPointer>

class CMRebuildImage;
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
    // Where the frames come from: the pane tells it its size, zoom and
    // screen as they change, so that each frame comes decoded and scaled
    // for them, and shows the last frame again when it is made anew for a
    // change. Null: none.
    void SetPictureSource(CMRebuildImage* source);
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

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Tells the source the view's box and, at the base zoom and unmoved,
    // the view that a frame is fitted into.
    void PublishView();
    void ShowRemade();

    ViewCtrlWidget* m_pViewCtrl = nullptr;
    QMetaObject::Connection m_ConnScale;
    QPointer<CMRebuildImage> m_pSource;
    QMetaObject::Connection m_ConnRemade;
    QMetaObject::Connection m_ConnOffset;
};
