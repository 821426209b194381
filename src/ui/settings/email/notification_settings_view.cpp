/*
 * Builds the notification page, writes each edit straight to the preferences and redraws the
 * controls from them. Data runs in a loop: a control's handler calls a setter on m_preferences,
 * settingChanged leads to refresh(), and refresh() loads the stored values back while m_refreshing
 * keeps the handlers quiet. The permission row has its own path, from the service's
 * authorizationStatusChanged to refreshStatus(). The constructor has to build all the groups
 * before bindSettings() and the first refresh(), because both dereference the widgets the builders
 * create.
 */
#include "ui/settings/email/notification_settings_view.h"

#include "preferences/user_preferences.h"
#include "receive/email_notification_service.h"
#include "ui/common/symbol_icon.h"
#include "ui/common/text_style.h"
#include "ui/common/ui_text.h"
#include "viewmodel/email_settings_logic.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace orvelle::ui {

namespace {

// The text key doubles as the object name, so one string selects the translation and lets
// findChild locate the box. Renaming a key changes both.
QCheckBox *toggle(const QString &key, const QString &fallback, QWidget *parent)
{
    auto *box = new QCheckBox(text(key, fallback), parent);
    box->setObjectName(key);
    return box;
}

// Each item carries its hour as item data, equal to its position in the labels: the label at index
// 9 stores 9. Reading and selecting go through that data and not the label, so the wording of the
// labels can change freely.
QComboBox *hourPicker(QWidget *parent)
{
    auto *box = new QComboBox(parent);
    const QStringList labels = settings::hourLabels();
    for (int h = 0; h < labels.size(); ++h)
        box->addItem(labels.at(h), h);
    box->setFixedWidth(80);
    return box;
}

// Holds text keys with their fallbacks instead of finished strings; refreshStatus() resolves them
// through text() each time it runs.
struct StatusLook {
    QString symbol;
    QColor color;
    QString titleKey, titleFallback, descriptionKey, descriptionFallback;
};

// Known statuses return from inside the switch and everything else drops to the last return, so
// the caller gets a complete look for any value. Authorized and provisional share symbol and
// description and differ only in the title.
StatusLook lookOf(NotificationAuthorizationStatus status)
{
    switch (status) {
    case NotificationAuthorizationStatus::notDetermined:
        return {QStringLiteral("bell.badge"),
                QColor(255, 149, 0),
                QStringLiteral("notification.permission.notDetermined"),
                QStringLiteral("尚未请求通知权限"),
                QStringLiteral("notification.permission.notDetermined.description"),
                QStringLiteral("启动时会检查权限；也可以在这里手动请求或打开系统设置。")};
    case NotificationAuthorizationStatus::denied:
        return {QStringLiteral("xmark.circle.fill"),
                QColor(255, 59, 48),
                QStringLiteral("notification.permission.denied"),
                QStringLiteral("通知已被系统关闭"),
                QStringLiteral("notification.permission.denied.description"),
                QStringLiteral("请在系统设置中允许 Orvelle 通知。")};
    case NotificationAuthorizationStatus::authorized:
        return {QStringLiteral("checkmark.circle.fill"),
                QColor(52, 199, 89),
                QStringLiteral("notification.permission.authorized"),
                QStringLiteral("已允许通知"),
                QStringLiteral("notification.permission.enabled.description"),
                QStringLiteral("Orvelle 可以在后台收到新邮件时发送系统通知。")};
    case NotificationAuthorizationStatus::provisional:
        return {QStringLiteral("checkmark.circle.fill"),
                QColor(52, 199, 89),
                QStringLiteral("notification.permission.provisional"),
                QStringLiteral("临时允许通知"),
                QStringLiteral("notification.permission.enabled.description"),
                QStringLiteral("Orvelle 可以在后台收到新邮件时发送系统通知。")};
    // A status added to the enum later lands here and shows as unknown; because of this default
    // the compiler does not warn about the missing case.
    default:
        break;
    }
    return {QStringLiteral("questionmark.circle"),
            QColor(142, 142, 147),
            QStringLiteral("notification.permission.unknown"),
            QStringLiteral("通知状态未知"),
            QStringLiteral("notification.permission.unknown.description"),
            QStringLiteral("请打开系统设置确认通知权限。")};
}

} // namespace

