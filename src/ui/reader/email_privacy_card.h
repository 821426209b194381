#pragma once
// EmailPrivacyCard: the message's privacy findings (remote resources, deceptive links, a sender
// check, text that steers an AI) in one collapsible card; a message with nothing to report takes
// no room. The report is computed on a worker, once per message and report inputs (bodies, sender,
// reply-to): a body that arrives after the open runs it again, a field update does not. A result
// for a message no longer shown is dropped.
// With images shown the tracker texts say the resources were loaded and no button is offered.
// Expanding animates the maximum height over 0.2 s. Mail-derived texts are plain text.
// Main thread only.
#include "model/email_message.h"
#include "model/email_privacy_report.h"
#include "ui/common/elided_label.h"

#include <QColor>
#include <QFuture>
#include <QStringList>
#include <QWidget>
#include <functional>
#include <optional>

class QLabel;
class QPropertyAnimation;
class QToolButton;
class QVBoxLayout;

namespace orvelle::ui {

// What the card shows for a report, without widgets.
struct PrivacyCardModel {
    enum class Accent { red, orange, blue };
    bool visible = false;
    Accent accent = Accent::blue;
    QString symbol;
    QString summary;
    bool trackersSection = false;
    QString trackersDetail;
    bool showImagesButton = false;
    bool linksSection = false;
    bool senderSection = false;
    bool injectionSection = false;
};
PrivacyCardModel privacyCardModel(const EmailPrivacyReport &report, bool imagesShown, bool hasShowImagesAction);

// True when the report of `a` also holds for `b` (same id, bodies, sender and reply-to). Shared
// bodies compare by their data, in constant time.
bool samePrivacyReportInputs(const EmailMessage &a, const EmailMessage &b);

// The shared report service's reports of the messages shown lately, each computed once on a
// worker; asking again for the same inputs shares the running or finished computation. Keeps the
// last few (their bodies stay shared with the message, not copied). Main thread only.
class PrivacyReportCache
{
public:
    static PrivacyReportCache &shared();
    QFuture<EmailPrivacyReport> report(const EmailMessage &message);
    // Reports started in this process (a probe for tests).
    static int computations();

private:
    struct Entry {
        EmailMessage inputs;
        QFuture<EmailPrivacyReport> future;
    };
    QList<Entry> m_entries;
};

class EmailPrivacyCard : public QWidget
{
    Q_OBJECT
public:
    using ReportSource = std::function<EmailPrivacyReport(const EmailMessage &)>;

    // onShowImages empty: no button (privacy mode). source empty: the shared report service.
    EmailPrivacyCard(const EmailMessage &message, std::function<void()> onShowImages, bool imagesShown,
                     ReportSource source = {}, QWidget *parent = nullptr);

    // Another message, or new report inputs of this one, loads the report again.
    void setMessage(const EmailMessage &message);
    void setImagesShown(bool shown);
    void setExpanded(bool expanded);
    bool isExpanded() const { return m_expanded; }
    const std::optional<EmailPrivacyReport> &report() const { return m_report; }
    const PrivacyCardModel &model() const { return m_model; }
    ElidedLabel *summaryLabel() const { return m_summary; }
    QToolButton *showImagesButton() const { return m_showImages; }

Q_SIGNALS:
    void reportReady();

private:
    void load();
    void apply(const EmailPrivacyReport &report);
    void rebuild();
    // The per-link and per-hit rows, built when the details are first shown: a newsletter can
    // hold thousands, and a collapsed card needs none of them.
    void buildRows();

    EmailMessage m_message;
    std::function<void()> m_onShowImages;
    bool m_imagesShown = false;
    ReportSource m_source;
    bool m_expanded = false;
    std::optional<EmailPrivacyReport> m_report;
    PrivacyCardModel m_model;
    quint64 m_loadSerial = 0;
    QColor m_accent;
    QLabel *m_icon = nullptr;
    ElidedLabel *m_summary = nullptr;
    QLabel *m_chevron = nullptr;
    QWidget *m_details = nullptr;
    QVBoxLayout *m_sections = nullptr;
    QToolButton *m_showImages = nullptr;
    QVBoxLayout *m_linkRows = nullptr;
    QVBoxLayout *m_injectionRows = nullptr;
    bool m_rowsBuilt = false;
    QPropertyAnimation *m_animation = nullptr;

protected:
    void paintEvent(QPaintEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
};

} // namespace orvelle::ui
