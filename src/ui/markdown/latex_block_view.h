#pragma once
// LatexBlockView: one display formula typeset by KaTeX in a web page (the KaTeX files inlined from
// the resources, fonts found through the base URL qrc:/WebLibs/katex/), with a loading panel while
// the page works and an error panel with the source when typesetting fails. The page is built
// when the block first comes into view and again only when the formula changed since: a reload
// on every height report would loop. The height is the reported one, at least 120.
// Main thread only.
#include "ui/markdown/markdown_web_view.h"

#include <QPointer>
#include <QWidget>
#include <optional>

class QGridLayout;

namespace orvelle::ui::markdown {

class LatexBlockView : public QWidget
{
    Q_OBJECT
public:
    LatexBlockView(const QString &latexCode, bool isTransparentBackground, QWidget *parent = nullptr);

    bool isLoading() const { return m_isLoading; }
    const std::optional<QString> &renderError() const { return m_renderError; }
    int webViewHeight() const { return m_webViewHeight; }
    MarkdownWebView *webView() const { return m_web; }

    // The result handler: applies on the main thread's next turn.
    void handleLatexRenderComplete(bool success, std::optional<QString> message, std::optional<double> height);

Q_SIGNALS:
    void renderFinished(bool success);

protected:
    void showEvent(QShowEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void paintPage();
    void appear();
    void rebuild();

    QString m_latexCode;
    bool m_transparent;
    bool m_isLoading = true;
    std::optional<QString> m_renderError;
    int m_webViewHeight = 300;
    QString m_lastRenderedCode;
    bool m_isSuccessfullyRendered = false;
    QGridLayout *m_stack = nullptr;
    QPointer<MarkdownWebView> m_web;
    QPointer<QWidget> m_loading;
    QPointer<QWidget> m_error;
};

} // namespace orvelle::ui::markdown
