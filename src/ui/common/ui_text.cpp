/*
 * Gives widgets their localized texts and keeps them current when the language changes. Lookups go
 * to the localized functions; LanguageSwitch hears of a change from the manager, sends an event to
 * the open windows and then emits languageChanged, which followLanguage's callbacks run on.
 */
#include "ui/common/ui_text.h"

#include "model/localized_text.h"
#include "preferences/localization_manager.h"

#include <QApplication>
#include <QCoreApplication>
#include <QEvent>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QWidget>

namespace orvelle::ui {

QString text(const QString &key, const QString &fallback)
{
    return localized::text(key, fallback);
}

QString text(const QString &key)
{
    return localized::text(key);
}

QString countedText(const QString &key, qint64 count, const QString &fallback)
{
    // Without a fallback, the key itself is shown.
    return localized::counted(key, count, fallback.isEmpty() ? key : fallback);
}

QString formatList(const QString &format, const QStringList &args)
{
    return localized::format(format, args);
}

QLabel *plainLabel(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(parent);
    // Set before the text, so the label does not guess at rich text.
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    return label;
}

void labelStandardButtons(QMessageBox *box)
{
    static const struct {
        QMessageBox::StandardButton button;
        const char *key;
        const char *fallback;
    } labels[] = {
        {QMessageBox::Ok, "common.ok", "确定"},       {QMessageBox::Cancel, "common.cancel", "取消"},
        {QMessageBox::Yes, "common.yes", "是"},       {QMessageBox::No, "common.no", "否"},
        {QMessageBox::Close, "common.close", "关闭"},
    };
    // button() gives null for a button the box does not have, so add the buttons before calling
    // this.
    for (const auto &l : labels)
        if (QAbstractButton *b = box->button(l.button))
            b->setText(text(QString::fromLatin1(l.key), QString::fromUtf8(l.fallback)));
}

QString menuText(const QString &text)
{
    QString out = text;
    // "R&D" becomes "R&&D", which a menu shows as "R&D".
    out.replace(QLatin1Char('&'), QLatin1String("&&"));
    return out;
}

LanguageSwitch &LanguageSwitch::shared()
{
    // Never deleted, so it outlasts the objects connected to it.
    static auto *instance = new LanguageSwitch;
    return *instance;
}

void LanguageSwitch::follow(LocalizationManager &manager)
{
    // UniqueConnection keeps a second call for the same manager from relabelling twice.
    connect(&manager, &LocalizationManager::currentLanguageChanged, this, &LanguageSwitch::relabelOpenWindows,
            Qt::UniqueConnection);
}

void LanguageSwitch::relabelOpenWindows()
{
    // QWidget passes LanguageChange on to its children, so one event per window reaches every label.
    for (QWidget *window : QApplication::topLevelWidgets()) {
        QEvent event(QEvent::LanguageChange);
        // sendEvent delivers before it returns, so the event can live on the stack.
        QCoreApplication::sendEvent(window, &event);
    }
    Q_EMIT languageChanged();
}

void followLanguage(QObject *context, std::function<void()> relabel)
{
    relabel();
    // Using context as the receiver ends the connection when it is destroyed.
    QObject::connect(&LanguageSwitch::shared(), &LanguageSwitch::languageChanged, context, std::move(relabel));
}

} // namespace orvelle::ui
