// The radio group.
#include "app/widgets/RadioGroup.h"

#include <QButtonGroup>
#include <QRadioButton>
#include <QVBoxLayout>

namespace pandrel::app {

// The button group is created as a child of this box, so it is destroyed with it.
TRadioGroup::TRadioGroup(const QString& caption, const QStringList& items, QWidget* parent)
    : QGroupBox(caption, parent), FGroup(new QButtonGroup(this)) {
    auto* layout = new QVBoxLayout(this);
    for (int i = 0; i < items.size(); ++i) {
        auto* b = new QRadioButton(items[i], this);
        // Each button's id is its item index, and ItemIndex, SetItemIndex and Button all go by it;
        // items {"A", "B"} get ids 0 and 1.
        FGroup->addButton(b, i);
        layout->addWidget(b);
    }
    layout->addStretch();
    // Click follows idClicked, a click on a button, so checking a button through SetItemIndex
    // raises no Click.
    connect(FGroup, &QButtonGroup::idClicked, this, [this] { emit Click(); });
}

int TRadioGroup::ItemIndex() const { return FGroup->checkedId(); }

void TRadioGroup::SetItemIndex(int index) {
    // An index with no button, such as -1 or Count(), changes nothing, so this call cannot clear
    // the choice.
    if (QAbstractButton* b = FGroup->button(index)) b->setChecked(true);
}

int TRadioGroup::Count() const { return static_cast<int>(FGroup->buttons().size()); }

QRadioButton* TRadioGroup::Button(int index) const { return qobject_cast<QRadioButton*>(FGroup->button(index)); }

}  // namespace pandrel::app
