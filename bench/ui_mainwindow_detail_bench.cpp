// The "detail" case of ui_mainwindow_bench: a message with 500 Cc recipients in the detail pane.
// Measures the first display and then updates of the recipient list (one address more or less:
// the header's rows are bound again, laid out and the window's next frame painted), and an
// unrelated publish.
#include "preferences/user_preferences.h"
#include "ui/reader/detail_contacts.h"
#include "ui/reader/email_detail_pane.h"
#include "viewmodel/email_view_model.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QLayout>
#include <QPainter>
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

    QList<double> binds;
    const auto display = [&](const EmailMessage &m) {
        QElapsedTimer t;
        t.start();
        pane->setMessage(m);
        pane->layout()->activate();
        binds << elapsedMs(t);
        // The frame as the window paints it: the pending updates of what is on screen.
        QApplication::processEvents();
        return elapsedMs(t);
    };
    const double first = display(withRecipients(500));
    QList<double> updates;
    binds.clear();
    for (int i = 0; i < 20; ++i)
        updates << display(withRecipients(i % 2 == 0 ? 501 : 500));
    const QList<double> updateBinds = binds;
    // The same count with one address renamed: nothing below the header moves.
    QList<double> renames;
    for (int i = 0; i < 20; ++i) {
        EmailMessage m = withRecipients(500);
        m.cc[250].email = QStringLiteral("renamed%1@example.org").arg(i);
        renames << display(m);
    }
    QList<double> unrelated;
    const EmailMessage same = withRecipients(500);
    display(same);
    for (int i = 0; i < 20; ++i)
        unrelated << display(same);
    // The chips alone: every chip of the list drawn for the first time (its picture made).
    const QList<ui::ContactChip *> chips = pane->findChildren<ui::ContactChip *>();
    QImage canvas(400, 40, QImage::Format_ARGB32_Premultiplied);
    QElapsedTimer chipTimer;
    chipTimer.start();
    for (ui::ContactChip *chip : chips)
        chip->render(&canvas);
    const double chipPaint = elapsedMs(chipTimer) / double(std::max<qsizetype>(1, chips.size()));
    std::printf("detail: first display of 500 Cc %.2f ms\n", first);
    std::printf("detail: one chip drawn the first time %.3f ms (%lld chips)\n", chipPaint, qlonglong(chips.size()));
    std::printf("detail: 500 Cc update to the painted frame median %.2f ms, max %.2f ms (budget 16 ms)\n",
                median(updates), *std::max_element(updates.begin(), updates.end()));
    std::printf("detail: of which bind and layout median %.2f ms (the rest is the paint)\n", median(updateBinds));
    std::printf("detail: one of 500 Cc renamed, to the painted frame median %.2f ms\n", median(renames));
    std::printf("detail: unrelated publish median %.2f ms\n", median(unrelated));
    return 0;
}
