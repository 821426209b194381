#pragma once
// MermaidBlockView: one Mermaid diagram drawn by the resources' Mermaid script in a web page
// (securityLevel "strict", the source fully escaped), under a header with the title and a button
// that copies the source in every state. A loading panel shows while the page works; an error
// panel with the source replaces the page when drawing fails. The height is the reported one, at
// least 120. A success is reported (renderFinished, isLoading false) once the view shows the
// diagram, not when the page says it is done. Main thread only.
#include "ui/markdown/markdown_web_view.h"

#include <QElapsedTimer>
#include <QImage>
#include <QPointer>
#include <QWidget>
#include <optional>

class QGridLayout;
class QToolButton;

namespace orvelle::ui::markdown {

class MermaidBlockView : public QWidget
{
    Q_OBJECT
public:
    MermaidBlockView(const QString &source, bool isTransparentBackground, QWidget *parent = nullptr);

    const QString &source() const { return m_source; }
    bool isLoading() const { return m_isLoading; }
    const std::optional<QString> &renderError() const { return m_renderError; }
    int contentHeight() const { return m_contentHeight; }
    MarkdownWebView *webView() const { return m_web; }
    QToolButton *copyButton() const { return m_copy; }

    void handleMermaidRenderComplete(bool success, std::optional<QString> message, std::optional<double> height);

Q_SIGNALS:
    void renderFinished(bool success);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void rebuild();
    void revealWhenDrawn(quint64 reveal);

    QString m_source;
    bool m_transparent;
    bool m_isLoading = true;
    std::optional<QString> m_renderError;
    int m_contentHeight = 220;
    QWidget *m_content = nullptr;
    QGridLayout *m_stack = nullptr;
    QToolButton *m_copy = nullptr;
    QPointer<MarkdownWebView> m_web;
    QPointer<QWidget> m_loading;
    QPointer<QWidget> m_error;
    // The success report being confirmed on screen (a later report or failure ends it).
    quint64 m_reveal = 0;
    QElapsedTimer m_revealClock;
    QImage m_lastPicture;
};

} // namespace orvelle::ui::markdown
