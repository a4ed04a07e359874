/*
 * Empties a layout recursively, deleting every item, its widget, and nested layouts.
 */
#include "ui/Widgets.h"

#include <QLayout>
#include <QWidget>

namespace qv::ui {

void clearLayout(QLayout* layout) {
    while (QLayoutItem* item = layout->takeAt(0)) {
        if (QWidget* w = item->widget()) delete w;
        if (QLayout* l = item->layout()) clearLayout(l);
        delete item;
    }
}

} // namespace qv::ui
