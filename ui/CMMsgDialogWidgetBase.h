#pragma once

#include "ui/CMBaseWidget.h"

#include <QGraphicsDropShadowEffect>
#include <QPointer>

// Base of the overlay dialogs: a child widget that, when shown, covers its
// parent with a 70 % black backdrop and shows a shadowed box in its middle.
class CMMsgDialogWidgetBase : public CMBaseWidget
{
    Q_OBJECT
public:
    explicit CMMsgDialogWidgetBase(QWidget* parent = nullptr);
    ~CMMsgDialogWidgetBase() override;

    // Shows the overlay at its parent's size, or closes it.
    void SetDialogVisible(bool visible);
    // Installs a new drop shadow on the box.
    void SetShadowEffect();

protected:
    // The box that carries the shadow; set by the derived class.
    QPointer<QWidget> m_ShadowWidget;
    // The shadow installed on the box; guarded, since the box deletes it too.
    QPointer<QGraphicsDropShadowEffect> m_ShadowEffect;
};