NotificationSettingsView::NotificationSettingsView(UserPreferences &preferences, EmailNotificationService &service,
                                                   QWidget *parent)
    : QWidget(parent), m_preferences(preferences), m_service(service)
{
    setObjectName(QStringLiteral("notificationSettings"));
    auto *v = new QVBoxLayout(this);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(16);

    v->addWidget(buildPermissionGroup());

    m_master = toggle(QStringLiteral("notification.enabled"), QStringLiteral("新邮件通知"), this);
    v->addWidget(m_master);

    // One container holds everything that depends on the master switch, so refresh() can hide it
    // with a single call. It must exist before the next three builders run, since they use it as
    // the parent of their group boxes.
    m_groups = new QWidget(this);
    auto *g = new QVBoxLayout(m_groups);
    g->setContentsMargins(0, 0, 0, 0);
    g->setSpacing(16);
    g->addWidget(buildOptionsGroup());
    g->addWidget(buildDndGroup());
    g->addWidget(buildVipGroup());
    v->addWidget(m_groups);

    bindSettings();
    // textChanged fires only when the text changes, so the handler that manages this button has
    // not run yet for the empty field and the starting state is set by hand.
    m_vipAdd->setEnabled(false);
    // The controls are already connected here; the m_refreshing guard is what stops this first
    // load from being written back as if the user had made the changes.
    refresh();
    refreshStatus();
}

// Parented to the view and not to m_groups, so the permission row stays visible while the master
// switch is off. The buttons only call the service; the row itself changes when the service
// reports back through its signal.
QGroupBox *NotificationSettingsView::buildPermissionGroup()
{
    auto *permission =
        new QGroupBox(text(QStringLiteral("notification.system.permission"), QStringLiteral("系统通知权限")), this);
    auto *row = new QHBoxLayout(permission);
    row->setContentsMargins(8, 4, 8, 4);
    row->setSpacing(10);
    m_statusIcon = new QLabel(permission);
    m_statusIcon->setTextFormat(Qt::PlainText);
    row->addWidget(m_statusIcon);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(3);
    // Title and description start empty and get their text from refreshStatus() at the end of the
    // constructor.
    m_statusTitle = plainLabel(QString(), permission);
    QFont callout = textStyleFont(TextStyle::callout);
    callout.setWeight(QFont::DemiBold);
    m_statusTitle->setFont(callout);
    texts->addWidget(m_statusTitle);
    m_statusDescription = plainLabel(QString(), permission);
    m_statusDescription->setFont(textStyleFont(TextStyle::caption));
    m_statusDescription->setForegroundRole(QPalette::PlaceholderText);
    m_statusDescription->setWordWrap(true);
    texts->addWidget(m_statusDescription);
    // The stretch gives spare width to the text column, which lets the description wrap late and
    // keeps the buttons at the far end of the row.
    row->addLayout(texts, 1);
    m_request = new QPushButton(text(QStringLiteral("notification.permission.request"), QStringLiteral("请求权限")),
                                permission);
    m_openSettings = new QPushButton(
        text(QStringLiteral("notification.permission.openSettings"), QStringLiteral("打开系统设置")), permission);
    for (QPushButton *b : {m_request, m_openSettings}) {
        // Inside a QDialog a push button is auto-default, and Return pressed in a line edit could
        // then click it.
        b->setAutoDefault(false);
        row->addWidget(b);
    }
    // With the service as receiver, the connection ends by itself when either the button or the
    // service is destroyed.
    connect(m_request, &QPushButton::clicked, &m_service, &EmailNotificationService::requestAuthorization);
    connect(m_openSettings, &QPushButton::clicked, &m_service,
            &EmailNotificationService::openSystemNotificationSettings);
    connect(&m_service, &EmailNotificationService::authorizationStatusChanged, this,
            &NotificationSettingsView::refreshStatus);
    return permission;
}

