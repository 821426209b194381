#pragma once
// EmailBodyWebView: the body of one message. A non-empty HTML body becomes the themed document of
// EmailBodyDocument, served from memory by the foundations' WebViewHost into a NonScrollingWebView
// and sized to its content; otherwise the text body is shown as plain, selectable text (a
// read-only QTextEdit, never HTML). Remote content is blocked by the host's request filter unless
// images are shown; cid: parts come only from this message's inline parts. The page reloads only
// when its content key changes: the first document is loaded, later ones replace it in the page
// that is up (no navigation) and are measured in the same round trip; a sequence number per
// update drops late compaction results and heights. The widget takes the page's whole height, but the web view inside it covers only the
// part on screen and a margin around it, with the page scrolled to match: a long newsletter is
// tens of thousands of pixels tall, more than a GPU surface can hold, and drawing all of it would
// cost each open. Main thread only.
#include "model/email_attachment.h"
#include "model/email_reading_theme.h"
#include "ui/common/content_id_scheme.h"

#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <chrono>
#include <functional>
#include <optional>

class QElapsedTimer;
class QStackedLayout;
class QTextEdit;

namespace orvelle {
class UserPreferences;
namespace timing {
class Debouncer;
class Timer;
}
} // namespace orvelle

namespace orvelle::ui {

class WebViewHost;

// The inline parts of the shown message by Content-ID (without "cid:" and angle brackets).
using InlinePartSource = ContentIdResolver;
// Parts of the message's attachments that carry a Content-ID and a downloaded file.
InlinePartSource inlinePartSource(const QList<EmailAttachment> &attachments);

class EmailBodyWebView : public QWidget
{
    Q_OBJECT
    Q_PROPERTY(bool showsWebPage READ showsWebPage)
    Q_PROPERTY(bool showsPreview READ showsPreview)
public:
    static constexpr int minimumHeight = 100;
    // Bodies up to this many characters are made into their document on the main thread.
    static constexpr qsizetype inlineDocumentLimit = 128 * 1024;
    // A text body up to this many characters is laid out by the text view; a longer one would
    // hold the main thread for seconds there, so it becomes a page made off the main thread (the
    // text escaped, as written), with its beginning shown as text until the page is ready.
    static constexpr qsizetype inlineTextLimit = 32 * 1024;
    // How much of such a text shows until its page is ready: a few screens, laid out at once.
    static constexpr qsizetype textHeadLength = 8 * 1024;
    // A long document goes into the page that is up in pieces: its first screens first, drawn
    // while the rest follows a megabyte at a time, each piece handed over in a few milliseconds.
    static constexpr qsizetype firstPieceLength = 128 * 1024;
    static constexpr qsizetype pieceLength = 1024 * 1024;
    // A longer document is loaded as a new one: the page that is up was seen never to finish a
    // write of 12 MB, and a navigation is cheap beside a document that size.
    static constexpr qsizetype inPlaceLimit = 4 * 1024 * 1024;
    // An in-place write that has not settled by then is given up for a load of the document.
    static constexpr std::chrono::milliseconds inPlaceSettleLimit{8000};

    explicit EmailBodyWebView(UserPreferences &preferences, QWidget *parent = nullptr);
    ~EmailBodyWebView() override;

    void setContent(const QString &htmlBody, const std::optional<QString> &textBody, bool showImages);
    // The preview line while no body is there: as text, smaller and quieter than a body.
    void setPreviewContent(const QString &preview);
    bool showsPreview() const { return m_preview; }
    void setInlinePartSource(InlinePartSource source);
    // How a confirmed link is opened (the desktop's handler by default).
    void setUrlOpener(std::function<void(const QUrl &)> opener);
    // Draws in this reading theme whatever the user chose (previews of content made for a light
    // page, such as signature designs with their own dark text). Before setContent.
    void setFixedReadingThemeMode(EmailReadingThemeMode mode) { m_fixedMode = mode; }

