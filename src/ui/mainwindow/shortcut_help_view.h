#pragma once
// ShortcutHelpView: the sheet that lists fourteen of the main window's single-key shortcuts in
// three sections (navigation, actions, organize). A window-modal dialog of a fixed 620 x 360;
// it reads no data. Key caps are literal; every other text comes from the string tables.
#include <QDialog>
#include <QStringList>

namespace orvelle::ui {

class ShortcutHelpView : public QDialog
{
    Q_OBJECT
public:
    struct Row {
        const char *keyCap; // UTF-8, shown as written
        const char *descriptionKey;
        const char *fallback;
    };
    struct Section {
        const char *titleKey;
        const char *fallback;
        QList<Row> rows;
    };
    static const QList<Section> &sections();
    static constexpr int keyCapWidth = 50;
    // Column widths for the natural widths within a room: all natural when they fit, otherwise
    // the widest columns are cut to one common width and the narrower keep theirs.
    static QList<int> shareWidth(const QList<int> &natural, int room);

    explicit ShortcutHelpView(QWidget *parent = nullptr);
    // The key caps shown, in order.
    QStringList keyCaps() const;
};

} // namespace orvelle::ui
