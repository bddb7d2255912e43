/*
 * Wraps a QButtonGroup in a titled QGroupBox and gives each radio button its item index as id, so
 * checkedId() serves directly as the index and -1 as no selection.
 */
#include "maintenance/ui/radio_group.h"

#include <QButtonGroup>
#include <QRadioButton>
#include <QVBoxLayout>

namespace th {

RadioGroup::RadioGroup(const QString& title, const QStringList& items, QWidget* parent)
    : QGroupBox(title, parent),
      group_(new QButtonGroup(this)),
      layout_(new QVBoxLayout(this))
{
    connect(group_, &QButtonGroup::idClicked, this, &RadioGroup::itemClicked);
    setItems(items);
}

// Deletes the old buttons before adding new ones, so ids always run from 0 to items.size()-1 and
// match the positions.
void RadioGroup::setItems(const QStringList& items)
{
    for (QAbstractButton* b : group_->buttons()) {
        group_->removeButton(b);
        delete b;
    }
    for (int i = 0; i < items.size(); ++i) {
        auto* b = new QRadioButton(items[i], this);
        b->setObjectName(objectName() + QStringLiteral("_%1").arg(i));
        group_->addButton(b, i);
        layout_->addWidget(b);
    }
}

QStringList RadioGroup::items() const
{
    QStringList texts;
    for (QAbstractButton* b : group_->buttons())
        texts << b->text();
    return texts;
}

int RadioGroup::itemIndex() const
{
    return group_->checkedId();
}

// Any index without a button, such as -1 or 5 in a three-item group, clears the selection instead
// of being ignored.
void RadioGroup::setItemIndex(int index)
{
    if (QAbstractButton* b = group_->button(index)) {
        b->setChecked(true);
        return;
    }
    // An exclusive group never lets the last checked button go by itself.
    if (QAbstractButton* checked = group_->checkedButton()) {
        group_->setExclusive(false);
        checked->setChecked(false);
        group_->setExclusive(true);
    }
}

// Null when index has no button.
QRadioButton* RadioGroup::button(int index) const
{
    return qobject_cast<QRadioButton*>(group_->button(index));
}

} // namespace th
