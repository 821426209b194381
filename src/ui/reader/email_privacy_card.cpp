/*
 * Shows what a privacy report found in a message as a card that opens on a click. load gets the
 * report from an injected source or from the process-wide cache, both computing on a worker; apply
 * stores it, and rebuild turns it into a PrivacyCardModel and then into widgets. A load serial
 * decides whether a finished report still belongs to the card. The rows of single findings are
 * made by buildRows only once the card is expanded. A maximum height of zero stands for "nothing
 * to show", so the card itself need not be hidden.
 */
#include "ui/reader/email_privacy_card.h"

#include "model/held_body.h"

#include "platform/log.h"
#include "rules/email_privacy_report_service.h"
#include "ui/common/symbol_icon.h"
#include "ui/common/ui_text.h"

#include <QFutureWatcher>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QPropertyAnimation>
#include <QToolButton>
#include <QVBoxLayout>
#include <QtConcurrent>

namespace orvelle::ui {

namespace {
// The number goes in without digit grouping: n = 3 turns "%d 个可疑链接" into "3 个可疑链接". A text without
// %d is returned unchanged.
QString numbered(const QString &key, const QString &fallback, qint64 n)
{
    return text(key, fallback).replace(QStringLiteral("%d"), QString::number(n));
}

QColor accentColor(PrivacyCardModel::Accent a)
{
    switch (a) {
    case PrivacyCardModel::Accent::red:
        return QColor(0xE5, 0x39, 0x35);
    case PrivacyCardModel::Accent::orange:
        return QColor(0xF5, 0x8A, 0x07);
    case PrivacyCardModel::Accent::blue:
        break;
    }
    return QColor(0x0A, 0x84, 0xFF);
}

// The icon and title belong to parent, while the row is a layout nested in the target. The
// clearing loop in rebuild relies on such rows being only one level deep.
QLabel *sectionHeader(const QString &symbol, const QString &title, QWidget *parent, QVBoxLayout *into)
{
    auto *row = new QHBoxLayout;
    row->setSpacing(6);
    auto *icon = plainLabel(QString(), parent);
    setSymbolPixmap(icon, symbol, 12);
    row->addWidget(icon);
    QLabel *t = plainLabel(title, parent);
    QFont f = t->font();
    f.setBold(true);
    t->setFont(f);
    row->addWidget(t);
    row->addStretch(1);
    into->addLayout(row);
    return t;
}

// The few messages a reader goes back and forth between.
constexpr qsizetype kCachedReports = 4;
// Limits the bodies held by the entries behind the newest, so one message above 8 MiB is still
// cached while it is the newest.
constexpr qint64 kCachedReportBytes = 8 * 1024 * 1024;
constexpr int kReportPriority = 10;
// Counts computations started; a cache hit does not raise it.
int computationCount = 0;

// A missing body and an empty one count as different inputs.
bool sameText(const std::optional<QString> &a, const std::optional<QString> &b)
{
    if (a.has_value() != b.has_value())
        return false;
    if (!a)
        return true;
    // A shared copy of the same body: no need to read 2 MB to know.
    return (a->constData() == b->constData() && a->size() == b->size()) || *a == *b;
}

// The indent of 18 is the section icon's 12 plus the row spacing of 6, which puts the text under
// the section title.
QLabel *bodyText(const QString &s, QWidget *parent)
{
    QLabel *l = plainLabel(s, parent);
    l->setWordWrap(true);
    l->setContentsMargins(18, 0, 0, 0);
    return l;
}
} // namespace

// Depends only on its arguments, so the same report can be modelled again when the images are
// allowed. Without findings the other fields keep their defaults. Red outranks orange, and orange
// outranks blue: 3 trackers and 2 suspicious links with images blocked and a trusted sender and no
// injection give orange and "已拦 3 个追踪资源 · 2 个可疑链接".
PrivacyCardModel privacyCardModel(const EmailPrivacyReport &r, bool imagesShown, bool hasShowImagesAction)
{
    PrivacyCardModel m;
    m.visible = r.hasFindings();
    if (!m.visible)
        return m;
    const bool red = r.senderTrust.isSuspicious() || !r.injection.isEmpty();
    m.accent = red                     ? PrivacyCardModel::Accent::red
        : !r.suspiciousLinks.isEmpty() ? PrivacyCardModel::Accent::orange
                                       : PrivacyCardModel::Accent::blue;
    m.symbol = red ? QStringLiteral("exclamationmark.shield.fill") : QStringLiteral("lock.shield");
    QStringList parts;
    if (r.trackerCount >= 1)
        // Shown images were loaded, not blocked.
        parts << (imagesShown ? numbered(QStringLiteral("privacy.summary.remote"), QStringLiteral("%d 个远程资源"),
                                         r.trackerCount)
                              : numbered(QStringLiteral("privacy.summary.trackers"),
                                         QStringLiteral("已拦 %d 个追踪资源"), r.trackerCount));
    if (!r.suspiciousLinks.isEmpty())
        parts << numbered(QStringLiteral("privacy.summary.links"), QStringLiteral("%d 个可疑链接"),
                          r.suspiciousLinks.size());
    if (r.senderTrust.isSuspicious())
        parts << text(QStringLiteral("privacy.summary.sender"), QStringLiteral("发件人核对"));
    if (!r.injection.isEmpty())
        parts << numbered(QStringLiteral("privacy.summary.injection"), QStringLiteral("%d 条 AI 提示风险"),
                          r.injection.size());
    m.summary = parts.join(QStringLiteral(" · "));
    m.trackersSection = r.trackerCount >= 1;
    m.trackersDetail = imagesShown
        ? numbered(
              QStringLiteral("privacy.section.trackers.detail.loaded"),
              QStringLiteral("邮件正文包含 %d 个远程资源(追踪像素、远程图片、iframe、远程样式等),当前已允许加载。"),
              r.trackerCount)
        : numbered(
              QStringLiteral("privacy.section.trackers.detail"),
              QStringLiteral("邮件正文包含 %d 个远程资源(追踪像素、远程图片、iframe、远程样式等),已在渲染前阻止加载。"),
              r.trackerCount);
    // Offered only while there is something to load, a callback to load it, and the images are not
    // already shown.
    m.showImagesButton = m.trackersSection && hasShowImagesAction && !imagesShown;
    m.linksSection = !r.suspiciousLinks.isEmpty();
    // Follows the status having a text, whereas the summary part above follows isSuspicious; the
    // two conditions are separate.
    m.senderSection = r.senderTrust.status.summary().has_value();
    m.injectionSection = !r.injection.isEmpty();
    return m;
}

// These fields are the cache key and also decide whether a card reloads. A report that came to
// depend on another field would need it here, or an old result would be reused. Changes to other
// fields start no new computation.
bool samePrivacyReportInputs(const EmailMessage &a, const EmailMessage &b)
{
    return a.id == b.id && sameText(a.htmlBody, b.htmlBody) && sameText(a.textBody, b.textBody) && a.from == b.from &&
        a.replyTo == b.replyTo;
}

PrivacyReportCache &PrivacyReportCache::shared()
{
    static PrivacyReportCache cache;
    return cache;
}

int PrivacyReportCache::computations()
{
    return computationCount;
}

// Entries are ordered by last use, newest first. A hit returns the stored future even if it is
// still running, so two requests for the same inputs share one computation. The list and the
// counter are used without a lock, so calls must come from one thread.
QFuture<EmailPrivacyReport> PrivacyReportCache::report(const EmailMessage &message)
{
    for (qsizetype i = 0; i < m_entries.size(); ++i)
        if (samePrivacyReportInputs(m_entries.at(i).inputs, message)) {
            m_entries.move(i, 0);
            return m_entries.constFirst().future;
        }
    // Other bodies of the same message replace its older report.
    m_entries.removeIf([&](const Entry &e) { return e.inputs.id == message.id; });
    ++computationCount;
    // Ahead of work queued for the shared pool before it: the reader is waiting for the card.
    QFuture<EmailPrivacyReport> future =
        QtConcurrent::task([message] { return EmailPrivacyReportService::shared().report(message); })
            .withPriority(kReportPriority)
            .spawn();
    // The entry keeps a copy of the message, because later lookups compare its bodies.
    m_entries.prepend(Entry{message, future});
    // The report of a newsletter holds thousands of findings: they are freed on a worker.
    // The inputs keep their bodies, so the reports kept after the newest are bounded by their bytes too.
    qint64 bytes = 0;
    // Starts at 1, so the newest entry is never dropped. With 5, 2, 2 and 1 MiB behind it the sums
    // are 5, 7 and 9; the third passes 8 MiB, and that entry and the one after it go. Dropping an
    // entry does not disturb a caller that still holds its future.
    for (qsizetype i = 1; i < m_entries.size(); ++i) {
        bytes += heldBody::bytes(m_entries.at(i).inputs);
        if (i >= kCachedReports || bytes > kCachedReportBytes) {
            while (m_entries.size() > i)
                (void)QtConcurrent::run([dropped = m_entries.takeLast()] { Q_UNUSED(dropped); });
            break;
        }
    }
    return future;
}

EmailPrivacyCard::EmailPrivacyCard(const EmailMessage &message, std::function<void()> onShowImages, bool imagesShown,
                                   ReportSource source, QWidget *parent)
    : QWidget(parent), m_message(message), m_onShowImages(std::move(onShowImages)), m_imagesShown(imagesShown),
      m_source(std::move(source))
{
    auto *v = new QVBoxLayout(this);
    v->setContentsMargins(12, 16, 12, 16);
    v->setSpacing(0);
    auto *row = new QHBoxLayout;
    row->setSpacing(8);
    m_icon = plainLabel(QString(), this);
    row->addWidget(m_icon);
    QLabel *title = plainLabel(text(QStringLiteral("privacy.card.title"), QStringLiteral("隐私")), this);
    QFont f = title->font();
    f.setBold(true);
    title->setFont(f);
    row->addWidget(title);
    // The summary gives way first when the column is narrow, and says so with an ellipsis.
    m_summary = new ElidedLabel(this);
    m_summary->setObjectName(QStringLiteral("privacySummary"));
    m_summary->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    row->addWidget(m_summary, 1);
    m_chevron = plainLabel(QString(), this);
    row->addWidget(m_chevron);
    v->addLayout(row);
    m_details = new QWidget(this);
    m_sections = new QVBoxLayout(m_details);
    m_sections->setContentsMargins(0, 8, 0, 0);
    m_sections->setSpacing(12);
    v->addWidget(m_details);
    m_details->hide();
    m_animation = new QPropertyAnimation(this, "maximumHeight", this);
    m_animation->setDuration(200);
    m_animation->setEasingCurve(QEasingCurve::InOutQuad);
    setCursor(Qt::PointingHandCursor);
    // The card takes no height until a report with findings arrives.
    setMaximumHeight(0);
    // Last, because a cached report is applied within this call and rebuild uses the widgets and
    // the animation made above.
    load();
}

// The message is stored even when the report inputs are equal, so that a later load works on the
// current copy.
void EmailPrivacyCard::setMessage(const EmailMessage &message)
{
    const bool other = !samePrivacyReportInputs(message, m_message);
    m_message = message;
    if (other)
        load();
}

// The report does not depend on this flag; only the wording and the button do, so rebuilding is
// enough.
void EmailPrivacyCard::setImagesShown(bool shown)
{
    if (shown == m_imagesShown)
        return;
    m_imagesShown = shown;
    rebuild();
}

void EmailPrivacyCard::load()
{
    // Raising the serial first makes results of earlier loads stale, even for the same message id.
    const quint64 serial = ++m_loadSerial;
    const QUuid id = m_message.id;
    QFuture<EmailPrivacyReport> future;
    // The source and message are copied into the task, which may still run after the card is gone.
    // An injected source bypasses the cache.
    if (m_source)
        future = QtConcurrent::run([source = m_source, message = m_message] { return source(message); });
    else
        future = PrivacyReportCache::shared().report(m_message);
    if (future.isFinished()) {
        // Reported before: the card shows it at once, without an empty frame first.
        apply(future.result());
        // Queued because the constructor can get here before its caller has connected to
        // reportReady. The serial check drops the signal if another load has begun by then.
        QMetaObject::invokeMethod(
            this,
            [this, serial] {
                if (serial == m_loadSerial)
                    Q_EMIT reportReady();
            },
            Qt::QueuedConnection);
        return;
    }
    // As a child of the card, the watcher goes with it and no callback reaches a destroyed card.
    // The connection is made before setFuture so that a quick finish is not missed.
    auto *watcher = new QFutureWatcher<EmailPrivacyReport>(this);
    connect(watcher, &QFutureWatcher<EmailPrivacyReport>::finished, this, [this, watcher, serial, id] {
        // Before the staleness check, so that watchers of discarded reports are freed as well;
        // deletion is deferred, so result() below still works.
        watcher->deleteLater();
        // Another message (or other bodies) took the card meanwhile.
        if (serial != m_loadSerial || id != m_message.id) {
            log::debug("⏭️", "EmailPrivacyCard", QStringLiteral("丢弃过期的隐私报告"));
            return;
        }
        apply(watcher->result());
        Q_EMIT reportReady();
    });
    watcher->setFuture(future);
}

void EmailPrivacyCard::apply(const EmailPrivacyReport &report)
{
    m_report = report;
    rebuild();
}

// Discards all the sections and makes them again from m_report, keeping the expanded state. Called
// for a new report and for a change of the image flag.
void EmailPrivacyCard::rebuild()
{
    if (!m_report) {
        setMaximumHeight(0);
        return;
    }
    m_model = privacyCardModel(*m_report, m_imagesShown, bool(m_onShowImages));
    m_accent = accentColor(m_model.accent);
    // Taking an item out of a layout does not delete its widget, so widgets are deleted
    // explicitly. For a nested row the item is the layout itself, and the last delete frees it.
    while (QLayoutItem *item = m_sections->takeAt(0)) {
        if (QWidget *w = item->widget())
            delete w;
        else if (QLayout *l = item->layout()) {
            while (QLayoutItem *inner = l->takeAt(0)) {
                delete inner->widget();
                delete inner;
            }
        }
        delete item;
    }
    // These pointed into the sections just deleted; buildRows reads the two row layouts and the
    // flag to know what to fill.
    m_showImages = nullptr;
    m_linkRows = nullptr;
    m_injectionRows = nullptr;
    m_rowsBuilt = false;
    if (!m_model.visible) {
        // A running animation would go on setting the maximum height and reopen the empty card.
        m_animation->stop();
        setMaximumHeight(0);
        update();
        return;
    }
    setSymbolPixmap(m_icon, m_model.symbol, 16);
    m_summary->setFullText(m_model.summary);
    setSymbolPixmap(m_chevron, m_expanded ? QStringLiteral("chevron.up") : QStringLiteral("chevron.down"), 12);
    const EmailPrivacyReport &r = *m_report;
    if (m_model.trackersSection) {
        sectionHeader(QStringLiteral("eye.slash"),
                      text(QStringLiteral("privacy.section.trackers"), QStringLiteral("追踪与远程资源")), m_details,
                      m_sections);
        m_sections->addWidget(bodyText(m_model.trackersDetail, m_details));
        if (m_model.showImagesButton) {
            m_showImages = new QToolButton(m_details);
            m_showImages->setObjectName(QStringLiteral("privacyShowImages"));
            m_showImages->setText(text(QStringLiteral("privacy.show.images"), QStringLiteral("显示图片")));
            m_showImages->setIcon(symbolIcon(QStringLiteral("photo")));
            m_showImages->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
            connect(m_showImages, &QToolButton::clicked, this, [this] {
                if (m_onShowImages)
                    m_onShowImages();
            });
            m_sections->addWidget(m_showImages, 0, Qt::AlignLeft);
        }
    }
    if (m_model.linksSection) {
        sectionHeader(QStringLiteral("link.badge.plus"),
                      text(QStringLiteral("privacy.section.links"), QStringLiteral("可疑链接")), m_details, m_sections);
        // An empty layout holds the place of the link rows, so that buildRows can fill it later
        // without disturbing the order of the sections.
        m_linkRows = new QVBoxLayout;
        m_linkRows->setSpacing(m_sections->spacing());
        m_sections->addLayout(m_linkRows);
    }
    if (m_model.senderSection) {
        sectionHeader(QStringLiteral("person.crop.circle.badge.exclamationmark"),
                      text(QStringLiteral("privacy.section.sender"), QStringLiteral("发件人核对")), m_details,
                      m_sections);
        m_sections->addWidget(bodyText(r.senderTrust.status.summary().value_or(QString()), m_details));
    }
    if (m_model.injectionSection) {
        sectionHeader(QStringLiteral("sparkles.tv"),
                      text(QStringLiteral("privacy.section.injection"), QStringLiteral("AI 提示风险")), m_details,
                      m_sections);
        m_sections->addWidget(
            bodyText(text(QStringLiteral("privacy.section.injection.detail"),
                          QStringLiteral("邮件里包含可能影响 AI 摘要 / 自动回复行为的内容,使用 AI 处理时请人工把关。")),
                     m_details));
        m_injectionRows = new QVBoxLayout;
        m_injectionRows->setSpacing(m_sections->spacing());
        m_sections->addLayout(m_injectionRows);
    }
    // A collapsed card skips the rows, which can be thousands for a large newsletter.
    if (m_expanded)
        buildRows();
    m_details->setVisible(m_expanded);
    m_animation->stop();
    setMaximumHeight(QWIDGETSIZE_MAX);
    update();
}

// Runs once per rebuild: m_rowsBuilt makes repeated expanding cheap, and rebuild clears it. A null
// row layout means that the section is absent.
void EmailPrivacyCard::buildRows()
{
    if (m_rowsBuilt || !m_report)
        return;
    m_rowsBuilt = true;
    const EmailPrivacyReport &r = *m_report;
    if (m_linkRows)
        for (const SuspiciousLink &link : r.suspiciousLinks) {
            QString line = link.reasonText();
            if (link.displayText)
                line += QStringLiteral("  ") +
                    format(text(QStringLiteral("privacy.link.displayText"), QStringLiteral("「%@」")),
                           *link.displayText);
            m_linkRows->addWidget(bodyText(line, m_details));
            // The encoded form writes non-ASCII host names as "xn--" labels, so look-alike letters
            // become visible. The address stays on one line and can be selected for copying.
            QLabel *url = bodyText(link.url.toString(QUrl::FullyEncoded), m_details);
            url->setWordWrap(false);
            url->setTextInteractionFlags(Qt::TextSelectableByMouse);
            m_linkRows->addWidget(url);
        }
    if (m_injectionRows)
        for (const PromptInjectionHit &hit : r.injection) {
            m_injectionRows->addWidget(bodyText(hit.kindText(), m_details));
            QLabel *snippet = bodyText(hit.snippet, m_details);
            snippet->setTextInteractionFlags(Qt::TextSelectableByMouse);
            m_injectionRows->addWidget(snippet);
        }
}

// The order matters: the rows are built first, the old height is read before the details change
// visibility, and the target is measured after, so that sizeHint includes or excludes them. A card
// without findings ignores the call.
void EmailPrivacyCard::setExpanded(bool expanded)
{
    if (!m_model.visible)
        return;
    if (expanded)
        buildRows();
    const int from = height();
    m_expanded = expanded;
    m_details->setVisible(expanded);
    setSymbolPixmap(m_chevron, expanded ? QStringLiteral("chevron.up") : QStringLiteral("chevron.down"), 12);
    const int to = sizeHint().height();
    m_animation->stop();
    m_animation->setStartValue(from);
    m_animation->setEndValue(to);
    // Lifts the cap once the run ends; otherwise the card could not grow when a narrower column
    // wraps its text onto more lines.
    connect(
        m_animation, &QPropertyAnimation::finished, this, [this] { setMaximumHeight(QWIDGETSIZE_MAX); },
        Qt::SingleShotConnection);
    m_animation->start();
}

void EmailPrivacyCard::mouseReleaseEvent(QMouseEvent *event)
{
    // The header strip is the top margin of 16 plus 28 for the row: a release at y = 43 toggles
    // the card, one at y = 44 or in the details does not.
    if (event->position().y() < 16 + 28)
        setExpanded(!m_expanded);
    QWidget::mouseReleaseEvent(event);
}

void EmailPrivacyCard::paintEvent(QPaintEvent *)
{
    if (!m_model.visible || height() <= 0)
        return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The half pixel centres the 1-pixel stroke on whole pixels, and the other 4 leave a gap above
    // and below. A card 100 high gets its frame from 4.5 to 95.5.
    const QRectF r = QRectF(rect()).adjusted(0.5, 4.5, -0.5, -4.5);
    QColor fill = m_accent;
    fill.setAlphaF(0.07f);
    QColor stroke = m_accent;
    stroke.setAlphaF(0.18f);
    p.setPen(QPen(stroke, 1));
    p.setBrush(fill);
    p.drawRoundedRect(r, 10, 10);
}

} // namespace orvelle::ui
