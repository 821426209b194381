#include "ui/reader/email_body_web_view.h"

#include "platform/log.h"
#include "platform/text.h"
#include "platform/timing.h"
#include "platform/user_defaults.h"
#include "preferences/user_preferences.h"
#include "ui/app/non_scrolling_web_view.h"
#include "ui/common/mail_web_page.h"
#include "ui/common/ui_text.h"
#include "ui/common/web_view_host.h"
#include "ui/reader/email_body_document.h"
#include "ui/reader/remote_content_policy.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFutureWatcher>
#include <QJsonArray>
#include <QJsonDocument>
#include <QPointer>
#include <QResizeEvent>
#include <QScreen>
#include <QStackedLayout>
#include <QTextBlock>
#include <QTextBlockFormat>
#include <QTextBoundaryFinder>
#include <QTextCursor>
#include <QTextEdit>
#include <QWebEngineScript>
#include <QWebEngineSettings>
#include <QWebEngineView>
#include <QtConcurrent>

namespace orvelle::ui {

namespace {

// Past this many characters with no place to break a line (a hostile endless line), wrapping at
// word boundaries costs time quadratic in the run: each line searches the rest of it for one. Such
// a text is wrapped anywhere instead, which is linear and lays the run itself out the same way.
constexpr qsizetype unbreakableRunLimit = 2000;

bool hasUnbreakableRun(const QString &text)
{
    // Runs between spaces first (cheap); only a long one is asked where a line may break (a CJK
    // paragraph has no spaces but breaks nearly everywhere).
    qsizetype start = 0;
    for (qsizetype i = 0; i <= text.size(); ++i) {
        if (i < text.size() && !text.at(i).isSpace())
            continue;
        if (i - start > unbreakableRunLimit) {
            const QStringView run = QStringView(text).mid(start, i - start);
            QTextBoundaryFinder finder(QTextBoundaryFinder::Line, run.data(), run.size());
            qsizetype last = 0;
            for (qsizetype at = finder.toNextBoundary(); at != -1; at = finder.toNextBoundary()) {
                if (at - last > unbreakableRunLimit)
                    return true;
                last = at;
            }
        }
        start = i + 1;
    }
    return false;
}
constexpr const char *component = "EmailBodyWebView";
constexpr int textPadding = 20;

// Runs in the application's own script world: the mail's scripts stay off. It marks failed
// images (not the remote ones held back, which have no source to fail), then answers the content
// size. The root element's client height is left out (it is the view's own height), and so is its
// scroll height, which never falls below the view either: a shorter body can then shrink the view.
// %1, %2: the failed and the held-back image's texts in the interface language, as script strings.
const QString renderCompleteScriptTemplate = QStringLiteral(R"JS(
(function () {
  var missing = %1, blocked = %2;
  var shown = missing.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;');
  var blockedShown = blocked.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;');
  // Wide enough for a longer text than the six characters of the Chinese one.
  var w = Math.max(100, missing.length * 8 + 16);
  var placeholder = 'data:image/svg+xml;base64,' + btoa(unescape(encodeURIComponent(
    '<svg xmlns="http://www.w3.org/2000/svg" width="' + w + '" height="100"><rect width="' + w + '" height="100" ' +
    'fill="#f5f5f7"/><text x="' + w / 2 + '" y="50" font-size="14" fill="#8e8e93" text-anchor="middle" dy=".3em">' +
    shown + '</text></svg>')));
  function handleImageError(img) {
    if (img.classList.contains('image-error')) return;
    // Held back on purpose (no source left, its address kept aside): it keeps the blocked look.
    if (!img.getAttribute('src') && img.hasAttribute('data-original-src')) return;
    img.classList.add('image-error');
    img.src = placeholder;
    img.alt = missing;
  }
  function watch(img) { img.addEventListener('error', function () { handleImageError(img); }); }
  // A remote image held back: the engine would draw its broken-image sign with the alt text over
  // the stylesheet's words, or an empty box. It shows a picture of the frame symbol and the words
  // in the interface language instead, and keeps no source. All reads come before the first
  // write, so the page's styles are worked out once, and each size is drawn once.
  function showBlocked(images) {
    var held = [];
    for (var j = 0; j < images.length; j++) {
      var img = images[j];
      if (!img.getAttribute('src') && img.hasAttribute('data-original-src')) held.push(img);
    }
    if (!held.length) return;
    // The tracking pixels stay hidden by the stylesheet.
    held = held.filter(function (img) { return getComputedStyle(img).display !== 'none'; });
    if (!held.length) return;
    var root = getComputedStyle(document.documentElement);
    var colour = (root.getPropertyValue('--text-secondary') || '').trim() || '#8e8e93';
    var context = document.createElement('canvas').getContext('2d');
    context.font = '11px sans-serif';
    var textWidth = Math.ceil(context.measureText(blocked).width);
    var pictures = {};
    function picture(declaredWidth, declaredHeight) {
      var w = Math.max(declaredWidth, textWidth + 40), h = Math.max(declaredHeight, 28);
      var key = w + 'x' + h;
      if (pictures[key]) return pictures[key];
      var x = Math.round((w - textWidth - 22) / 2), y = Math.round(h / 2);
      var svg = '<svg xmlns="http://www.w3.org/2000/svg" width="' + w + '" height="' + h + '">' +
        '<g fill="none" stroke="' + colour + '" stroke-width="1.2">' +
        '<rect x="' + (x + 0.5) + '" y="' + (y - 6.5) + '" width="15" height="12" rx="2"/>' +
        '<polyline points="' + (x + 2) + ',' + (y + 4) + ' ' + (x + 6) + ',' + y + ' ' + (x + 9) + ',' + (y + 3) +
        ' ' + (x + 11) + ',' + (y + 1) + ' ' + (x + 14) + ',' + (y + 4) + '"/></g>' +
        '<circle cx="' + (x + 11) + '" cy="' + (y - 3) + '" r="1.4" fill="' + colour + '"/>' +
        '<text x="' + (x + 22) + '" y="' + y + '" dy=".35em" font-family="sans-serif" font-size="11" fill="' +
        colour + '">' + blockedShown + '</text></svg>';
      pictures[key] = 'url("data:image/svg+xml;base64,' + btoa(unescape(encodeURIComponent(svg))) + '")';
      return pictures[key];
    }
    held.forEach(function (img) {
      var declaredWidth = parseInt(img.getAttribute('width'), 10) || 0;
      var declaredHeight = parseInt(img.getAttribute('height'), 10) || 0;
      img.style.setProperty('content', picture(declaredWidth, declaredHeight), 'important');
    });
  }
  if (!window.__orvelleWatching) {
    window.__orvelleWatching = true;
    var images = document.getElementsByTagName('img');
    showBlocked(images);
    for (var i = 0; i < images.length; i++) {
      var img = images[i];
      if (img.complete && img.naturalHeight === 0) handleImageError(img); else watch(img);
    }
    if (document.body) {
      new MutationObserver(function (records) {
        records.forEach(function (r) {
          r.addedNodes.forEach(function (n) {
            if (n.tagName === 'IMG') watch(n);
            else if (n.querySelectorAll) n.querySelectorAll('img').forEach(watch);
          });
        });
      }).observe(document.body, { childList: true, subtree: true });
    }
  }
  return %3;
})()
)JS");

// The content size alone, as the script above answers it.
const QString measureScript = QStringLiteral(R"JS((function () {
  var b = document.body, d = document.documentElement;
  var height = Math.max(b ? b.scrollHeight : 0, b ? b.offsetHeight : 0, d ? d.offsetHeight : 0);
  var width = Math.max(b ? b.scrollWidth : 0, b ? b.offsetWidth : 0, d ? d.clientWidth : 0);
  return { status: 'success', height: height, width: width };
})())JS");

