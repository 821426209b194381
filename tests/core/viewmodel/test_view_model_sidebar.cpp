// The sidebar's pure decisions: folder names, fixed entries, badge colours, an account's rows.
#include "test_registry.h"

#include "model/mail_store_keys.h"
#include "viewmodel/main_view_decisions.h"
#include "viewmodel/main_view_sidebar.h"

#include <QTest>

using namespace orvelle;

namespace {
// Checks the decisions behind the sidebar and the move menu as plain function calls on made-up
// folders, with no store, server or event loop. The helper gives a folder a fresh id and a path
// equal to its name, so two folders of one name differ by id but share a path. Account rows take
// two steps: a count callback splits the folders into those with mail and empty ones, and that
// split feeds the function that lays out the rows.
EmailFolder folder(const QString &name)
{
    return EmailFolder(QUuid::createUuid(), QUuid(), name, EmailFolderType::custom, name, 0, 0);
}
} // namespace

class TestViewModelSidebar : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void folderNames_data();
    void folderNames();
    void moveMenuFolders();
    void entries();
    void badges();
    void accountRows_data();
    void accountRows();
};

// A name is hidden when it is blank or still holds an encoded form: an encoded word, or a modified
// UTF-7 run that is well formed. Text that only resembles one stays visible.
void TestViewModelSidebar::folderNames_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("shown");
    QTest::newRow("plain") << "Projects" << true;
    QTest::newRow("blank") << "  \n" << false;
    QTest::newRow("empty") << "" << false;
    QTest::newRow("R&D-Team") << "R&D-Team" << true;
    QTest::newRow("Q&A-2024") << "Q&A-2024" << true;
    QTest::newRow("Why?=") << "Why?=" << true;
    QTest::newRow("=? alone") << "a =? b" << true;
    QTest::newRow("encoded word B") << "=?UTF-8?B?5pS25Lu2566x?=" << false;
    // Lower-case q and a position inside a path: neither letter case nor place may matter to the
    // match.
    QTest::newRow("encoded word q, inside a path") << "Archive/=?iso-8859-1?q?caf=E9?=" << false;
    QTest::newRow("modified UTF-7 run") << "&ZeVnLIqe-" << false;
    QTest::newRow("modified UTF-7 in a path") << "INBOX/&AOQ-rger" << false;
    QTest::newRow("run of printable ASCII") << "&AGEAYgBj-" << true; // "abc" must stand for itself
    // Three base64 characters carry 18 bits: one 16-bit unit and 2 bits of padding, which must be
    // zero. R is 010001, so the padding here is 01 and the run is not an encoding.
    QTest::newRow("run with non-zero padding") << "&AOR-" << true;
    // Two characters carry 12 bits, too few for a 16-bit unit.
    QTest::newRow("run shorter than a unit") << "&AB-" << true;
    // In modified UTF-7, "&-" stands for a plain ampersand and opens no run.
    QTest::newRow("literal ampersand escape") << "Tom &- Jerry" << true;
}

void TestViewModelSidebar::folderNames()
{
    QFETCH(QString, name);
    QFETCH(bool, shown);
    QCOMPARE(isFolderNameShown(name), shown);
}

void TestViewModelSidebar::entries()
{
    auto kinds = [](const QList<SidebarEntry> &entries) {
        QList<SidebarEntryKind> k;
        for (const auto &e : entries)
            k << e.kind;
        return k;
    };
    using K = SidebarEntryKind;
    // Compose and the follow-up entry come whatever the flags. The first flag adds the action
    // entry between them; the other two together add notes and the tag cloud after them.
    QCOMPARE(kinds(sidebarEntries(true, false, false)), (QList<K>{K::compose, K::actionInbox, K::followUpInbox}));
    QCOMPARE(kinds(sidebarEntries(false, true, true)),
             (QList<K>{K::compose, K::followUpInbox, K::notesInbox, K::tagCloud}));
    QCOMPARE(sidebarEntries(true, true, true).at(1).fallback, QStringLiteral("待办行动"));
}

void TestViewModelSidebar::badges()
{
    // Either count above zero turns the badge red; orange is left for both at zero.
    QCOMPARE(followUpBadgeColor(0, 0), SidebarBadgeColor::orange);
    QCOMPARE(followUpBadgeColor(1, 0), SidebarBadgeColor::red);
    QCOMPARE(followUpBadgeColor(0, 2), SidebarBadgeColor::red);
}