QGroupBox *NotificationSettingsView::buildOptionsGroup()
{
    auto *options = new QGroupBox(text(QStringLiteral("notification.options"), QStringLiteral("通知选项")), m_groups);
    auto *o = new QVBoxLayout(options);
    o->setSpacing(8);
    m_sound = toggle(QStringLiteral("notification.sound"), QStringLiteral("声音"), options);
    m_badge = toggle(QStringLiteral("notification.badge"), QStringLiteral("图标角标"), options);
    m_preview = toggle(QStringLiteral("notification.preview"), QStringLiteral("显示预览"), options);
    m_vipOnly = toggle(QStringLiteral("notification.vip_only"), QStringLiteral("仅 VIP 发件人"), options);
    for (QCheckBox *b : {m_sound, m_badge, m_preview, m_vipOnly})
        o->addWidget(b);
    return options;
}

QGroupBox *NotificationSettingsView::buildDndGroup()
{
    auto *dnd = new QGroupBox(text(QStringLiteral("notification.dnd"), QStringLiteral("勿扰时段")), m_groups);
    auto *d = new QVBoxLayout(dnd);
    d->setSpacing(8);
    m_dnd = toggle(QStringLiteral("notification.dnd.enabled"), QStringLiteral("启用勿扰时段"), dnd);
    d->addWidget(m_dnd);
    // The two labels and pickers share one widget so that refresh() can hide the whole line when
    // quiet hours are off.
    m_hoursRow = new QWidget(dnd);
    auto *hours = new QHBoxLayout(m_hoursRow);
    hours->setContentsMargins(0, 0, 0, 0);
    QLabel *fromLabel = plainLabel(text(QStringLiteral("notification.dnd.from"), QStringLiteral("从")), m_hoursRow);
    m_from = hourPicker(m_hoursRow);
    m_from->setObjectName(QStringLiteral("dndFrom"));
    // A picker announces only an hour, so the neighbouring label's text is reused to tell
    // assistive tools which end of the range it sets.
    m_from->setAccessibleName(fromLabel->text());
    QLabel *toLabel = plainLabel(text(QStringLiteral("notification.dnd.to"), QStringLiteral("到")), m_hoursRow);
    m_to = hourPicker(m_hoursRow);
    m_to->setObjectName(QStringLiteral("dndTo"));
    m_to->setAccessibleName(toLabel->text());
    hours->addWidget(fromLabel);
    hours->addWidget(m_from);
    hours->addWidget(toLabel);
    hours->addWidget(m_to);
    hours->addStretch();
    d->addWidget(m_hoursRow);
    return dnd;
}

QGroupBox *NotificationSettingsView::buildVipGroup()
{
    auto *vip = new QGroupBox(text(QStringLiteral("notification.vip.title"), QStringLiteral("VIP 发件人")), m_groups);
    auto *vv = new QVBoxLayout(vip);
    vv->setSpacing(8);
    auto *input = new QHBoxLayout;
    m_vipField = new QLineEdit(vip);
    m_vipField->setObjectName(QStringLiteral("vipField"));
    m_vipField->setPlaceholderText(
        text(QStringLiteral("notification.vip.placeholder"), QStringLiteral("输入邮箱地址")));
    // The placeholder disappears once something is typed; the accessible name keeps the field
    // identified.
    m_vipField->setAccessibleName(m_vipField->placeholderText());
    m_vipAdd = new QPushButton(text(QStringLiteral("notification.vip.add"), QStringLiteral("添加")), vip);
    m_vipAdd->setAutoDefault(false);
    input->addWidget(m_vipField, 1);
    input->addWidget(m_vipAdd);
    vv->addLayout(input);
    // The rows get a layout that holds nothing else, so rebuildVIPRows() can empty it completely
    // and vipRows() can walk it without meeting the input line.
    auto *rows = new QWidget(vip);
    m_vipRows = new QVBoxLayout(rows);
    m_vipRows->setContentsMargins(0, 0, 0, 0);
    vv->addWidget(rows);
    return vip;
}

