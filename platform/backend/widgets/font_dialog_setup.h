#pragma once

class QFontDialog;

namespace platform::font_dialog_setup {

// Gives Qt's font dialog a size entry of the program's own in place of
// Qt's, which takes whole sizes only and drops any other key without a
// sign ("10.5" became 105). Ours takes sizes from 1 to the dialog's largest
// with one decimal, 10.5 (五号, the most used size of Chinese documents)
// among them; it refuses any other key with a beep and a note below it,
// and the sample and the chosen font have the size typed. It starts at
// `initialSize` when that is a size it takes. Leaves the dialog as it is
// when its parts are not where Qt 6 puts them.
void takeFractionalSizes(QFontDialog &dialog, float initialSize);

} // namespace platform::font_dialog_setup
