#pragma once

#include <QColor>
#include <QDialog>
#include <QPalette>
#include <QPointer>

// Base of the dialogs that are real windows: a frameless window and a 70 %
// black backdrop laid over a chosen widget while the dialog is up.
class CMBaseDialog : public QDialog
{
    Q_OBJECT
public:
    explicit CMBaseDialog(QWidget* parent = nullptr);
    ~CMBaseDialog() override;

    virtual void InitWindowFlags();

    // Shows a new backdrop over cover (the parent widget when null), or removes it.
    void SetBackdropVisible(bool visible, QWidget* cover);

    // The role's brush becomes a solid brush of colour in all colour groups.
    static void SetBackgroundColor(QWidget* widget, QPalette::ColorRole role, const QColor& colour);

private:
    friend class TestCMBaseDialog;

    void DeleteBackdrop();

    // Guarded: the covered widget deletes the backdrop with itself.
    QPointer<QWidget> m_Backdrop;
};
