/*
 * Banner that shows either an operator message or a progress bar. The widget ID picks which error
 * groups of m_ErrorInfo count. Status changes passed to OnStatusChanged update the stored errors
 * and the button text, and the banner is visible only while that text is not blank. Progress mode
 * swaps the button for the bar and always shows the banner; leaving it takes visibility from the
 * button text again.
 */
#include "ui/CMInfoErrMsgWidget.h"

#include "ui_CMInfoErrMsgWidget.h"

#include "core/CMCommonDef.h"
#include "core/CMLog.h"
#include "core/CMStatusKeyDef.h"
#include "ui/CMScale.h"

CMInfoErrMsgWidget::CMInfoErrMsgWidget(QWidget* parent, int widgetID)
    : CMBaseWidget(parent)
    , ui(new Ui::CMInfoErrMsgWidget)
    , m_WidgetID(widgetID)
    , m_ErrorInfo(nullptr)
{
    ui->setupUi(this);

    setWindowOpacity(1.0);
    setStyleSheet(QStringLiteral("background-color: Transparent;"));
    hide();

    SetWidgetID(widgetID);

    // This replaces the text SetWidgetID just set. A single space is blank after trimming, so
    // leaving progress mode keeps the banner hidden until a status change brings a message.
    ui->btnError->setText(QStringLiteral(" "));

    ui->m_ProgressBar->hide();
    ui->m_ProgressBar->setStyleSheet(QStringLiteral("QProgressBar::chunk {background-color: aqua;width: 20px;}"
                                                    "QProgressBar{background: #FFE6E6E6;}"
                                                    "QProgressBar{border:2px solid #ffbcbcbc;}"));
    // A 0..0 range makes QProgressBar show a busy indicator. With this range IsProgressComplete is
    // already true.
    SetProgressRange(0, 0);

    setWindowFlags(Qt::WindowStaysOnTopHint);
    hide();
}

CMInfoErrMsgWidget::~CMInfoErrMsgWidget()
{
    delete ui;
}

void CMInfoErrMsgWidget::SetWidgetID(int id)
{
    m_WidgetID = id;
    // The groups are cleared first, so switching IDs does not keep the previous screen's groups.
    m_ErrorInfo.ClearDisplayGroups();
    QList<int> groups;
    switch (id) {
    case WIDGET_THUMBNAIL_VEMRA:
        groups = {0, 1, 2, 4};
        break;
    case WIDGET_THUMBNAIL_APL:
        groups = {4, 0};
        break;
    // Any ID not listed gets the main screen's groups.
    case WIDGET_MAIN:
    default:
        groups = {0, 1, 2, 3};
        break;
    }
    for (const int group : groups) {
        m_ErrorInfo.AddDisplayGroup(group);
    }
    ui->btnError->setText(m_ErrorInfo.GetDisplayMessage());
}

void CMInfoErrMsgWidget::OnStatusChanged(const QString& key, const QVariant& value)
{
    // A change that ApplyStatusChange rejects leaves the text and the visibility as they were.
    if (!m_ErrorInfo.ApplyStatusChange(key, value)) {
        return;
    }

    const QString message = m_ErrorInfo.GetDisplayMessage();
    ui->btnError->setText(message);
    // Visibility here follows the message alone, whether or not progress mode is on.
    setVisible(!message.trimmed().isEmpty());
}

void CMInfoErrMsgWidget::SetProgressRange(int minimum, int maximum)
{
    ui->m_ProgressBar->setMinimum(minimum);
    ui->m_ProgressBar->setMaximum(maximum);
    ui->m_ProgressBar->setValue(ui->m_ProgressBar->minimum());
}

void CMInfoErrMsgWidget::SetProgressValue(int value)
{
    ui->m_ProgressBar->setValue(value);
}

void CMInfoErrMsgWidget::SetProgressMode(bool progress)
{
    if (progress) {
        ui->btnError->hide();
        ui->m_ProgressBar->show();
        show();
        return;
    }
    ui->btnError->show();
    ui->m_ProgressBar->hide();
    setVisible(!ui->btnError->text().trimmed().isEmpty());
}

bool CMInfoErrMsgWidget::IsProgressComplete() const
{
    // True as soon as the value reaches the maximum.
    return ui->m_ProgressBar->value() == ui->m_ProgressBar->maximum();
}

bool CMInfoErrMsgWidget::IsConnectErrorOccurred() const
{
    return m_ErrorInfo.IsOccurGroup(1);
}

void CMInfoErrMsgWidget::showEvent(QShowEvent* event)
{
    Q_UNUSED(event);
    // The size is set on every show. Example: a parent of 800x600 at (0,0) with a 500x300 px
    // banner places the banner at (150,150).
    resize(CMScale::DpToPxX(500), CMScale::DpToPxY(300));
    const QWidget* parent = parentWidget();
    if (parent == nullptr) {
        return;
    }
    move(parent->x() + (parent->width() - width()) / 2, parent->y() + (parent->height() - height()) / 2);
}

void CMInfoErrMsgWidget::on_btnError_clicked()
{
}
