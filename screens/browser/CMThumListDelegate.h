#pragma once

#include <QStyledItemDelegate>

// Draws thumbnail items like the styled delegate, without a focus frame.
class CMThumListDelegate : public QStyledItemDelegate
{
    Q_OBJECT
public:
    explicit CMThumListDelegate(QObject* parent = nullptr);
    ~CMThumListDelegate() override;

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};