// Connects each control to its setting. It may run only once, because a second call would add a
// second set of connections and write each edit twice.
void NotificationSettingsView::bindSettings()
{
    // toggled also fires when setChecked() changes the state from code, so without the
    // m_refreshing test refresh() would write stored values back while it is still loading them.
    auto bindBool = [this](QCheckBox *box, Setting s) {
        connect(box, &QCheckBox::toggled, this, [this, s](bool on) {
            if (!m_refreshing)
                m_preferences.setBool(s, on);
        });
    };
    bindBool(m_master, Setting::emailNotificationsEnabled);
    bindBool(m_sound, Setting::emailNotifySoundEnabled);
    bindBool(m_badge, Setting::emailNotifyBadgeEnabled);
    bindBool(m_preview, Setting::emailNotifyPreviewEnabled);
    bindBool(m_vipOnly, Setting::emailNotifyVIPOnly);
    bindBool(m_dnd, Setting::emailDoNotDisturbEnabled);
    // activated fires on a user's choice and not on setCurrentIndex(), so loading a stored hour
    // does not come through here. The value written is the item's data: choosing the item that
    // holds 22 stores 22.
    auto bindHour = [this](QComboBox *box, Setting s) {
        connect(box, &QComboBox::activated, this, [this, box, s](int index) {
            if (!m_refreshing && index >= 0)
                m_preferences.setInteger(s, box->itemData(index).toInt());
        });
    };
    bindHour(m_from, Setting::emailDoNotDisturbFrom);
    bindHour(m_to, Setting::emailDoNotDisturbTo);
    // Only emptiness is tested here. Whether the text is acceptable is decided by
    // addingVIPSender() when the button is clicked.
    connect(m_vipField, &QLineEdit::textChanged, this,
            [this](const QString &t) { m_vipAdd->setEnabled(!t.isEmpty()); });
    connect(m_vipAdd, &QPushButton::clicked, this, &NotificationSettingsView::addVIPSender);
    // refresh() takes no argument, so a change to any setting reloads all the controls and
    // rebuilds the VIP rows, including changes this view has just written itself.
    connect(&m_preferences, &UserPreferences::settingChanged, this, &NotificationSettingsView::refresh);
}

// The permission can be changed in the system settings while this page is hidden, so each show
// asks the service again. The row keeps its previous status until authorizationStatusChanged
// fires.
void NotificationSettingsView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    m_service.refreshAuthorizationStatus();
}

void NotificationSettingsView::refreshStatus()
{
    const NotificationAuthorizationStatus status = m_service.authorizationStatus();
    const StatusLook look = lookOf(status);
    setSymbolPixmap(m_statusIcon, look.symbol, 22);
    // A pixmap does not reveal which symbol it came from; the property keeps the name readable on
    // the label.
    m_statusIcon->setProperty("symbol", look.symbol);
    m_statusTitle->setText(text(look.titleKey, look.titleFallback));
    m_statusDescription->setText(text(look.descriptionKey, look.descriptionFallback));
    m_request->setVisible(status == NotificationAuthorizationStatus::notDetermined);
    m_openSettings->setVisible(m_service.canOpenSystemNotificationSettings());
}

// Loads the stored values into the controls, then derives visibility from the boxes just set, so
// the order matters: m_groups and m_hoursRow must follow their switches.
void NotificationSettingsView::refresh()
{
    m_refreshing = true;
    m_master->setChecked(m_preferences.boolValue(Setting::emailNotificationsEnabled));
    m_sound->setChecked(m_preferences.boolValue(Setting::emailNotifySoundEnabled));
    m_badge->setChecked(m_preferences.boolValue(Setting::emailNotifyBadgeEnabled));
    m_preview->setChecked(m_preferences.boolValue(Setting::emailNotifyPreviewEnabled));
    m_vipOnly->setChecked(m_preferences.boolValue(Setting::emailNotifyVIPOnly));
    m_dnd->setChecked(m_preferences.boolValue(Setting::emailDoNotDisturbEnabled));
    // An hour the pickers do not offer shows no selection and stays as stored.
    m_from->setCurrentIndex(m_from->findData(int(m_preferences.integerValue(Setting::emailDoNotDisturbFrom))));
    // findData() returns -1 when no item holds the value, as with a stored 30, and
    // setCurrentIndex(-1) clears the selection.
    m_to->setCurrentIndex(m_to->findData(int(m_preferences.integerValue(Setting::emailDoNotDisturbTo))));
    m_groups->setVisible(m_master->isChecked());
    m_hoursRow->setVisible(m_dnd->isChecked());
    // The guard can end before the VIP rows are rebuilt, because their buttons react only to
    // clicks.
    m_refreshing = false;
    rebuildVIPRows();
}