QString renderCompleteScript()
{
    const auto literal = [](const QString &value) {
        const QByteArray array = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
        return QString::fromUtf8(array.mid(1, array.size() - 2));
    };
    return renderCompleteScriptTemplate.arg(literal(text(QStringLiteral("无法加载图片"))),
                                            literal(text(QStringLiteral("图片已被隐私保护挡住"))), measureScript);
}

QString ms(double value)
{
    return QString::asprintf("%.1f", value);
}

QString flag(bool b)
{
    return b ? QStringLiteral("true") : QStringLiteral("false");
}
} // namespace

InlinePartSource inlinePartSource(const QList<EmailAttachment> &attachments)
{
    QList<EmailAttachment> parts;
    for (const EmailAttachment &a : attachments)
        if (a.contentId && !a.contentId->isEmpty() && a.localPath)
            parts.append(a);
    if (parts.isEmpty())
        return {};
    return [parts](const QString &contentId) -> std::optional<ContentIdPart> {
        for (const EmailAttachment &a : parts) {
            QString id = *a.contentId;
            if (id.startsWith(u'<') && id.endsWith(u'>'))
                id = id.mid(1, id.size() - 2);
            if (id != contentId)
                continue;
            QFile file(*a.localPath);
            if (!file.open(QIODevice::ReadOnly))
                return std::nullopt;
            return ContentIdPart{a.mimeType.toUtf8(), file.readAll()};
        }
        return std::nullopt;
    };
}