void TestViewModelSidebar::accountRows_data()
{
    QTest::addColumn<bool>("locked");
    QTest::addColumn<bool>("withFolders");
    QTest::addColumn<bool>("loading");
    QTest::addColumn<QList<int>>("kinds");
    using K = SidebarRowKind;
    const int vf = int(K::virtualFolder);
    // A locked account shows one row even though it has folders.
    QTest::newRow("locked") << true << true << false << QList<int>{int(K::locked)};
    // Four folders give two folder rows, INBOX and the uncounted Projects. Old is gathered under
    // the emptyFolders row, and the encoded name is dropped.
    QTest::newRow("folders") << false << true << false
                             << QList<int>{int(K::allMessages), vf, vf, vf, int(K::folder), int(K::folder),
                                           int(K::emptyFolders)};
    QTest::newRow("no folders, loading") << false << false << true
                                         << QList<int>{int(K::allMessages), vf, vf, vf, int(K::loadingFolders)};
    QTest::newRow("no folders") << false << false << false
                                << QList<int>{int(K::allMessages), vf, vf, vf, int(K::noFolders)};
}

void TestViewModelSidebar::accountRows()
{
    QFETCH(bool, locked);
    QFETCH(bool, withFolders);
    QFETCH(bool, loading);
    QFETCH(QList<int>, kinds);
    const EmailFolder inbox = folder(QStringLiteral("INBOX"));
    const EmailFolder empty = folder(QStringLiteral("Old"));
    const EmailFolder hidden = folder(QStringLiteral("&ZeVnLIqe-"));
    const EmailFolder uncounted = folder(QStringLiteral("Projects"));
    const QList<EmailFolder> folders =
        withFolders ? QList<EmailFolder>{inbox, hidden, empty, uncounted} : QList<EmailFolder>{};
    // Projects is not counted yet: not known to be empty.
    const auto split = splitSidebarFolders(folders, [&](const QUuid &id) -> std::optional<qint64> {
        if (id == uncounted.id)
            return std::nullopt;
        return id == inbox.id ? 5 : 0;
    });
    QList<int> got;
    // The third argument tells whether the split left anything to list, so an account with nothing
    // but hidden names counts as having no folders.
    for (const auto &row :
         sidebarAccountRows(locked, split, !split.withMail.isEmpty() || !split.empty.isEmpty(), loading))
        got << int(row.kind);
    QCOMPARE(got, kinds);
    if (withFolders) {
        // Four folders went in and three come out: the one with the encoded name is in neither
        // list, although its count of 0 would have put it with the empty ones.
        QCOMPARE(split.withMail.size(), 2);
        QCOMPARE(split.withMail.at(1).id, uncounted.id);
        QCOMPARE(split.empty.size(), 1);
        QCOMPARE(split.empty.at(0).id, empty.id);
    }
}

// Each server folder once; neither the folder shown nor the local Sent and Drafts folders.
void TestViewModelSidebar::moveMenuFolders()
{
    const EmailFolder inbox = folder(QStringLiteral("INBOX"));
    // The two server Drafts differ by id and share a path. Only one comes out, so duplicates are
    // judged by path.
    const EmailFolder drafts = folder(QStringLiteral("Drafts"));
    const EmailFolder draftsAgain = folder(QStringLiteral("Drafts"));
    EmailFolder localSent = folder(QStringLiteral("Sent"));
    // The path alone makes this folder local; its name is one a server folder could have too.
    localSent.path = localSentFolderPath;
    EmailFolder localDrafts = folder(QStringLiteral("Drafts"));
    localDrafts.path = localDraftsFolderPath;
    const EmailFolder archive = folder(QStringLiteral("Archive"));
    const QList<EmailFolder> targets =
        moveTargetFolders({inbox, drafts, localSent, draftsAgain, localDrafts, archive}, inbox.id);
    QStringList paths;
    for (const EmailFolder &f : targets)
        paths << f.path;
    // The result keeps the input order, with the first of the duplicates in its place.
    QCOMPARE(paths, (QStringList{QStringLiteral("Drafts"), QStringLiteral("Archive")}));
}

ORVELLE_TEST(TestViewModelSidebar)
#include "test_view_model_sidebar.moc"
