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

// Shows the dialog's words that Qt leaves in English in Chinese, from the
// program's translations: the styles of a face, in their list and their
// field ("Regular" as 常规, "Condensed Bold Oblique" as 窄体 粗倾斜), and the
// sample. The styles stay what they are to the dialog, which finds a face's
// style by its name.
void showChineseWords(QFontDialog &dialog);

} // namespace platform::font_dialog_setup
