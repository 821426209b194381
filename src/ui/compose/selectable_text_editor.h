#pragma once
// The message body editor: a QTextEdit whose text is plain text with two traits, bold and italic.
// It reports its text, its selection (UTF-16 range) and, once formatting was applied, its HTML
// (our own walk over the runs, never toHtml()); it grows with its text between a minimum and a
// maximum height and shows a scroller only above the maximum.
//
// Why a native text widget and not an editable web view: native input methods and undo, typing
// in offscreen tests, cheap at 1 MB, no renderer per window, and no live DOM fed by pasted mail.
//
// Deferred work (a formatting request, the height, publication) is coalesced into one turn of the
// event loop. A programmatic setBodyText() is not reported as an edit and keeps caret and focus.
// Pasting keeps only text, bold and italic: no images, links, colours or resource loads. Dropped
// local files go to onFilesDropped.
#include "ui/compose/compose_text_formatting.h"

#include <QStringList>
#include <QTextEdit>
#include <functional>
#include <optional>

namespace orvelle::ui {

class SelectableTextEditor : public QTextEdit
{
    Q_OBJECT
public:
    struct Range {
        qsizetype location = 0;
        qsizetype length = 0;
    };

    static constexpr qreal lineSpacing = 4;
    static constexpr int horizontalInset = 14;
    static constexpr int verticalInset = 12;

    explicit SelectableTextEditor(int minimumHeight = 124, int maximumHeight = 320, QWidget *parent = nullptr);

    std::function<void(const QString &text)> onTextChange;
    std::function<void(const QString &selected, std::optional<Range> range)> onSelectionChange;
    std::function<void(std::optional<QString> html)> onFormattedHTMLChange;
    std::function<void(qreal height)> onHeightChange;
    std::function<void(const QStringList &paths)> onFilesDropped;

    QString bodyText() const { return toPlainText(); }
    // Replaces the text without reporting an edit; caret and focus stay where they were.
    void setBodyText(const QString &text);
    // Moves the caret to a UTF-16 position of the text (clamped), selecting nothing.
    void placeCaret(qsizetype position);
    // Carried out on the next turn, once per request id.
    void setFormattingRequest(const ComposeTextFormattingRequest &request);
    // The HTML of the current runs on demand; none when nothing is bold or italic.
    std::optional<QString> currentHTML() const;
    bool hasAppliedRichFormatting() const { return m_hasAppliedRichFormatting; }
    qreal calculatedHeight() const { return m_calculatedHeight; }
    // Queues the deferred work (coalesced).
    void refreshEditorLater();
    // What a paste or a drop inserts.
    void insertMimeData(const QMimeData *source) { insertFromMimeData(source); }

protected:
    bool canInsertFromMimeData(const QMimeData *source) const override;
    void insertFromMimeData(const QMimeData *source) override;

private:
    void handleTextChanged();
    void reportSelection();
    void publishFormattedHTML();
    void applyPendingFormattingRequest();
    void recalculateHeight();
    void applyLineSpacing();

    int m_minimumHeight;
    int m_maximumHeight;
    qreal m_calculatedHeight;
    std::optional<ComposeTextFormattingRequest> m_request;
    std::optional<QUuid> m_handledRequestId;
    bool m_hasAppliedRichFormatting = false;
    bool m_refreshQueued = false;
    bool m_publishPending = false;
};

} // namespace orvelle::ui
