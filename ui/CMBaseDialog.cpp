/*
 * Gives dialogs a frameless window and a dimming backdrop. SetBackdropVisible creates a
 * semi-transparent child widget over the covered widget. DeleteBackdrop removes it when it is
 * hidden, when a new one replaces it and when the dialog is destroyed.
 */
#include "ui/CMBaseDialog.h"

#include "core/CMLog.h"
#include "ui/CMBaseWidget.h"

CMBaseDialog::CMBaseDialog(QWidget* parent)
    : QDialog(parent, Qt::WindowFlags())
{
}

CMBaseDialog::~CMBaseDialog()
{
    DeleteBackdrop();
}

void CMBaseDialog::InitWindowFlags()
{
    setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
}

void CMBaseDialog::DeleteBackdrop()
{
    // If the covered widget was deleted and took the backdrop with it, the QPointer is already
    // null, so nothing is deleted twice.
    if (m_Backdrop) {
        m_Backdrop->hide();
        delete m_Backdrop.data();
    }
    m_Backdrop = nullptr;
}

void CMBaseDialog::SetBackdropVisible(bool visible, QWidget* cover)
{
    if (!visible) {
        DeleteBackdrop();
        return;
    }
    // Any earlier backdrop is removed first, so each dialog has at most one.
    DeleteBackdrop();

    QWidget* target = cover != nullptr ? cover : parentWidget();
    if (target == nullptr) {
        LogWarn("No widget to cover", Q_FUNC_INFO, LOG_INDENT);
        return;
    }
    // The size comes from the parent; a dialog without one takes the covered widget's.
    const QWidget* sizeFrom = parentWidget() != nullptr ? parentWidget() : target;

    auto* backdrop = new QWidget(target, Qt::WindowFlags());
    m_Backdrop = backdrop;
    backdrop->setStyleSheet(QStringLiteral("background-color: rgba(0,0,0,0.7)"));
    // The size is fixed from sizeFrom's current size and does not follow later resizes. The
    // backdrop is never moved, so it stays at its parent's top-left corner.
    const QSize size(sizeFrom->width(), sizeFrom->height());
    backdrop->setMinimumSize(size);
    backdrop->setMaximumSize(size);
    backdrop->show();
}

void CMBaseDialog::SetBackgroundColor(QWidget* widget, QPalette::ColorRole role, const QColor& colour)
{
    CMBaseWidget::SetBackgroundColor(widget, role, colour);
}
