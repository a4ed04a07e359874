#pragma once

#include "ui/Presenters.h"

#include <QComboBox>
#include <QSignalBlocker>

#include <vector>

class QBoxLayout;
class QLayout;

namespace qv::ui {

// Fills a picker from choices, rebuilding its items only when the labels changed; −1 shows no choice.
template <class V> void setChoices(QComboBox* box, const std::vector<Choice<V>>& choices, int index) {
    QSignalBlocker block(box);
    bool same = box->count() == static_cast<int>(choices.size());
    for (int i = 0; same && i < box->count(); ++i) same = box->itemText(i) == choices[i].label;
    if (!same) {
        box->clear();
        for (const auto& c : choices) box->addItem(c.label);
    }
    if (box->currentIndex() != index) box->setCurrentIndex(index);
}

// Deletes every item of a layout, widgets included.
void clearLayout(QLayout* layout);

} // namespace qv::ui
