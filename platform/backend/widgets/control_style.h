#pragma once

#include <QColor>
#include <QFont>
#include <QPalette>

// Font and colour properties that the content controls have in common.
namespace platform::control_style {

QFont withFamily(QFont font, const QString &name);
// Raises RuntimeError on sizes that are not positive and finite.
QFont withPointSize(QFont font, float points);
// A colour value is 0x00BBGGRR; raises RuntimeError on other values.
QColor fromColorValue(qint32 value);
// `colours` with a selection drawn in grey, in the text's own colour, while
// the control does not have the focus: the highlight colour then marks
// only the control that has it.
QPalette withInactiveSelection(QPalette colours);

} // namespace platform::control_style
