// The "detail" case of ui_mainwindow_bench: a message with 500 Cc recipients in the detail pane.
// Measures the first display and then updates of the recipient list (one address more or less:
// the header's rows are bound again, laid out and painted), and an unrelated publish.
#include "preferences/user_preferences.h"
#include "ui/reader/email_detail_pane.h"
#include "viewmodel/email_view_model.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLayout>
#include <QScrollArea>
#include <algorithm>
#include <cstdio>

using namespace orvelle;

namespace {
double elapsedMs(const QElapsedTimer &t)
{
    return double(t.nsecsElapsed()) / 1e6;
}

double median(QList<double> v)
{
    std::sort(v.begin(), v.end());
    return v.isEmpty() ? 0 : v.at(v.size() / 2);
}

EmailMessage withRecipients(int count)
{
    EmailMessage m;
    m.id = QUuid::fromString(QStringLiteral("{0b9e8c1e-5d3a-4f5e-9a57-6a2b5c0d1e01}"));
    m.accountId = QUuid::createUuid();
    m.subject = QStringLiteral("All hands: planning for next year");
    m.from = EmailContact(QStringLiteral("Office"), QStringLiteral("office@example.org"));
    m.to = {EmailContact(QStringLiteral("Everyone"), QStringLiteral("all@example.org"))};
    for (int i = 0; i < count; ++i)
        m.cc << EmailContact(QStringLiteral("Colleague %1").arg(i), QStringLiteral("colleague%1@example.org").arg(i));
    m.date = QDateTime::currentDateTimeUtc();
    m.isRead = true;
    m.isBodyLoaded = true;
    m.textBody = QStringLiteral("See you there.");
    return m;
}
} // namespace

int runDetailBench(EmailViewModel &viewModel, UserPreferences &preferences)
{
    QScrollArea scroll;
    scroll.setWidgetResizable(true);
    auto *pane = new ui::EmailDetailPane(viewModel, preferences);
    scroll.setWidget(pane);
    scroll.resize(760, 900);
    scroll.show();
    QApplication::processEvents();

    const auto display = [&](const EmailMessage &m) {
        QElapsedTimer t;
        t.start();
        pane->setMessage(m);
        pane->layout()->activate();
        scroll.widget()->repaint();
        return elapsedMs(t);
    };
    const double first = display(withRecipients(500));
    QList<double> updates;
    for (int i = 0; i < 20; ++i)
        updates << display(withRecipients(i % 2 == 0 ? 501 : 500));
    QList<double> unrelated;
    const EmailMessage same = withRecipients(500);
    display(same);
    for (int i = 0; i < 20; ++i)
        unrelated << display(same);
    std::printf("detail: first display of 500 Cc %.2f ms\n", first);
    std::printf("detail: 500 Cc update median %.2f ms, max %.2f ms (budget 16 ms)\n", median(updates),
                *std::max_element(updates.begin(), updates.end()));
    std::printf("detail: unrelated publish median %.2f ms\n", median(unrelated));
    return 0;
}
