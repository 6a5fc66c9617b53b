/*
 * Message box with OK and Cancel icon buttons. ShowMessage stores the id, the left gap and the
 * button mask, sets the title and message, applies the layout through updateLayout and shows the
 * box. A click goes through OnBtnclicked, which records the button, emits OnButtonClickedEvent
 * with the id, and hides the box unless a receiver deleted it. DefaultButton and CancelButton
 * choose from the same mask.
 */
#include "ui/CMMessageDialog.h"

#include "ui_CMMessageDialog.h"

#include "core/CMCommonDef.h"
#include "core/CMLog.h"
#include "core/CMResourceDef.h"
#include "ui/CMScale.h"

#include <QDebug>
#include <QPointer>

CMMessageDialog::CMMessageDialog(QWidget* parent)
    : CMMsgDialogWidgetBase(parent)
    , ui(new Ui::CMMessageDialog)
    , m_ClickedBtn(static_cast<EN_BUTTON_TYPE>(0))
    , m_BtnMap(new QMap<EN_BUTTON_TYPE, QPushButton*>())
    , m_DispBtns(0)
    , m_LeftSpaceDp(0)
    , m_ID(0)
{
    // Lets owners and tests queue or spy on the answer signal.
    qRegisterMetaType<CMMessageDialog::EN_BUTTON_TYPE>("CMMessageDialog::EN_BUTTON_TYPE");

    ui->setupUi(this);

    // The buttons show icons only.
    ui->m_btnCancel->setText(QString());
    ui->m_btnOK->setText(QString());

    // The map keys are button-type values. updateLayout tests them as bits against the mask to
    // decide which buttons are visible.
    m_BtnMap->insert(EN_BUTTON_CANCEL, ui->m_btnCancel);
    m_BtnMap->insert(EN_BUTTON_OK, ui->m_btnOK);

    CMScale::SetButtonIconNormal(ui->m_btnOK, IMG_POPUP_OK, IMG_POPUP_OK, true);
    CMScale::SetButtonIconDisabled(ui->m_btnOK, IMG_POPUP_OK_BLACK, IMG_POPUP_OK_BLACK, true);
    CMScale::SetButtonIconNormal(ui->m_btnCancel, IMG_POPUP_CANCEL, IMG_POPUP_CANCEL, true);
    CMScale::SetButtonIconDisabled(ui->m_btnCancel, IMG_POPUP_CANCEL_BLACK, IMG_POPUP_CANCEL_BLACK, true);

    m_ShadowWidget = ui->widget;
    // Stays hidden also when its parent is shown later; ShowMessage shows it.
    hide();
}

CMMessageDialog::~CMMessageDialog()
{
    delete ui;
    delete m_BtnMap;
}

void CMMessageDialog::ShowMessage(int id, const QString& message, const QString& title, int leftSpaceDp, int buttons)
{
    m_ID = id;
    m_LeftSpaceDp = leftSpaceDp;
    // The mask is kept unsigned for the bit tests in updateLayout, DefaultButton and CancelButton.
    m_DispBtns = static_cast<unsigned int>(buttons);

    ui->m_lblTitle->setText(title);
    ui->m_lblMessage->setText(message);

    // Sizes and button visibility are set before the box is shown, so it never appears with the
    // previous call's layout.
    updateLayout();
    retranslateUi();

    SetDialogVisible(true);
}

void CMMessageDialog::SetMessage(const QString& message)
{
    ui->m_lblMessage->setText(message);
    // The box takes the height of the new lines before it is painted again.
    ui->verticalLayout->activate();
    ui->horizontalLayout->activate();
}

QString CMMessageDialog::Message() const
{
    return ui->m_lblMessage->text();
}

