/*
 * Keeps a compose window's chosen signature and its message bodies together, and builds the menu
 * and preview card that present the choice. selectSignature and selectNoSignature change the
 * ComposeSignatureState they are given; applySelectedSignature leaves it alone and works out the
 * bodies to send from the selection recorded there. The signature block in the HTML body marks a
 * signature as present: it is taken out before another goes in, and looked for before a default or
 * final HTML signature is added. fillSignatureMenu reports clicks through callbacks and does not
 * change the state itself.
 */
#include "ui/compose/compose_signatures.h"

#include "signatures/email_signature_service.h"
#include "ui/common/skin_colors.h"
#include "ui/common/symbol_icon.h"
#include "ui/common/ui_text.h"
#include "ui/reader/email_body_web_view.h"

#include <QActionGroup>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

namespace orvelle::ui {

namespace {

// Holds the one factory that all previews share. It is created on first use and returned by
// reference so that setBodyViewFactory can replace it in place.
SignaturePreview::BodyViewFactory &bodyFactory()
{
    static SignaturePreview::BodyViewFactory factory = [](const QString &html, UserPreferences &preferences,
                                                          QWidget *parent) -> QWidget * {
        // The block as the reader shows a body (theme, font, colours), in a frame that takes its
        // height within the preview's bounds and scrolls a taller one.
        auto *frame = new QScrollArea(parent);
        frame->setObjectName(QStringLiteral("signatureBodyFrame"));
        frame->setFrameShape(QFrame::NoFrame);
        frame->setWidgetResizable(true);
        frame->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        frame->setAutoFillBackground(false);
        frame->viewport()->setAutoFillBackground(false);
        auto *body = new EmailBodyWebView(preferences);
        body->setContent(html, std::nullopt, true); // the user's own signature, images shown
        frame->setWidget(body);
        frame->setFixedHeight(SignaturePreview::idealBodyHeight);
        // The height starts at the ideal 112 and then follows the content, rounded up so that no
        // fraction of a pixel is cut off. A reported 100.2 gives 101, 40 gives 92, and 300 gives
        // 150 with the rest reached by scrolling.
        QObject::connect(body, &EmailBodyWebView::heightChanged, frame, [frame](double height) {
            frame->setFixedHeight(std::clamp(int(std::ceil(height)), SignaturePreview::minimumBodyHeight,
                                             SignaturePreview::maximumBodyHeight));
        });
        return frame;
    };
    return factory;
}

bool isReplyKind(ComposeSlot::Kind kind)
{
    return ComposeSlot::isReplyKind(kind);
}

} // namespace

// Looks the id up in the current list and returns a copy. The result is also empty when the id
// matches no entry, so a set id alone does not prove that there is a signature to apply.
std::optional<EmailSignature> ComposeSignatureState::selectedSignature() const
{
    if (!selectedSignatureId)
        return std::nullopt;
    for (const EmailSignature &s : signatures)
        if (s.id == *selectedSignatureId)
            return s;
    return std::nullopt;
}

void applySignature(ComposeSignatureState &state, const EmailSignature &signature,
                    const std::optional<EmailAccount> &account)
{
    if (!account)
        return;
    const std::optional<QString> withoutBlock = EmailSignatureService::removeSignatureBlock(state.htmlBodyText);
    auto [plain, html] =
        EmailSignatureService::insertSignature(signature, state.bodyText, withoutBlock, *account, !signature.isHtml);
    state.bodyText = std::move(plain);
    state.htmlBodyText = std::move(html);
}

// The choice is recorded even without an account. The bodies then stay as they are, but
// applySelectedSignature can still find the signature at send time.
void selectSignature(ComposeSignatureState &state, const EmailSignature &signature,
                     const std::optional<EmailAccount> &account)
{
    state.selectedSignatureId = signature.id;
    applySignature(state, signature, account);
}

void selectNoSignature(ComposeSignatureState &state)
{
    state.selectedSignatureId.reset();
    state.htmlBodyText = EmailSignatureService::removeSignatureBlock(state.htmlBodyText);
}

// A block already in place rules out another. Otherwise replies and forwards qualify whatever
// their body holds, a new message only while its body is blank (a lone newline is blank, "Hi" is
// not), and a reopened draft never does.
bool shouldInsertDefaultSignature(const ComposeSignatureState &state)
{
    if (EmailSignatureService::containsSignatureBlock(state.htmlBodyText))
        return false;
    if (isReplyKind(state.kind))
        return true;
    if (state.kind == ComposeSlot::Kind::newMessage)
        return state.bodyText.trimmed().isEmpty();
    return false;
}

std::pair<QString, std::optional<QString>> applySelectedSignature(const ComposeSignatureState &state,
                                                                  const QString &body,
                                                                  const std::optional<QString> &htmlBody,
                                                                  const EmailAccount &account)
{
    const std::optional<EmailSignature> signature = state.selectedSignature();
    if (!signature)
        return {body, htmlBody};
    if (signature->isHtml) {
        std::optional<QString> html = htmlBody;
        // A block that is already there is kept as it stands; inserting again would show the
        // signature twice.
        if (!EmailSignatureService::containsSignatureBlock(htmlBody))
            html = EmailSignatureService::insertSignature(*signature, body, htmlBody, account, false).second;
        return {EmailSignatureService::insertPlainSignature(*signature, body, account), html};
    }
    auto [plain, html] = EmailSignatureService::insertSignature(*signature, body, htmlBody, account, true);
    // The HTML body already shows this signature: keep it once.
    if (htmlBody) {
        // The search uses the escaped form because that is how plain text stands inside HTML: a
        // signature with an ampersand would not be found by its raw text.
        const QString escaped = EmailSignatureService::escapePlainTextForHtml(
            EmailSignatureService::renderedPlainText(*signature, account).trimmed());
        // contains() is true for an empty string, so without the first test a signature that
        // renders to nothing would count as already present.
        if (!escaped.isEmpty() && htmlBody->contains(escaped))
            html = htmlBody;
    }
    return {plain, html};
}

void fillSignatureMenu(QMenu &menu, const ComposeSignatureState &state, const SignatureMenuActions &actions)
{
    menu.clear();
    // clear() removes the actions but not the groups, which are children of the menu. Without this
    // step each refill would leave another group behind.
    qDeleteAll(menu.findChildren<QActionGroup *>(QString(), Qt::FindDirectChildrenOnly));
    if (!state.signatures.isEmpty()) {
        // One signature or none: an exclusive choice.
        auto *choice = new QActionGroup(&menu);
        choice->setExclusionPolicy(QActionGroup::ExclusionPolicy::Exclusive);
        QAction *none = menu.addAction(ui::text(QStringLiteral("无签名"), QStringLiteral("无签名")));
        none->setCheckable(true);
        choice->addAction(none);
        none->setChecked(!state.selectedSignatureId);
        // The callback is copied because the menu can outlive this call's arguments. triggered
        // answers to activation only, so the setChecked calls made while filling do not run it.
        QObject::connect(none, &QAction::triggered, &menu, [f = actions.selectNone] {
            if (f)
                f();
        });
        for (const EmailSignature &signature : state.signatures) {
            QAction *item = menu.addAction(menuText(signature.name));
            item->setCheckable(true);
            choice->addAction(item);
            item->setChecked(state.selectedSignatureId == signature.id);
            QObject::connect(item, &QAction::triggered, &menu, [f = actions.select, signature] {
                if (f)
                    f(signature);
            });
        }
    } else {
        QAction *empty = menu.addAction(ui::text(QStringLiteral("没有签名"), QStringLiteral("没有签名")));
        empty->setEnabled(false);
    }
    menu.addSeparator();
    QAction *manage = menu.addAction(symbolIcon(QStringLiteral("gearshape")),
                                     ui::text(QStringLiteral("管理签名"), QStringLiteral("管理签名")));
    QObject::connect(manage, &QAction::triggered, &menu, [f = actions.manage] {
        // The timer has its own copy of the callback and no context object, so the call still
        // happens if the menu is destroyed in the meantime.
        if (f)
            QTimer::singleShot(0, [f] { f(); });
    });
}

void SignaturePreview::setBodyViewFactory(BodyViewFactory factory)
{
    bodyFactory() = std::move(factory);
}

SignaturePreview::SignaturePreview(const QString &html, UserPreferences &preferences, QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("signaturePreview"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    auto *header = new QHBoxLayout;
    header->setSpacing(6);
    QFont small = font();
    small.setPixelSize(12);
    small.setWeight(QFont::Medium);
    auto *icon = new QLabel(this);
    icon->setTextFormat(Qt::PlainText);
    setSymbolPixmap(icon, QStringLiteral("signature"), 14);
    auto *title = new QLabel(ui::text(QStringLiteral("compose.signature.html.preview")), this);
    title->setTextFormat(Qt::PlainText);
    title->setFont(small);
    title->setForegroundRole(QPalette::PlaceholderText);
    header->addWidget(icon);
    header->addWidget(title);
    header->addStretch(1);
    column->addLayout(header);

    // The card is a plain widget that paints nothing itself; paintEvent draws its background and
    // border from its geometry.
    m_card = new QWidget(this);
    auto *cardLayout = new QVBoxLayout(m_card);
    cardLayout->setContentsMargins(12, 12, 12, 12);
    m_body = bodyFactory()(html, preferences, m_card);
    cardLayout->addWidget(m_body);
    column->addWidget(m_card);
}

void SignaturePreview::paintEvent(QPaintEvent *event)
{
    QWidget::paintEvent(event);
    const SkinColors colors = SkinColors::current();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The half-pixel inset centres the one-pixel pen on whole pixels: a card from 0 to 300 is
    // outlined from 0.5 to 299.5, so the line stays sharp and inside the card.
    const QRectF card = QRectF(m_card->geometry()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath path;
    path.addRoundedRect(card, 10, 10);
    p.fillPath(path, colors.cardBackground);
    p.setPen(QPen(colors.border, 1));
    p.drawPath(path);
}

} // namespace orvelle::ui
