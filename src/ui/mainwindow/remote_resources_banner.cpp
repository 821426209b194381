/*
 * Builds a card of icon, two texts, button and checkbox, then switches it between two looks by the
 * super privacy setting. The constructor creates the title and subtitle empty; applyMode fills
 * them, once at the end of construction and again whenever that setting changes. A click hands the
 * banner's own copy of the message and the checkbox state to the view model, and the banner itself
 * stays as it is.
 */
#include "ui/mainwindow/remote_resources_banner.h"

#include "preferences/user_preferences.h"
#include "ui/common/symbol_icon.h"
#include "ui/common/text_style.h"
#include "ui/common/ui_text.h"
#include "viewmodel/email_view_model.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace orvelle::ui {

namespace {
// The Part's texts are their own keys.
QString keyed(const char *text)
{
    // The literals hold non-ASCII text, so their bytes must be decoded as UTF-8.
    const QString t = QString::fromUtf8(text);
    return ui::text(t, t);
}
} // namespace

RemoteResourcesBanner::RemoteResourcesBanner(EmailMessage message, EmailViewModel &viewModel,
                                             UserPreferences &preferences, QWidget *parent)
    : QFrame(parent), m_message(std::move(message)), m_viewModel(viewModel), m_preferences(preferences)
{
    setObjectName(QStringLiteral("remoteBanner"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(12);
    auto *line = new QHBoxLayout;
    line->setSpacing(12);
    m_icon = new QLabel(this);
    m_icon->setTextFormat(Qt::PlainText);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(4);
    m_title = plainLabel(QString(), this);
    QFont titleFont = textStyleFont(TextStyle::subheadline);
    titleFont.setWeight(QFont::Medium);
    m_title->setFont(titleFont);
    m_subtitle = plainLabel(QString(), this);
    m_subtitle->setFont(textStyleFont(TextStyle::caption));
    texts->addWidget(m_title);
    texts->addWidget(m_subtitle);
    m_show = new QPushButton(keyed("显示图片"), this);
    m_show->setAccessibleName(m_show->text());
    m_show->setDefault(true);
    line->addWidget(m_icon);
    // The stretch gives the texts the spare width and keeps the button at the far edge.
    line->addLayout(texts, 1);
    line->addWidget(m_show);
    column->addLayout(line);
    m_remember = new QCheckBox(keyed("记住此选择（按发件人邮箱和域名）"), this);
    m_remember->setAccessibleName(m_remember->text());
    m_remember->setFont(textStyleFont(TextStyle::caption));
    column->addWidget(m_remember);

    EmailViewModel *vm = &m_viewModel;
    // The checkbox is read at the click, not when connecting. With the banner as context, the
    // connection ends when it is destroyed.
    connect(m_show, &QPushButton::clicked, this,
            [this, vm] { vm->applyImageDisplayChoice(m_message, true, m_remember->isChecked()); });
    connect(&m_preferences, &UserPreferences::settingChanged, this, [this](Setting setting) {
        if (setting == Setting::emailSuperPrivacyMode)
            applyMode();
    });
    // Must come after all the widgets exist, since it uses them, and is needed because the signal
    // reports only later changes.
    applyMode();
}

void RemoteResourcesBanner::applyMode()
{
    m_privacyMode = m_preferences.get<Setting::emailSuperPrivacyMode>();
    const QColor color = m_privacyMode ? QColor(0xFF, 0x95, 0x00) : QColor(0x00, 0x7A, 0xFF);
    setSymbolPixmap(m_icon, m_privacyMode ? QStringLiteral("lock.shield.fill") : QStringLiteral("photo.fill"), 20);
    m_title->setText(m_privacyMode ? keyed("超级隐私模式已启用") : keyed("此邮件包含外部图片"));
    m_subtitle->setText(m_privacyMode ? keyed("所有远程内容已被阻止，图片不会显示")
                                      : keyed("为了保护您的隐私，图片默认不显示"));
    // Hiding the checkbox does not clear it, so a tick is still there when the mode is switched
    // off.
    m_show->setVisible(!m_privacyMode);
    m_remember->setVisible(!m_privacyMode);
    QColor border = color;
    // An alpha of 0.2 is 51 of 255, so the orange border becomes #33ff9500; HexArgb is needed to
    // keep the alpha in the name. The id selector keeps the border off the child labels, which are
    // frames as well.
    border.setAlphaF(0.2f);
    setStyleSheet(
        QStringLiteral("#remoteBanner { background: palette(base); border: 1px solid %1; border-radius: 12px; }")
            .arg(border.name(QColor::HexArgb)));
}

} // namespace orvelle::ui
