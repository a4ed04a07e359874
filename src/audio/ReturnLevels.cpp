/*
 * Replaces the whole meter map, and always emits valuesChanged, even when nothing changed.
 */
#include "audio/ReturnLevels.h"

namespace qv {

void ReturnLevels::setValues(const ReadingsByText& values) {
    values_ = values;
    emit valuesChanged();
}

} // namespace qv
