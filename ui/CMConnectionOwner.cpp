/*
 * Finds the connection owner by walking from a widget up its parent chain and testing each widget
 * with dynamic_cast, starting with the widget itself.
 */
#include "ui/CMConnectionOwner.h"

#include <QWidget>

CMConnectionOwner* CMConnectionOwner::OwnerOf(const QWidget* widget)
{
    for (const QWidget* w = widget; w != nullptr; w = w->parentWidget()) {
        // const_cast is needed only because the owner is returned non-const.
        if (auto* owner = dynamic_cast<CMConnectionOwner*>(const_cast<QWidget*>(w))) {
            return owner;
        }
    }
    return nullptr;
}

CMTcpConnectionApl* CMConnectionOwner::ConnectionOf(const QWidget* widget)
{
    CMConnectionOwner* owner = OwnerOf(widget);
    return owner != nullptr ? owner->GetTcpConnection() : nullptr;
}
