#pragma once
// CheckboxItemView: one task-list item, a box the user may tick and the item's text with its
// inline formatting. Ticking is local to the view: nothing else changes. The state is seeded once
// from the content ("[x]"/"[X]" ticks; the "[x] ", "[X] " or "[ ] " prefix is cut from the text).
// Main thread only.
#include <QWidget>

class QToolButton;

namespace orvelle::ui::markdown {

class RichTextView;

class CheckboxItemView : public QWidget
{
    Q_OBJECT
public:
    CheckboxItemView(const QString &content, bool isTransparentBackground, QWidget *parent = nullptr);

    bool isChecked() const { return m_checked; }
    const QString &checkboxText() const { return m_text; }
    QToolButton *box() const { return m_box; }
    void toggle();

    static bool seedsChecked(const QString &content);
    static QString seedText(const QString &content);

private:
    void refreshBox();

    bool m_transparent;
    bool m_checked;
    QString m_text;
    QToolButton *m_box = nullptr;
    RichTextView *m_textView = nullptr;
};

} // namespace orvelle::ui::markdown
