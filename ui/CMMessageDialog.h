#pragma once

#include "core/CMCommonDef.h"
#include "ui/CMMsgDialogWidgetBase.h"

#include <QMap>
#include <QString>

class QPushButton;
namespace Ui
{
class CMMessageDialog;
}

// Overlay question box: a title, a message and up to two icon buttons; the
// answer arrives as OnButtonClickedEvent with the caller's question id.
class CMMessageDialog : public CMMsgDialogWidgetBase
{
    Q_OBJECT
public:
    // One bit per button, so that a set of buttons is a mask.
    enum EN_BUTTON_TYPE
    {
        EN_BUTTON_OK = BUTTON_TYPE_OK,
        EN_BUTTON_CANCEL = BUTTON_TYPE_CANCEL,
    };
    Q_ENUM(EN_BUTTON_TYPE)

    explicit CMMessageDialog(QWidget* parent = nullptr);
    ~CMMessageDialog() override;

    void ShowMessage(int id, const QString& message, const QString& title, int leftSpaceDp, int buttons);
    // The message of the question shown, replaced while it stays open.
    void SetMessage(const QString& message);
    QString Message() const;

    void updateLayout() override;
    void retranslateUi() override;

    // Enter answers OK where it is offered; Esc answers Cancel, or OK when
    // that is the only answer.
    QAbstractButton* DefaultButton() const override;
    QAbstractButton* CancelButton() const override;

signals:
    void OnButtonClickedEvent(int ID, CMMessageDialog::EN_BUTTON_TYPE enbtn);

public slots:
    void OnBtnclicked(CMMessageDialog::EN_BUTTON_TYPE enbtn);

private slots:
    void on_m_btnOK_clicked();
    void on_m_btnCancel_clicked();

private:
    friend class TestCMMessageDialog;

    Ui::CMMessageDialog* ui;
    EN_BUTTON_TYPE m_ClickedBtn;
    QMap<EN_BUTTON_TYPE, QPushButton*>* m_BtnMap;
    unsigned int m_DispBtns;
    int m_LeftSpaceDp;
    int m_ID;
};
