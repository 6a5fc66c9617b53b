/*
 * Draws one selectable device row and reports presses on it. The constructor builds the form,
 * applies the fixed sizes and colours, then shows the unselected look with an empty name. SetData
 * later fills in the row's index, address and name. A press only emits clickedEvent with the
 * stored index; the row never changes its own look. The owner calls SetSelected, which records the
 * flag and repaints the name colour and icon through UpdateSelectState.
 */
#include "screens/bluetooth/CMBluetoothItemWidget.h"

#include "ui_CMBluetoothItemWidget.h"

#include "core/CMCommonDef.h"
#include "core/CMResourceDef.h"
#include "ui/CMScale.h"

#include <QMouseEvent>

namespace
{
const QColor ROW_BACKGROUND(30, 30, 30);
const QColor NAME_TEXT(244, 244, 244);
const QColor NAME_TEXT_SELECTED(208, 224, 110);
// Icon edge in dp, used for both the label's fixed size and the scaled picture, so the picture
// always fills the label exactly.
const int ICON_DP = 48;
} // namespace

CMBluetoothItemWidget::CMBluetoothItemWidget(QWidget* parent)
    : CMBaseWidget(parent)
    , ui(new Ui::CMBluetoothItemWidget)
    , m_bSelected(false)
    , m_iIndex(0)
{
    ui->setupUi(this);
    updateLayout();
    // Calling UpdateSelectState rather than SetSelected paints the unselected look while leaving
    // m_bSelected at the false set in the initialiser list.
    UpdateSelectState(false);
    SetData(0, QString(), QString());
}

CMBluetoothItemWidget::~CMBluetoothItemWidget()
{
    delete ui;
}

void CMBluetoothItemWidget::SetData(int index, const QString& address, const QString& name)
{
    m_iIndex = index;
    m_strAddress = address;
    m_strName = name;
    ui->lblName->setText(name);
}

void CMBluetoothItemWidget::SetSelected(bool selected)
{
    m_bSelected = selected;
    UpdateSelectState(selected);
}

void CMBluetoothItemWidget::UpdateSelectState(bool selected)
{
    const QColor colour = selected ? NAME_TEXT_SELECTED : NAME_TEXT;
    // No picture for an unselected row: the empty path gives a see-through one.
    const QString picture = selected ? IMG_BLUETOOTH_BLUETOOTH : QString();
    // The colour goes into both the Text and WindowText roles, the same pair updateLayout fills
    // for the unselected state, so switching back restores both.
    SetBackgroundColor(ui->lblName, QPalette::Text, colour);
    SetBackgroundColor(ui->lblName, QPalette::WindowText, colour);
    CMScale::SetScaledPixmap(ui->lblIcon, picture, ICON_DP, ICON_DP, Qt::IgnoreAspectRatio);
}

bool CMBluetoothItemWidget::IsSelected() const
{
    return m_bSelected;
}

void CMBluetoothItemWidget::updateLayout()
{
    CMScale::SetFixedHeightDp(this, 60);

    CMScale::ChangeSpacerSizeDp(ui->hsIconLeft, 24);
    CMScale::ChangeSpacerSizeDp(ui->hsIconRight, 16);
    CMScale::ChangeSpacerHeightDp(ui->hsIconLeft, 17);
    CMScale::ChangeSpacerHeightDp(ui->hsIconRight, 18);

    CMScale::SetFontSize(ui->lblName, 20, false);

    CMScale::SetFixedSizeDp(ui->lblIcon, ICON_DP, ICON_DP);
    ui->lblIcon->setStyleSheet(STYLE_BACKGROUND_TRANSPARENT);
    ui->lblIcon->setText(QString());

    ui->lblName->setStyleSheet(STYLE_BACKGROUND_TRANSPARENT);

    ui->line->setLineWidth(0);
    ui->line->setStyleSheet(STYLE_BACKGROUND_GREY);

    SetBackgroundColor(this, QPalette::Window, ROW_BACKGROUND);
    SetBackgroundColor(ui->lblName, QPalette::Text, NAME_TEXT);
    SetBackgroundColor(ui->lblName, QPalette::WindowText, NAME_TEXT);
    setAutoFillBackground(true);
}

void CMBluetoothItemWidget::retranslateUi()
{
}

void CMBluetoothItemWidget::mousePressEvent(QMouseEvent* event)
{
    Q_UNUSED(event);
    // The second argument is always true. The owner's handler clears every row and then selects
    // the one with this index, so pressing an already selected row keeps it selected.
    emit clickedEvent(m_iIndex, true);
}