EmailBodyWebView::EmailBodyWebView(UserPreferences &preferences, QWidget *parent)
    : QWidget(parent), m_preferences(preferences)
{
    m_stack = new QStackedLayout(this);
    m_stack->setContentsMargins(0, 0, 0, 0);

    m_text = new QTextEdit(this);
    m_text->setObjectName(QStringLiteral("bodyText"));
    m_text->setReadOnly(true);
    m_text->setAcceptRichText(false);
    m_text->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    m_text->setFrameShape(QFrame::NoFrame);
    m_text->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_text->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_text->viewport()->setAutoFillBackground(false);
    m_text->document()->setDocumentMargin(textPadding);
    m_stack->addWidget(m_text);

    m_webArea = new QWidget(this);
    m_webArea->setObjectName(QStringLiteral("bodyWebArea"));
    m_stack->addWidget(m_webArea);
    m_host = new WebViewHost(m_webArea);
    m_host->setObjectName(QStringLiteral("bodyWeb"));
    // The reader around the body takes the wheel; the page scrolls only to follow it.
    m_host->setViewFactory([](QWidget *parent) -> QWebEngineView * { return new NonScrollingWebView(parent); });
    connect(m_host, &WebViewHost::loadFinished, this, [this](bool ok) {
        const quint64 sequence = m_sequence;
        // Only a document that went in by navigation is measured here (a replaced one is measured
        // as it goes in).
        if (m_navigatedSequence != m_documentSequence)
            return;
        if (!ok) {
            reportFailure(QStringLiteral("WebView failed to load: ") + QStringLiteral("the document did not load"));
            return;
        }
        m_loadedSequence = m_documentSequence;
        // A new document starts at its top; a scroll asked of the one before is gone with it.
        m_requestedScroll = -1;
        placePageWindow();
        measure(sequence);
    });

    m_remeasure = new timing::Debouncer(
        std::chrono::milliseconds(100), [this] { measure(m_sequence); }, this);
    // What the last documents left is collected a second after the last render, while the reader
    // reads; the engine offers the collector only when the application started it so.
    m_replaceWatchdog = new timing::Timer(this);
    m_replaceWatchdog->setSingleShot(true);
    m_replaceWatchdog->setInterval(inPlaceSettleLimit);
    connect(m_replaceWatchdog, &timing::Timer::timeout, this, [this] {
        const quint64 sequence = m_documentSequence;
        if (sequence != m_sequence || m_loadedSequence == sequence || m_navigatedSequence == sequence)
            return;
        log::warning("⚠️", component, QStringLiteral("正文替换未及时完成, 改为加载"));
        m_navigatedSequence = sequence;
        m_host->setDocument(std::exchange(m_replacingDocument, QString()));
    });
    m_collect = new timing::Debouncer(
        std::chrono::milliseconds(1000),
        [this] {
            if (MailWebPage *page = m_host->page())
                page->runJavaScript(QStringLiteral("if (typeof gc === 'function') gc();"),
                                    QWebEngineScript::ApplicationWorld);
        },
        this);
    connect(&m_preferences, &UserPreferences::settingChanged, this, [this](Setting s) {
        if (s == Setting::emailReadingThemeMode || s == Setting::emailReadingFontSize ||
            s == Setting::emailReadingLineSpacing || s == Setting::emailCompactBlankLines)
            refresh();
    });
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

EmailBodyWebView::~EmailBodyWebView()
{
    // The page answers its pending scripts as it goes. It goes here, while this is still whole
    // (as a child it would go after, when only the QWidget is left), and the answers find
    // themselves stale.
    ++m_sequence;
    delete m_host;
    m_host = nullptr;
}

void EmailBodyWebView::setInlinePartSource(InlinePartSource source)
{
    m_host->setContentIdResolver(std::move(source));
}

void EmailBodyWebView::setUrlOpener(std::function<void(const QUrl &)> opener)
{
    m_host->setUrlOpener(std::move(opener));
}

qint64 EmailBodyWebView::renderProcessPid() const
{
    return m_host->page() ? m_host->page()->renderProcessPid() : 0;
}

void EmailBodyWebView::setContent(const QString &htmlBody, const std::optional<QString> &textBody, bool showImages)
{
    m_html = htmlBody;
    m_textBody = textBody;
    m_showImages = showImages;
    m_preview = false;
    refresh();
}

void EmailBodyWebView::setPreviewContent(const QString &preview)
{
    m_html.clear();
    m_textBody = preview;
    m_showImages = false;
    m_preview = true;
    refresh();
}

QSize EmailBodyWebView::sizeHint() const
{
    if (m_showsWeb)
        return {QWidget::sizeHint().width(), int(m_webViewHeight)};
    if (m_showsText)
        return {QWidget::sizeHint().width(), int(m_text->document()->size().height())};
    return {0, 0};
}

QFont EmailBodyWebView::textFont(bool preview) const
{
    // Sizes in pixels, as the page of an HTML body takes them.
    constexpr int previewSize = 16;
    QFont font = m_text->font();
    font.setPixelSize(preview ? previewSize : int(m_preferences.get<Setting::emailReadingFontSize>()));
    return font;
}

void EmailBodyWebView::showText(const QString &body)
{
    const bool compact = m_preferences.get<Setting::emailCompactBlankLines>();
    const QFont font = textFont(m_preview);
    const int fontSize = font.pixelSize();
    const EmailReadingTheme theme = resolvedTheme(readingMode());
    // The same text in the same look is already there: setting it again would lay out and paint
    // the whole body once more (a message's flags change just after it opens) and drop a selection.
    const QString look = QStringLiteral("%1_%2_%3_%4_%5")
                             .arg(int(m_preview))
                             .arg(int(compact))
                             .arg(fontSize)
                             .arg(int(theme))
                             .arg(palette().color(m_preview ? QPalette::PlaceholderText : QPalette::Text).name());
    if (m_stack->currentWidget() == m_text && look == m_shownTextLook && body == m_shownText) {
        fitTextHeight();
        return;
    }
    m_shownText = body;
    m_shownTextLook = look;
    const QString text = compact ? text::removingEmptyLines(body) : body;
    // What the text view lays the whole document out again for (its font, being shown after a
    // resize it missed, a new width) is set while the document is empty. The line height is set
    // there too and carried into every block as the text goes in; merging it into each block
    // afterwards costs far more on a long text.
    m_text->clear();
    m_text->setFont(font);
    m_text->setWordWrapMode(hasUnbreakableRun(text) ? QTextOption::WrapAnywhere
                                                    : QTextOption::WrapAtWordBoundaryOrAnywhere);
    const ReadingThemeColor color = m_preview ? secondaryTextColor(theme) : textColor(theme);
    QPalette palette = m_text->palette();
    if (color.system == SystemColor::none)
        palette.setColor(QPalette::Text,
                         QColor::fromRgbF(color.color.red, color.color.green, color.color.blue, color.color.alpha));
    else
        palette.setColor(QPalette::Text, this->palette().color(m_preview ? QPalette::PlaceholderText : QPalette::Text));
    m_text->setPalette(palette);
    m_stack->setCurrentWidget(m_text);
    setTextWidth();
    QTextCursor cursor(m_text->document());
    QTextBlockFormat format;
    format.setLineHeight(6, QTextBlockFormat::LineDistanceHeight);
    cursor.setBlockFormat(format);
    cursor.insertText(text);
    fitTextHeight();
}

void EmailBodyWebView::setTextWidth()
{
    // The same width set again would lay the whole text out once more (a long line of a few
    // thousand characters takes milliseconds each time); the text view has set it on its resize.
    QTextDocument *document = m_text->document();
    const int width = qMax(1, this->width());
    if (document->textWidth() != width)
        document->setTextWidth(width);
}

void EmailBodyWebView::fitTextHeight()
{
    setTextWidth();
    setFixedHeight(int(std::ceil(m_text->document()->size().height())));
}

void EmailBodyWebView::showWebArea()
{
    if (m_showsWeb)
        return;
    m_showsWeb = true;
    m_showsText = false;
    m_stack->setCurrentWidget(m_webArea);
    setFixedHeight(int(m_webViewHeight));
}

void EmailBodyWebView::refresh()
{
    const bool textAsPage = m_html.isEmpty() && m_textBody && m_textBody->size() > inlineTextLimit;
    if (m_html.isEmpty() && !textAsPage) {
        m_showsWeb = false;
        m_textAsPage = false;
        m_lastContent.clear();
        m_lastSettingsKey.clear();
        ++m_sequence;
        if (m_textBody && !m_textBody->isEmpty()) {
            m_showsText = true;
            showText(*m_textBody);
            Q_EMIT renderFinished(true);
        } else {
            m_showsText = false;
            setFixedHeight(0);
        }
        return;
    }
    const EmailReadingThemeMode mode = readingMode();
    const EmailReadingTheme theme = resolvedTheme(mode);
    const int fontSize = int(m_preferences.get<Setting::emailReadingFontSize>());
    const double lineHeight = m_preferences.readingLineHeight();
    const QString &content = textAsPage ? *m_textBody : m_html;
    const QString settings = EmailBodyDocument::settingsKey(m_showImages, mode, theme, fontSize, lineHeight) +
        (textAsPage ? QStringLiteral("_text") : QString());
    if (settings == m_lastSettingsKey && content == m_lastContent && (m_showsWeb || m_textAsPage))
        return;
    m_textAsPage = textAsPage;
    if (textAsPage && !m_showsWeb) {
        // Until its page is ready, the text's beginning shows as text.
        m_showsText = true;
        qsizetype head = textHeadLength;
        if (m_textBody->at(head - 1).isHighSurrogate())
            --head;
        showText(m_textBody->left(head));
    } else {
        m_showsText = false;
        showWebArea();
    }
    m_lastContent = content;
    m_lastSettingsKey = settings;
    startLoad(++m_sequence);
}

QString EmailBodyWebView::lastContentKey() const
{
    if (m_lastSettingsKey.isEmpty())
        return {};
    return QString::number(qHash(m_lastContent, 0)) + u'_' + m_lastSettingsKey;
}

EmailReadingThemeMode EmailBodyWebView::readingMode() const
{
    if (m_fixedMode)
        return *m_fixedMode;
    return emailReadingThemeModeFromRawValue(m_preferences.get<Setting::emailReadingThemeMode>())
        .value_or(EmailReadingThemeMode::automatic);
}

void EmailBodyWebView::startLoad(quint64 sequence)
{
    QElapsedTimer started;
    started.start();
    const QString html = m_html;
    const bool showImages = m_showImages;
    const bool compact = m_preferences.get<Setting::emailCompactBlankLines>();
    const EmailReadingThemeMode mode = readingMode();
    const EmailReadingTheme theme = resolvedTheme(mode);
    const int fontSize = int(m_preferences.get<Setting::emailReadingFontSize>());
    const double lineHeight = m_preferences.readingLineHeight();
    const QString proxy = RemoteContentPolicy::usableProxyBase(
        m_preferences.defaults().stringForKey(QStringLiteral("imageProxyBaseURL")).value_or(QString()));
    m_host->setRemoteContentAllowed(showImages);

    const std::optional<QString> text = m_textAsPage ? m_textBody : std::nullopt;
    auto work = [html, text, compact, showImages, mode, theme, fontSize, lineHeight, proxy]() {
        if (text) {
            // The text as written: escaped, its line breaks and runs of spaces kept.
            const QString body = compact ? text::removingEmptyLines(*text) : *text;
            return EmailBodyDocument::buildHTMLDocument(
                QStringLiteral("<div style=\"white-space: pre-wrap; overflow-wrap: anywhere\">") +
                    body.toHtmlEscaped() + QStringLiteral("</div>"),
                showImages, mode, theme, fontSize, lineHeight, proxy);
        }
        return EmailBodyDocument::buildHTMLDocument(compact ? EmailBodyDocument::compactHTMLBlankLines(html) : html,
                                                    showImages, mode, theme, fontSize, lineHeight, proxy);
    };
    // A common body is made at once (a millisecond or two); a long newsletter's rewriting takes
    // tens of milliseconds and is made off the main thread.
    if (!text && html.size() <= inlineDocumentLimit) {
        showDocument(sequence, work(), showImages, started, html.size());
        return;
    }
    // The script that writes it into the page that is up is made there too.
    struct Prepared {
        QString document;
        QStringList replacement;
        // A document too long to go in place, already encoded for its load.
        QByteArray utf8;
    };
    auto *watcher = new QFutureWatcher<Prepared>(this);
    connect(watcher, &QFutureWatcher<Prepared>::finished, this,
            [this, watcher, sequence, showImages, started, length = text ? text->size() : html.size()] {
                watcher->deleteLater();
                // A newer update took over: its own load follows.
                if (sequence != m_sequence) {
                    log::debug("⏭️", component, QStringLiteral("丢弃过期的正文排版结果"));
                    return;
                }
                Prepared prepared = watcher->result();
                showDocument(sequence, prepared.document, showImages, started, length, prepared.replacement,
                             std::move(prepared.utf8));
            });
    watcher->setFuture(QtConcurrent::run([work = std::move(work)] {
        Prepared prepared{work(), {}, {}};
        // Encoding ten megabytes takes the main thread several milliseconds; a document that long
        // is loaded, never written in place, so its pieces are not made.
        if (prepared.document.size() > inPlaceLimit)
            prepared.utf8 = prepared.document.toUtf8();
        else
            prepared.replacement = WebViewHost::documentReplacement(prepared.document, firstPieceLength, pieceLength);
        return prepared;
    }));
}

void EmailBodyWebView::showDocument(quint64 sequence, const QString &document, bool showImages,
                                    const QElapsedTimer &started, qsizetype length, const QStringList &replacement,
                                    QByteArray utf8)
{
    const double injectMs = double(started.nsecsElapsed()) / 1e6;
    log::info("⏱", component,
              QStringLiteral("HTML 注入耗时: %1ms, length=%2, showImages=%3")
                  .arg(ms(injectMs), QString::number(length), flag(showImages)));
    m_lastInjectMs = injectMs;
    m_lastHtmlLength = length;
    m_lastShowImages = showImages;
    QElapsedTimer now;
    now.start();
    m_loadStartNs = now.msecsSinceReference() * 1000000;
    m_host->setRemoteContentAllowed(showImages);
    m_documentSequence = sequence;
    showWebArea();
    // A page that shows a body already takes the next one in place: a navigation costs far more
    // than the parse, and the page is measured in the same round trip.
    QPointer<EmailBodyWebView> self(this);
    const QString followUp = QStringLiteral("window.__orvelleWatching = false;\n") + renderCompleteScript();
    auto done = [self, sequence, document](const QVariant &result) {
        if (self)
            self->handleReplaced(sequence, document, result);
    };
    // A long body's beginning is measured as soon as it is in, so the reader shows it at once.
    auto shown = [self, sequence](const QVariant &result) {
        if (!self || sequence != self->m_sequence || result.typeId() != QMetaType::QVariantMap)
            return;
        bool ok = false;
        const double h = result.toMap().value(QStringLiteral("height")).toDouble(&ok);
        if (ok)
            self->applyReportedHeight(sequence, h);
    };
    m_replaceWatchdog->stop();
    m_replacingDocument.clear();
    const bool replaced = document.size() <= inPlaceLimit &&
        (replacement.isEmpty()
             ? m_host->replaceDocument(document, followUp, std::move(done))
             : m_host->replaceDocumentWith(replacement, followUp, std::move(done), measureScript, std::move(shown)));
    if (replaced) {
        m_replacingDocument = document;
        m_replaceWatchdog->start();
    } else {
        m_navigatedSequence = sequence;
        if (utf8.isEmpty())
            m_host->setDocument(document);
        else
            m_host->setDocumentUtf8(std::move(utf8));
    }
    log::info(
        "⏱", component,
        QStringLiteral("loadHTMLString 发起, length=%1, showImages=%2").arg(QString::number(length), flag(showImages)));
    if (MailWebPage *page = m_host->page()) {
        disconnect(page, &QWebEnginePage::renderProcessTerminated, this, nullptr);
        connect(page, &QWebEnginePage::renderProcessTerminated, this,
                [this] { reportFailure(QStringLiteral("Web content process terminated")); });
        disconnect(page, &QWebEnginePage::contentsSizeChanged, this, nullptr);
        connect(page, &QWebEnginePage::contentsSizeChanged, m_remeasure, &timing::Debouncer::trigger);
        // The page scrolls only to follow the window; a scroll bar of its own would show.
        page->settings()->setAttribute(QWebEngineSettings::ShowScrollBars, false);
        disconnect(page, &QWebEnginePage::scrollPositionChanged, this, nullptr);
        connect(page, &QWebEnginePage::scrollPositionChanged, this, &EmailBodyWebView::followPageScroll);
    }
    watchAncestors();
}

void EmailBodyWebView::handleReplaced(quint64 sequence, const QString &document, const QVariant &result)
{
    // Overtaken, or given up for a load that answers for itself.
    if (sequence != m_sequence || m_navigatedSequence == sequence)
        return;
    m_replaceWatchdog->stop();
    m_replacingDocument.clear();
    if (!result.isValid()) {
        // A gone renderer is reported by its own signal and reloads nothing.
        if (!m_host->canReplaceDocument())
            return;
        log::warning("⚠️", component, QStringLiteral("正文替换未生效, 改为加载"));
        m_navigatedSequence = sequence;
        m_host->setDocument(document);
        return;
    }
    m_loadedSequence = sequence;
    m_requestedScroll = -1;
    handleRenderResult(sequence, result);
}

void EmailBodyWebView::measure(quint64 sequence)
{
    MailWebPage *page = m_host->page();
    // Until its document has loaded, the page still shows the one before (a late re-measure of
    // that one must not pass for this load's height).
    if (!page || sequence != m_sequence || sequence != m_loadedSequence)
        return;
    QPointer<EmailBodyWebView> self(this);
    page->runJavaScript(renderCompleteScript(), QWebEngineScript::ApplicationWorld,
                        [self, sequence](const QVariant &r) {
                            if (self)
                                self->handleRenderResult(sequence, r);
                        });
}

void EmailBodyWebView::handleRenderResult(quint64 sequence, const QVariant &result)
{
    if (sequence != m_sequence)
        return;
    if (result.typeId() != QMetaType::QVariantMap) {
        reportFailure(QStringLiteral("script evaluation failed"));
        return;
    }
    const QVariantMap map = result.toMap();
    const QVariant status = map.value(QStringLiteral("status"));
    if (status.typeId() != QMetaType::QString)
        return;
    if (status.toString() != QLatin1String("success")) {
        const QVariant message = map.value(QStringLiteral("message"));
        reportFailure(message.typeId() == QMetaType::QString ? message.toString() : QStringLiteral("Unknown error"));
        return;
    }
    const QVariant height = map.value(QStringLiteral("height"));
    bool ok = false;
    const double h = height.toDouble(&ok);
    if (!height.isValid() || !ok)
        return;
    applyReportedHeight(sequence, h);
    placePageWindow();
    if (m_loadStartNs >= 0) {
        QElapsedTimer now;
        now.start();
        const double sinceLoad = double(now.msecsSinceReference() * 1000000 - m_loadStartNs) / 1e6;
        log::info(
            "⏱", component,
            QStringLiteral("渲染完成: %1ms, inject=%2ms, length=%3, showImages=%4")
                .arg(ms(sinceLoad), ms(m_lastInjectMs), QString::number(m_lastHtmlLength), flag(m_lastShowImages)));
        m_loadStartNs = -1;
        // A new document replaced the last one; a re-measure of the same one leaves nothing.
        m_collect->trigger();
    }
    Q_EMIT renderFinished(true);
}

void EmailBodyWebView::applyReportedHeight(quint64 sequence, double height)
{
    if (sequence != m_sequence)
        return;
    const double h = std::max(height, double(minimumHeight));
    if (std::abs(h - m_webViewHeight) < 2.0)
        return;
    m_webViewHeight = h;
    if (m_showsWeb) {
        setFixedHeight(int(std::ceil(h)));
        placePageWindow();
    }
    Q_EMIT heightChanged(h);
}

QRect EmailBodyWebView::pageWindow() const
{
    return m_host->geometry();
}

QRect EmailBodyWebView::visiblePart() const
{
    QRect visible = rect();
    QPoint offset;
    for (const QWidget *w = this; !w->isWindow() && w->parentWidget(); w = w->parentWidget()) {
        offset += w->pos();
        visible &= QRect(-offset, w->parentWidget()->size());
    }
    // A window taller than its screen (the view on its own, sized to a long page) shows no more
    // than the screen holds. Covering the rest would make the engine draw a surface of the page's
    // whole height: seconds per frame for a long newsletter, and a crash once it outgrows what the
    // engine can allocate.
    if (const QScreen *screen = window()->screen()) {
        const QRect area = screen->geometry();
        visible &= QRect(mapFromGlobal(area.topLeft()), area.size());
    }
    return visible;
}

void EmailBodyWebView::placePageWindow()
{
    if (!m_showsWeb)
        return;
    const int total = height();
    const QRect visible = visiblePart();
    const int span = visible.isEmpty() ? 0 : visible.height();
    const int windowHeight = std::max(std::min(total, span + 2 * pageWindowMargin), 0);
    if (m_host->width() != width() || m_host->height() != windowHeight)
        m_host->resize(width(), windowHeight);
    if (visible.isEmpty())
        return;
    const int top = m_host->y();
    if (top <= visible.top() && top + windowHeight >= visible.top() + visible.height() && top + windowHeight <= total)
        return;
    const int wanted = std::clamp(visible.top() - pageWindowMargin, 0, std::max(0, total - windowHeight));
    MailWebPage *page = m_host->page();
    if (!page || wanted == m_requestedScroll)
        return;
    m_requestedScroll = wanted;
    page->runJavaScript(QStringLiteral("window.scrollTo(0, %1)").arg(wanted), QWebEngineScript::ApplicationWorld);
}

void EmailBodyWebView::followPageScroll(const QPointF &position)
{
    // The window shows the page from its scroll offset on; the page moves when its frame does.
    const int top = int(std::lround(position.y()));
    m_requestedScroll = -1;
    if (top != m_host->y())
        m_host->move(0, top);
    placePageWindow();
}

void EmailBodyWebView::watchAncestors()
{
    QList<QPointer<QWidget>> chain;
    for (QWidget *w = parentWidget(); w; w = w->parentWidget()) {
        chain << w;
        if (w->isWindow())
            break;
    }
    if (chain == m_ancestors)
        return;
    for (const QPointer<QWidget> &w : std::as_const(m_ancestors))
        if (w)
            w->removeEventFilter(this);
    m_ancestors = chain;
    for (const QPointer<QWidget> &w : std::as_const(m_ancestors))
        w->installEventFilter(this);
}

bool EmailBodyWebView::eventFilter(QObject *watched, QEvent *event)
{
    // A scroll area moves its content widget; a window or column resizes.
    if (event->type() == QEvent::Move || event->type() == QEvent::Resize)
        placePageWindow();
    return QWidget::eventFilter(watched, event);
}

void EmailBodyWebView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // The text was wrapped at the width it had when it came; a narrower column wraps it to more lines.
    if (m_showsText && event->size().width() != event->oldSize().width())
        fitTextHeight();
    placePageWindow();
}

void EmailBodyWebView::moveEvent(QMoveEvent *event)
{
    QWidget::moveEvent(event);
    // A window moved along its screen, or the view within its column, shows another part.
    placePageWindow();
}

void EmailBodyWebView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    watchAncestors();
    placePageWindow();
}

void EmailBodyWebView::reportFailure(const QString &message)
{
    // The key stays: nothing reloads until the content changes.
    log::warning("⚠️", component, QStringLiteral("渲染失败: ") + message);
    Q_EMIT renderFinished(false);
}

} // namespace orvelle::ui
