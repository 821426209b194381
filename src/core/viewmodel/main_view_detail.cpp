/*
 * Works out what the reader column shows, as plain values that name elements, symbols, colours and
 * texts, without creating a widget. detailColumnContent first picks the kind of column; for a
 * single message detailElements gives the parts, chooseBody the body's form and content, and
 * detailToolbar the buttons. In the lists returned, the order of appending is the order of the
 * result. Texts are looked up during the call, so a list made earlier keeps its old wording after
 * a change of language.
 */
#include "viewmodel/main_view_detail.h"

#include "content/email_content_decoder.h"
#include "platform/text.h"
#include "preferences/localization_manager.h"
#include "viewmodel/email_view_model.h"

#include <QRegularExpression>

namespace orvelle::mainview {

// Returns a copy of the first group that holds the selected message, and nothing when the
// selection is in none of the groups.
std::optional<ConversationGroup> selectedConversation(const std::optional<QUuid> &selectedMessageId,
                                                      const QList<ConversationGroup> &groups)
{
    if (!selectedMessageId)
        return std::nullopt;
    for (const ConversationGroup &g : groups)
        for (const EmailMessage &m : g.messages)
            if (m.id == *selectedMessageId)
                return g;
    return std::nullopt;
}

DetailColumnContent detailColumnContent(bool selectedAccountLocked, bool threadMode,
                                        const std::optional<QUuid> &selectedMessageId,
                                        const QList<ConversationGroup> &groups, bool selectedMessagePresent)
{
    // Tested first, so a locked account hides its conversation and message even while one is
    // selected.
    if (selectedAccountLocked)
        return DetailColumnContent::locked;
    if (threadMode) {
        const std::optional<ConversationGroup> group = selectedConversation(selectedMessageId, groups);
        // A group of one falls through to the plain message view, as does a selection found in no
        // group.
        if (group && group->messages.size() > 1)
            return DetailColumnContent::conversation;
    }
    if (selectedMessagePresent)
        return DetailColumnContent::message;
    return DetailColumnContent::placeholder;
}

QList<DetailElement> detailElements(const DetailInputs &in)
{
    const EmailMessage &m = in.message;
    QList<DetailElement> e{DetailElement::header};
    if (m.aiSummary && !m.aiSummary->isEmpty())
        e << DetailElement::aiSummary;
    if (!m.aiTags.isEmpty())
        e << DetailElement::aiTags;
    if (!in.isDraft)
        e << DetailElement::actionItems;
    e << DetailElement::privacyCard;
    if (!in.isDraft)
        e << DetailElement::internalNote;
    if (in.hasAINotice)
        e << DetailElement::aiNotice;
    e << DetailElement::divider;
    if (in.insightHasSignals)
        e << DetailElement::insightBanner;
    // Shown only while the question is open: setting either showImages or senderImageChoice
    // removes the banner.
    if (m.containsRemoteResources && !in.showImages && !in.senderImageChoice)
        e << DetailElement::remoteBanner;
    if (in.isTruncated)
        e << DetailElement::truncatedNotice;
    e << DetailElement::body;
    const bool noText = !m.textBody || m.textBody->isEmpty();
    const bool noHtml = !m.htmlBody || m.htmlBody->isEmpty();
    // All three conditions are needed. A message whose text is already there shows it without a
    // status even if isBodyLoaded is false, and a loaded message that is simply empty gets no
    // status either.
    if (!m.isBodyLoaded && noText && noHtml)
        e << DetailElement::bodyStatus;
    if (!m.attachments.isEmpty())
        e << DetailElement::attachments;
    return e;
}

QList<FlagBadge> flagBadges(const EmailMessage &m)
{
    QList<FlagBadge> b;
    if (m.isStarred)
        b.append({QStringLiteral("star.fill"), LocalizationManager::localizedString(QStringLiteral("星标")),
                  BadgeColor::yellow});
    if (!m.isRead)
        b.append({QStringLiteral("circle.fill"), LocalizationManager::localizedString(QStringLiteral("未读")),
                  BadgeColor::accent});
    if (m.hasBeenReplied)
        b.append({QStringLiteral("arrowshape.turn.up.left.fill"),
                  LocalizationManager::localizedString(QStringLiteral("已回复")), BadgeColor::green});
    // The two priorities exclude each other, so a message carries at most one of these badges,
    // while the other badges are independent.
    if (m.aiPriority == EmailPriority::urgent)
        b.append({QStringLiteral("exclamationmark.circle.fill"),
                  LocalizationManager::localizedString(QStringLiteral("紧急")), BadgeColor::red});
    else if (m.aiPriority == EmailPriority::high)
        b.append({QStringLiteral("exclamationmark.circle.fill"),
                  LocalizationManager::localizedString(QStringLiteral("重要")), BadgeColor::orange});
    if (m.hasAttachments)
        b.append({QStringLiteral("paperclip"), LocalizationManager::localizedString(QStringLiteral("含附件")),
                  BadgeColor::secondary});
    return b;
}

// Maps an address to a fixed hue with the well-known djb2 hash, so the same sender gets the same
// colour in every run. Lower-casing makes spelling in capitals irrelevant. For "a" the hash is
// 5381 * 33 + 97 = 177670, and 177670 % 360 gives 190.
int senderHueDegrees(const QString &email)
{
    const QByteArray bytes = email.toLower().toUtf8();
    // 341 is also what the formula gives with no bytes at all: 5381 % 360.
    if (bytes.isEmpty())
        return 341;
    quint64 hash = 5381;
    // The cast to quint8 matters for non-ASCII bytes, which are negative where char is signed and
    // would give another hue there. Long addresses overflow the unsigned hash, which wraps by
    // definition.
    for (const char c : bytes)
        hash = hash * 33 + quint64(quint8(c));
    return int(hash % 360);
}

// Only the hue varies, scaled to the range 0 to 1 (190 becomes about 0.53); fixed saturation and
// value keep all senders equally strong.
HsvColor senderColor(const QString &email)
{
    return {double(senderHueDegrees(email)) / 360.0, 0.55, 0.85};
}

QString displayedSubject(const QString &subject)
{
    return subject.isEmpty() ? QStringLiteral("(无主题)") : subject;
}

namespace {
// Treats an empty result or the key itself as a missing entry, so a button never shows a raw key
// in place of its fallback.
QString tableText(const QString &key, const QString &fallback)
{
    const QString t = LocalizationManager::localizedString(key);
    return t.isEmpty() || t == key ? fallback : t;
}

bool present(const std::optional<QString> &s)
{
    return s && !s->isEmpty();
}
} // namespace

// Tries the translation, then HTML, then plain text, then the preview, and returns at the first
// that applies. The preview is taken without a test, so there is always a result, possibly with
// empty text.
BodyChoice chooseBody(const EmailMessage &m, const std::optional<QString> &translated,
                      const std::optional<QString> &optimised, bool compactBlankLines)
{
    BodyChoice c;
    if (translated) {
        c.form = BodyForm::translation;
        // The translation of an HTML body is that body's markup translated and is shown as mail
        // HTML; any other translation is text, whatever it contains. A translator may still answer
        // an HTML body with bare text: without a single tag it is text too, so its lines stay lines.
        static const QRegularExpression tag(QStringLiteral(R"(<(?:/?[A-Za-z][A-Za-z0-9-]*(?:\s[^<>]*)?/?>|!--))"));
        // The pattern wants a tag name followed by a space, a slash or the closing bracket. "<br>"
        // and "<p class=...>" match; "1 < 2" does not, nor does a mail address in angle brackets,
        // because its @ breaks off the name.
        const bool fromHtml = m.htmlBody && !m.htmlBody->trimmed().isEmpty() && translated->contains(tag);
        c.html = fromHtml ? *translated : EmailViewModel::plainTextToHTML(*translated);
        return c;
    }
    if (present(m.htmlBody)) {
        c.form = BodyForm::html;
        // The optimised layout takes the place of the original markup only in this form; a
        // translation has already returned above.
        c.html = EmailContentDecoder::repairGarbledText(optimised ? *optimised : *m.htmlBody);
        c.text = m.textBody.value_or(QString());
        return c;
    }
    if (present(m.textBody)) {
        c.form = BodyForm::text;
        c.text = EmailContentDecoder::repairGarbledText(*m.textBody);
        // Blank lines are removed after the repair and only from plain text; HTML and the preview
        // keep theirs.
        if (compactBlankLines)
            c.text = text::removingEmptyLines(c.text);
        return c;
    }
    c.form = BodyForm::preview;
    c.text = EmailContentDecoder::repairGarbledText(m.preview);
    return c;
}

// A draft gets edit, send and delete only; other messages get the full row.
QList<ToolbarControl> detailToolbar(const ToolbarInputs &in)
{
    const EmailMessage &m = in.message;
    QList<ToolbarControl> row;
    const auto add = [&](DetailControl c, const char *symbol, const char *key, const QString &fallback,
                         bool enabled = true, bool busy = false) {
        row.append({c, QString::fromLatin1(symbol), tableText(QString::fromLatin1(key), fallback), enabled, busy});
    };
    if (in.isDraft) {
        add(DetailControl::editDraft, "square.and.pencil", "email.draft.edit.help",
            QStringLiteral("打开撰写窗口继续编辑草稿"));
        // Busy and enabled are opposites here, so a second click cannot start another send while
        // one is running. The layout and translate buttons follow the same rule.
        add(DetailControl::sendNow, "paperplane.fill", "compose.sendNow.help", QStringLiteral("跳过撤回等待，立即投递"),
            !in.isSendingCompose, in.isSendingCompose);
    } else {
        // A no-reply sender keeps both reply buttons in the row but disabled, so the row does not
        // shift; forwarding stays possible.
        add(DetailControl::reply, "arrowshape.turn.up.left", "toolbar.help.reply", QStringLiteral("回复发件人 (R)"),
            !m.isNoReply);
        add(DetailControl::replyAll, "arrowshape.turn.up.left.2", "toolbar.help.replyAll",
            QStringLiteral("回复全部收件人"), !m.isNoReply);
        add(DetailControl::forward, "arrowshape.turn.up.right", "toolbar.help.forward", QStringLiteral("转发邮件 (F)"));
        add(DetailControl::headers, "info.circle", "toolbar.help.headers", QStringLiteral("查看原始邮件头信息"));
        add(DetailControl::saveEml, "square.and.arrow.down", "toolbar.help.saveEml",
            QStringLiteral("把整封邮件保存为 .eml 文件"));
        add(DetailControl::rules, "slider.horizontal.3", "toolbar.help.rules",
            QStringLiteral("邮件规则：按发件人或主题创建自动处理规则"));
        add(DetailControl::qa, "sparkles.square.filled.on.square", "toolbar.help.qa",
            QStringLiteral("AI 问答:对这封邮件 / 线程 / 文件夹提问 (Ctrl+/)"));
        // Both states use the same control id and differ in symbol and help text, so whoever
        // handles the click has to tell restoring from optimising by the state.
        if (present(m.htmlBody)) {
            if (in.hasOptimizedHTML)
                add(DetailControl::layout, "sparkles.rectangle.stack.fill", "toolbar.help.layoutRestore",
                    QStringLiteral("恢复原始 HTML 排版"), !in.isOptimizing, in.isOptimizing);
            else
                add(DetailControl::layout, "sparkles.rectangle.stack", "toolbar.help.layoutOptimize",
                    QStringLiteral("AI 美化排版:把杂乱的营销 HTML 改成清爽段落"), !in.isOptimizing, in.isOptimizing);
        }
        if (present(m.htmlBody) || present(m.textBody) || !m.preview.isEmpty()) {
            // The second branch appends directly instead of calling add, because the %@
            // placeholder has to be filled after the lookup; that way the table's text and the
            // fallback both get the language name.
            if (in.hasTranslation)
                add(DetailControl::translate, "character.bubble.fill", "email.translate.showOriginal",
                    QStringLiteral("显示原文"), !in.isTranslating, in.isTranslating);
            else
                row.append({DetailControl::translate, QStringLiteral("character.bubble"),
                            tableText(QStringLiteral("email.translate.action.help"), QStringLiteral("AI 翻译为%@"))
                                .replace(QStringLiteral("%@"), in.interfaceLanguage),
                            !in.isTranslating, in.isTranslating});
        }
        if (m.isStarred)
            add(DetailControl::star, "star.fill", "toolbar.help.unstar", QStringLiteral("取消星标 (S)"));
        else
            add(DetailControl::star, "star", "toolbar.help.star", QStringLiteral("添加星标 (S)"));
        if (m.isSpam)
            add(DetailControl::spam, "exclamationmark.triangle.fill", "toolbar.help.notSpam",
                QStringLiteral("不是垃圾邮件,恢复到收件箱"));
        else
            add(DetailControl::spam, "exclamationmark.triangle", "toolbar.help.spam",
                QStringLiteral("标记为垃圾邮件,移动到垃圾箱"));
    }
    // Outside the branches because drafts and received messages can both be deleted, and it closes
    // the row in both cases.
    add(DetailControl::remove, "trash", "toolbar.help.delete", QStringLiteral("删除邮件 (Backspace)"));
    return row;
}

// The prefixes cover whole families, so text/calendar gets the text symbol. Whatever matches
// nothing, such as application/zip or an empty type, ends at the generic document.
QString attachmentKindSymbol(const QString &mimeType)
{
    if (mimeType.startsWith(QLatin1String("image/")))
        return QStringLiteral("photo.fill");
    if (mimeType.startsWith(QLatin1String("video/")))
        return QStringLiteral("video.fill");
    if (mimeType.startsWith(QLatin1String("audio/")))
        return QStringLiteral("music.note");
    // A forwarded message reads as mail, a PDF as a document, text as text.
    if (mimeType.compare(QLatin1String("message/rfc822"), Qt::CaseInsensitive) == 0)
        return QStringLiteral("envelope.fill");
    if (mimeType.compare(QLatin1String("application/pdf"), Qt::CaseInsensitive) == 0)
        return QStringLiteral("doc.richtext");
    if (mimeType.startsWith(QLatin1String("text/")))
        return QStringLiteral("doc.text.fill");
    return QStringLiteral("doc.fill");
}

} // namespace orvelle::mainview