// Reads the addresses from the row widgets and not from the preferences, so it reports what is on
// display, in display order.
QStringList NotificationSettingsView::vipRows() const
{
    QStringList out;
    for (int i = 0; i < m_vipRows->count(); ++i)
        if (QWidget *w = m_vipRows->itemAt(i)->widget())
            out << w->property("address").toString();
    return out;
}

// Drops all the rows and creates them again from the stored list, with no attempt to match old
// rows to new ones.
void NotificationSettingsView::rebuildVIPRows()
{
    while (QLayoutItem *item = m_vipRows->takeAt(0)) {
        if (QWidget *w = item->widget()) {
            // This can run inside a click on a row's own remove button, by way of
            // removeVIPSender() and settingChanged. Deleting the row at once would destroy the
            // button while it is still emitting, so the row is hidden and detached now and
            // destroyed later by the event loop.
            w->hide();
            w->setParent(nullptr);
            w->deleteLater();
        }
        // takeAt() hands the layout item to the caller, and deleting the item does not delete its
        // widget.
        delete item;
    }
    for (const QString &address : m_preferences.textListValue(Setting::emailVIPSenders)) {
        // Created without a parent; adding it to m_vipRows at the end of the loop gives it to the
        // widget that owns that layout.
        auto *row = new QWidget;
        row->setProperty("address", address);
        auto *h = new QHBoxLayout(row);
        h->setContentsMargins(0, 0, 0, 0);
        auto *star = new QLabel(row);
        star->setTextFormat(Qt::PlainText);
        setSymbolPixmap(star, QStringLiteral("star.fill"), 12);
        h->addWidget(star);
        QLabel *label = plainLabel(address, row);
        label->setFont(textStyleFont(TextStyle::callout));
        h->addWidget(label);
        h->addStretch();
        auto *remove = new QToolButton(row);
        remove->setIcon(symbolIcon(QStringLiteral("xmark.circle.fill")));
        remove->setAutoRaise(true);
        remove->setToolTip(text(QStringLiteral("delete"), QStringLiteral("删除")));
        remove->setAccessibleName(remove->toolTip());
        h->addWidget(remove);
        // The address is captured by copy because the loop variable is gone by the time of a
        // click. removeVIPSender() receives a reference to that copy, which stays valid because
        // the button's deletion is deferred.
        connect(remove, &QToolButton::clicked, this, [this, address] { removeVIPSender(address); });
        m_vipRows->addWidget(row);
    }
}

// When addingVIPSender() returns no list, nothing is stored and the typed text stays in the field
// for correction.
void NotificationSettingsView::addVIPSender()
{
    const auto list =
        settings::addingVIPSender(m_preferences.textListValue(Setting::emailVIPSenders), m_vipField->text());
    if (!list)
        return;
    m_preferences.setTextList(Setting::emailVIPSenders, *list);
    // Clearing the field also disables the add button through the textChanged handler.
    m_vipField->clear();
}

// Works by address on a freshly read list, not by row number, so rows that are out of date cannot
// cause a different sender to be removed. The row itself goes when settingChanged brings on a
// rebuild.
void NotificationSettingsView::removeVIPSender(const QString &address)
{
    m_preferences.setTextList(
        Setting::emailVIPSenders,
        settings::removingVIPSender(m_preferences.textListValue(Setting::emailVIPSenders), address));
}

} // namespace orvelle::ui
