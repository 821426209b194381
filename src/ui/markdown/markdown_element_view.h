#pragma once
// MarkdownElementView: one parsed Markdown block. It draws headings, paragraphs, lists, quotes,
// rules and links itself and hands code blocks, Mermaid diagrams, images, tables, task items and
// display formulas to their own views, passing its colour mode on. The embedder stacks one view
// per element. Texts are shown as written (never looked up or read as markup). Main thread only.
#include "markdown/markdown_element.h"
#include "ui/common/text_style.h"

#include <QWidget>
#include <functional>

namespace orvelle::ui::markdown {

// Level 1…5: large title, title, title 2, title 3, headline; every other level: subheadline.
TextStyle headingTextStyle(int level);
// True for a language that names a Mermaid diagram ("mermaid" in any case, nothing else).
bool isMermaidLanguage(const std::optional<QString> &language);

// Replacements of the formula and diagram views (LatexBlockView, MermaidBlockView by default),
// for embedders and tests that must not start the web engine.
struct MarkdownWebBlockFactories {
    std::function<QWidget *(const QString &latexCode, bool isTransparentBackground, QWidget *parent)> latexBlock;
    std::function<QWidget *(const QString &source, bool isTransparentBackground, QWidget *parent)> mermaidBlock;
};
void setMarkdownWebBlockFactories(MarkdownWebBlockFactories factories);

class MarkdownElementView : public QWidget
{
    Q_OBJECT
public:
    MarkdownElementView(const orvelle::markdown::MarkdownElement &element, bool isTransparentBackground,
                        QWidget *parent = nullptr);

    const orvelle::markdown::MarkdownElement &element() const { return m_element; }
    // The view chosen for the element.
    QWidget *content() const { return m_content; }
    // Whether image views of this element may fetch remote addresses (default true).
    void setRemoteImagesAllowed(bool allowed);

private:
    QWidget *build();
    QWidget *heading();
    QWidget *codeBlock();
    QWidget *list();
    QWidget *taskList();
    QWidget *quote();
    QWidget *rule();
    QWidget *linkButton();
    QWidget *paragraph();

    orvelle::markdown::MarkdownElement m_element;
    bool m_transparent;
    QWidget *m_content = nullptr;
};

} // namespace orvelle::ui::markdown
