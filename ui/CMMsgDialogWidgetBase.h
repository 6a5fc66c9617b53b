#pragma once

#include "ui/CMBaseWidget.h"

#include <QGraphicsDropShadowEffect>
#include <QPointer>

class QAbstractButton;

// Base of the overlay dialogs: a child widget that, when shown, covers its
// parent with a 70 % black backdrop and shows a shadowed box in its middle.
// While shown it holds every input of its window (CMOverlayGuard): Tab and
// Shift+Tab go round its own controls, Esc presses its cancel button and
// Enter the focused button or else its default one.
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

    // The buttons that Enter and Esc press; null, hidden or disabled: none.
    // Enter presses the focused button of the overlay, or else the default
    // one, and nothing while there is no default answer.
    virtual QAbstractButton* DefaultButton() const;
    virtual QAbstractButton* CancelButton() const;

protected:
    bool focusNextPrevChild(bool next) override;
    void focusInEvent(QFocusEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;

    // The box that carries the shadow; set by the derived class.
    QPointer<QWidget> m_ShadowWidget;
    // The shadow installed on the box; guarded, since the box deletes it too.
    QPointer<QGraphicsDropShadowEffect> m_ShadowEffect;

private:
    // The controls that take the focus by Tab, in the focus chain's order.
    QList<QWidget*> TabChain() const;
    static bool IsUsable(const QWidget* widget);
};
