/*
 * Paints each thumbnail item as the styled delegate does, but on a copy of the option with the
 * focus state cleared, so no focus frame is drawn; sizes are left to the base class.
 */
#include "screens/browser/CMThumListDelegate.h"

CMThumListDelegate::CMThumListDelegate(QObject* parent)
    : QStyledItemDelegate(parent)
{
}

CMThumListDelegate::~CMThumListDelegate() = default;

void CMThumListDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    QStyleOptionViewItem copy(option);
    copy.state &= ~QStyle::State_HasFocus;
    QStyledItemDelegate::paint(painter, copy, index);
}

QSize CMThumListDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    return QStyledItemDelegate::sizeHint(option, index);
}
