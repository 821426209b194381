#pragma once
// TagCloudView: the AI tags of the loaded mail as chips sized by their counts, narrowed by a
// search field; a click on a chip (or its context menu's filter item) filters the window's
// message list by that tag. The chips are painted by one widget over the flow arrangement (no
// widget per chip): they are hit-tested, reached with Tab, triggered with Return or Space, and
// each is an accessible child. The filter and the sizes are computed once per rebuild; a resize
// only arranges again. Main thread.
#include "followup/tag_cloud_presenters.h"

#include <QWidget>
#include <functional>

class QLabel;
class QLineEdit;
class QScrollArea;
class QStackedWidget;

namespace orvelle {
class EmailViewModel;
class UserPreferences;
} // namespace orvelle

namespace orvelle::ui {

// Where the counts come from and where a tag filter goes: the window's mail view model.
struct TagCloudSource {
    // Recomputes the statistics when they are stale, then answers them (highest count first).
    std::function<QList<TagStatistic>()> statistics;
    std::function<void(const QString &searchText)> setSearchText;
};

// The view model's cached statistics and search text. The statistics are read as the view model
// last computed them.
TagCloudSource tagCloudSource(EmailViewModel &viewModel);

class TagCloudCanvas : public QWidget
{
    Q_OBJECT
public:
    static constexpr double spacing = 8;
    static constexpr int padding = 16;

    struct Chip {
        QString tag;
        qint64 count = 0;
        double fontSize = 11;
        bool semibold = false;
        QColor color;
        QSizeF size;
    };

    explicit TagCloudCanvas(QWidget *parent = nullptr);

    // Builds the chips of the filtered list (sizes, fonts, colours) and arranges them.
    void setChips(const QList<TagStatistic> &filtered, const std::function<QColor(const QString &)> &colorOf);
    const QList<Chip> &chips() const { return m_chips; }
    // The chip rectangles in widget coordinates.
    QRectF chipRect(int index) const;
    int chipAt(const QPointF &point) const;
    int focusedChip() const { return m_focused; }
    void setFocusedChip(int index);

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    // Arranges for a width (the resize path).
    void arrange(double width);

Q_SIGNALS:
    void chipActivated(const QString &tag);
    void chipMenuRequested(int index, QPoint globalPosition);

protected:
    void paintEvent(QPaintEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    bool focusNextPrevChild(bool next) override;
    void focusInEvent(QFocusEvent *event) override;

private:
    QList<Chip> m_chips;
    FlowArrangement m_arrangement;
    double m_arrangedWidth = -1;
    int m_focused = -1;
};

class TagCloudView : public QWidget
{
    Q_OBJECT
public:
    static constexpr QSize minimumPanelSize{540, 400};
    static constexpr QSize idealPanelSize{620, 500};

    TagCloudView(TagCloudSource source, UserPreferences &preferences, QWidget *parent = nullptr);

    // Reads the statistics again and rebuilds the chips (the host calls it when they changed).
    void refresh();
    void filterByTag(const QString &tag);

    QLineEdit *searchField() const { return m_search; }
    TagCloudCanvas *canvas() const { return m_canvas; }
    bool showsEmptyState() const;
    QSize sizeHint() const override { return idealPanelSize; }

Q_SIGNALS:
    void dismissRequested();

protected:
    void keyPressEvent(QKeyEvent *event) override;

private:
    void showChipMenu(int index, QPoint globalPosition);

    TagCloudSource m_source;
    UserPreferences &m_preferences;
    QLineEdit *m_search = nullptr;
    QStackedWidget *m_stack = nullptr;
    QScrollArea *m_scroll = nullptr;
    TagCloudCanvas *m_canvas = nullptr;
};

} // namespace orvelle::ui