    bool showsWebPage() const { return m_showsWeb; }
    bool showsText() const { return m_showsText; }
    // The body is a long text shown as a page (or about to be).
    bool showsTextAsPage() const { return m_textAsPage; }
    double webViewHeight() const { return m_webViewHeight; }
    QString lastContentKey() const;
    quint64 sequence() const { return m_sequence; }
    WebViewHost *host() const { return m_host; }
    QTextEdit *textView() const { return m_text; }
    // The font a plain body is shown in (a preview has its own size).
    QFont textFont(bool preview) const;
    qint64 renderProcessPid() const;
    // The measured height of load `sequence`; dropped when a newer update started.
    void applyReportedHeight(quint64 sequence, double height);

    QSize sizeHint() const override;
    // The part of the page the web view covers, in this widget's coordinates.
    QRect pageWindow() const;
    // Drawn beyond the visible part, above and below, so scrolling shows no gap.
    static constexpr int pageWindowMargin = 600;

Q_SIGNALS:
    void heightChanged(double height);
    // A page finished and was measured (or failed), or the plain text was laid out; for tests and
    // screenshots.
    void renderFinished(bool ok);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void moveEvent(QMoveEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    // The part of this widget its ancestors leave visible.
    QRect visiblePart() const;
    // Moves the page window over the visible part (scrolling the page), when it does not cover it.
    void placePageWindow();
    void followPageScroll(const QPointF &position);
    void watchAncestors();
    void refresh();
    void startLoad(quint64 sequence);
    // `replacement`: the document's replacement script, when it was made ahead.
    void showDocument(quint64 sequence, const QString &document, bool showImages, const QElapsedTimer &started,
                      qsizetype length, const QStringList &replacement = {}, QByteArray utf8 = {});
    void handleReplaced(quint64 sequence, const QString &document, const QVariant &result);
    void measure(quint64 sequence);
    void handleRenderResult(quint64 sequence, const QVariant &result);
    void reportFailure(const QString &message);
    void showText(const QString &body);
    // Wraps the text at the view's width (laid out again only when that changed).
    void setTextWidth();
    // Wraps the text at the view's width and takes its whole height.
    void fitTextHeight();
    void showWebArea();

    UserPreferences &m_preferences;
    std::optional<EmailReadingThemeMode> m_fixedMode;
    EmailReadingThemeMode readingMode() const;
    QStackedLayout *m_stack = nullptr;
    QTextEdit *m_text = nullptr;
    bool m_preview = false;
    // The page's whole height; the host inside it is the page window.
    QWidget *m_webArea = nullptr;
    WebViewHost *m_host = nullptr;
    QList<QPointer<QWidget>> m_ancestors;
    // The page scroll last asked for (-1: none pending).
    int m_requestedScroll = -1;
    timing::Debouncer *m_remeasure = nullptr;
    timing::Debouncer *m_collect = nullptr;
    timing::Timer *m_replaceWatchdog = nullptr;
    QString m_replacingDocument;
    QString m_html;
    std::optional<QString> m_textBody;
    bool m_showImages = false;
    bool m_showsWeb = false;
    bool m_showsText = false;
    bool m_textAsPage = false;
    double m_webViewHeight = minimumHeight;
    // What the page was last made of. The body is kept (shared, not copied) and compared instead of
    // hashed: hashing a 12 MB body held the main thread for tens of milliseconds at every refresh.
    QString m_lastContent;
    QString m_lastSettingsKey;
    // The text the text view shows and the look it was shown in.
    QString m_shownText;
    QString m_shownTextLook;
    quint64 m_sequence = 0;
    // The load whose document the page was given last, and the one whose document has loaded.
    quint64 m_documentSequence = 0;
    quint64 m_loadedSequence = 0;
    // The load whose document went in by navigation rather than in place.
    quint64 m_navigatedSequence = 0;
    qint64 m_loadStartNs = -1;
    double m_lastInjectMs = 0;
    qsizetype m_lastHtmlLength = 0;
    bool m_lastShowImages = false;
};

} // namespace orvelle::ui