void CMMessageDialog::updateLayout()
{
    // The caller's left gap shifts the box sideways; 0 leaves no gap.
    CMScale::ChangeSpacerSizeDp(ui->spacerLeftGap, m_LeftSpaceDp);

    CMScale::SetFontSize(ui->m_lblTitle, 20, false);
    CMScale::SetFontSize(ui->m_lblMessage, 20, false);

    CMScale::SetFixedWidthDp(ui->widget, 425);
    CMScale::SetFixedSizeDp(ui->m_lblTitle, 377, 24);
    CMScale::SetFixedWidthDp(ui->m_lblMessage, 377);

    CMScale::ChangeSpacerHeightDp(ui->spacerTop, 12);
    CMScale::ChangeSpacerHeightDp(ui->spacerUnderTitle, 12);
    CMScale::ChangeSpacerHeightDp(ui->spacerUnderLine, 44);
    CMScale::ChangeSpacerHeightDp(ui->spacerUnderMessage, 36);

    CMScale::ChangeSpacerSizeDp(ui->spacerTitleLeft, 24);
    CMScale::ChangeSpacerSizeDp(ui->spacerTitleRight, 24);
    CMScale::ChangeSpacerSizeDp(ui->spacerMessageLeft, 24);
    CMScale::ChangeSpacerSizeDp(ui->spacerMessageRight, 24);
    CMScale::ChangeSpacerSizeDp(ui->spacerButtonGap, 23);

    CMScale::SetFixedHeightDp(ui->m_line, 1);
    ui->m_line->setStyleSheet(STYLE_BACKGROUND_GREY);

    qDebug() << "m_DispBtns" << m_DispBtns;
    for (auto it = m_BtnMap->cbegin(); it != m_BtnMap->cend(); ++it) {
        qDebug() << "key" << static_cast<int>(it.key());
        QPushButton* button = it.value();
        // A button is shown only when its type shares a bit with the mask. Example: a mask holding
        // only the OK bit hides Cancel.
        button->setVisible((m_DispBtns & static_cast<unsigned int>(it.key())) != 0);
        CMScale::SetButtonStyleMarginWH(button, 68, 56, 68, 36, false);
        CMScale::SetIconSizeDp(button, 68, 36);
    }

    QString boxStyle = QStringLiteral("QWidget {  background-color: rgb(244 , 244 , 244);  border-radius:[RadiusDP]px;}");
    // A 2 dp corner radius is converted to pixels for the style sheet.
    boxStyle.replace(QLatin1String("[RadiusDP]"), QString::number(CMScale::DpToPxX(2)));
    ui->widget->setStyleSheet(boxStyle);

    SetShadowEffect();

    // Spacer sizes changed: let the layouts pick them up.
    ui->verticalLayout->invalidate();
    ui->horizontalLayout->invalidate();
}

void CMMessageDialog::retranslateUi()
{
}

QAbstractButton* CMMessageDialog::DefaultButton() const
{
    // With OK in the mask, OK is the default button; otherwise Cancel is. Together with
    // CancelButton, this means a mask with only OK makes OK both the default and the cancel
    // button.
    return (m_DispBtns & BUTTON_TYPE_OK) != 0 ? ui->m_btnOK : ui->m_btnCancel;
}

QAbstractButton* CMMessageDialog::CancelButton() const
{
    return (m_DispBtns & BUTTON_TYPE_CANCEL) != 0 ? ui->m_btnCancel : ui->m_btnOK;
}

void CMMessageDialog::OnBtnclicked(CMMessageDialog::EN_BUTTON_TYPE enbtn)
{
    LogInfo(QStringLiteral("[OP] ID =%1 enbtn = %2").arg(m_ID).arg(static_cast<int>(enbtn)),
            "void CMMessageDialog::OnBtnclicked(CMMessageDialog::EN_BUTTON_TYPE)", LOG_INDENT);
    // The answer is recorded before the signal is emitted.
    m_ClickedBtn = enbtn;

    // An owner that deletes the box from its slot must not make us touch freed memory.
    const QPointer<CMMessageDialog> self(this);
    emit OnButtonClickedEvent(m_ID, enbtn);
    if (self.isNull()) {
        return;
    }
    // The box hides only after every receiver of the signal has run.
    SetDialogVisible(false);
}

void CMMessageDialog::on_m_btnOK_clicked()
{
    OnBtnclicked(EN_BUTTON_OK);
}

void CMMessageDialog::on_m_btnCancel_clicked()
{
    OnBtnclicked(EN_BUTTON_CANCEL);
}
