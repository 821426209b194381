#pragma once
// RichTextWebView: a run of inline Markdown holding at least one inline formula, typeset by KaTeX
// on the shared formula sheet (FormulaSheet: one page for all such runs, not a web view each) at
// the view's width, and shown as the picture the sheet drew. The view grows to the measured
// height (at least 30); a new width asks again. Links open through the link policy; the context
// menu copies the whole text. Failures keep the height. Main thread only.
#include "markdown/inline_format_parser.h"
#include "ui/markdown/formula_sheet.h"

#include <QImage>
#include <QWidget>

namespace orvelle::ui::markdown {

class RichTextWebView : public QWidget
{
    Q_OBJECT
public:
    RichTextWebView(const QString &text, const QList<orvelle::markdown::InlineFormatSegment> &segments,
                    bool isTransparentBackground, QWidget *parent = nullptr);
    ~RichTextWebView() override;

    int webViewHeight() const { return m_height; }
    // The height handler: the larger of 30 and the reported height, on the next turn.
    void onHeightChange(double height);

    // The last typesetting: the picture, the typeset formulas and the link areas.
    const QImage &picture() const { return m_picture; }
    int formulaCount() const { return m_formulas; }
    const QList<FormulaSheetLink> &links() const { return m_links; }
    // True while a typesetting is asked for and not answered.
    bool isTypesetting() const { return m_ticket != 0; }

Q_SIGNALS:
    void heightChanged(int height);

protected:
    void showEvent(QShowEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void changeEvent(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    void request();
    const FormulaSheetLink *linkAt(const QPointF &pos) const;

    QString m_text;
    QString m_content;
    bool m_transparent;
    int m_height = 30;
    int m_requestedWidth = -1;
    FormulaSheet::Ticket m_ticket = 0;
    QImage m_picture;
    int m_formulas = 0;
    QList<FormulaSheetLink> m_links;
};

} // namespace orvelle::ui::markdown
