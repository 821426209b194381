// The compose editor under load: a keystroke to repaint on a 1 MB body (plain, and formatted once
// bold was applied), bold over a select-all of 1 MB, and a contact search over 500 contacts.
// Run with QT_QPA_PLATFORM=offscreen.
#include "database/contact_store.h"
#include "database/email_database.h"
#include "platform/paths.h"
#include "ui/compose/selectable_text_editor.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTest>
#include <QTextCursor>
#include <algorithm>
#include <cstdio>

using namespace orvelle;
using namespace orvelle::ui;

namespace {

double p95(QList<double> v)
{
    std::sort(v.begin(), v.end());
    return v.isEmpty() ? 0 : v.at(std::min<qsizetype>(v.size() - 1, qsizetype(v.size() * 0.95)));
}

QList<double> keystrokes(SelectableTextEditor &editor, int count)
{
    QList<double> times;
    for (int i = 0; i < count; ++i) {
        QElapsedTimer t;
        t.start();
        QTest::keyClick(&editor, Qt::Key_A);
        QCoreApplication::processEvents(); // the deferred refresh
        editor.viewport()->repaint();
        times << double(t.nsecsElapsed()) / 1e6;
    }
    return times;
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QString body;
    while (body.size() < 1024 * 1024)
        body += QStringLiteral("A line of an ordinary long message body, typed or quoted.\n");

    SelectableTextEditor editor;
    qsizetype published = 0;
    editor.onFormattedHTMLChange = [&](std::optional<QString> html) { published = html ? html->size() : 0; };
    editor.onTextChange = [](const QString &) {};
    editor.resize(800, 320);
    editor.show();
    editor.setBodyText(body);
    QCoreApplication::processEvents();
    QTextCursor end(editor.document());
    end.movePosition(QTextCursor::End);
    editor.setTextCursor(end);
    editor.setFocus();
    std::printf("1 MB body (%lld UTF-16 units)\n", static_cast<long long>(body.size()));
    std::printf("  keystroke to repaint, plain: p95 %.2f ms (target < 16)\n", p95(keystrokes(editor, 60)));

    QTextCursor all(editor.document());
    all.select(QTextCursor::Document);
    editor.setTextCursor(all);
    QElapsedTimer bold;
    bold.start();
    editor.setFormattingRequest(ComposeTextFormattingRequest{QUuid::createUuid(), ComposeTextFormattingStyle::bold});
    QCoreApplication::processEvents();
    std::printf("  bold over select-all: %.2f ms (target < 150)\n", double(bold.nsecsElapsed()) / 1e6);
    editor.setTextCursor(end);
    editor.moveCursor(QTextCursor::End);
    std::printf("  keystroke to repaint, formatted: p95 %.2f ms (target < 25)\n", p95(keystrokes(editor, 60)));

    QTemporaryDir dir;
    qputenv("XDG_DATA_HOME", dir.path().toUtf8());
    EmailDatabase database(dir.path() + QStringLiteral("/bench.sqlite"));
    {
        ContactStore seeding(database);
        for (int i = 0; i < 500; ++i) {
            StoredContact c;
            c.id = QUuid::createUuid();
            c.name = QStringLiteral("Person %1").arg(i);
            c.email = QStringLiteral("person%1@example.org").arg(i);
            c.frequency = 1 + i % 7;
            seeding.saveContact(c);
        }
    }
    ContactStore contacts(database);
    QList<double> searches;
    for (const QString &q : {QStringLiteral("per"), QStringLiteral("person49"), QStringLiteral("zzz"),
                             QStringLiteral("example"), QStringLiteral("Person 4")}) {
        for (int i = 0; i < 20; ++i) {
            QElapsedTimer t;
            t.start();
            const auto found = contacts.searchContacts(q, 5);
            searches << double(t.nsecsElapsed()) / 1e6;
            (void)found;
        }
    }
    std::printf("500 contacts: search p95 %.3f ms (target < 1)\n", p95(searches));
    return 0;
}
