#pragma once
// The dashboard's tiles and cards, painted. StatCard: a symbol, a figure and a title. SummaryCard:
// one summarised message (avatar, sender, date, subject, summary box, star/important badges and
// the first three AI tags); a click runs onSelect. Texts from mail are painted as plain text.
// Main thread only.
#include "model/email_message.h"
#include "ui/onboarding/card_activation.h"

#include <QColor>
#include <QWidget>
#include <functional>

namespace orvelle::ui::dashboard {

class StatCard : public QWidget
{
    Q_OBJECT
public:
    StatCard(QString title, QString value, QString icon, QColor color, QWidget *parent = nullptr);
    QString title() const { return m_title; }
    QString value() const { return m_value; }
    void setValue(QString value);
    QSize sizeHint() const override { return {160, 112}; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString m_title;
    QString m_value;
    QString m_icon;
    QColor m_color;
};

class SummaryCard : public ActivatableCard
{
    Q_OBJECT
public:
    SummaryCard(EmailMessage message, std::function<void()> onSelect, bool showFullSummary, QWidget *parent = nullptr);
    const EmailMessage &message() const { return m_message; }
    bool showFullSummary() const { return m_showFullSummary; }
    // The date label beside the sender (the message list's relative date).
    void setDateText(QString text);
    QSize sizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    void click() override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    int summaryLines(int width) const;

    EmailMessage m_message;
    std::function<void()> m_onSelect;
    bool m_showFullSummary;
    QString m_dateText;
};

} // namespace orvelle::ui::dashboard
