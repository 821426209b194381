#pragma once
// PersistentThreeColumnSplitView lays out three columns (sidebar, message list, detail) with two
// 8 px dividers, by threeColumnWidths over two ratios stored under `storageKey` + ".sidebarRatio"
// and ".messageListRatio". A drag changes the ratios in memory and relays out at once; the file
// is written at most every 300 ms and when the drag ends. The container owns the three columns.
// Main thread only; the settings object must outlive it.
#include "viewmodel/three_column_layout.h"

#include <QWidget>
#include <optional>

namespace orvelle {
class UserDefaults;
namespace timing {
class ThrottleLatest;
}
} // namespace orvelle

namespace orvelle::ui {

class ThreeColumnDividerHandle;

class PersistentThreeColumnSplitView : public QWidget
{
    Q_OBJECT
public:
    PersistentThreeColumnSplitView(UserDefaults &defaults, const QString &storageKey, QWidget *sidebar,
                                   QWidget *messageList, QWidget *detail, QWidget *parent = nullptr);
    ~PersistentThreeColumnSplitView() override;

    QWidget *sidebar() const { return m_sidebar; }
    QWidget *messageList() const { return m_messageList; }
    QWidget *detail() const { return m_detail; }
    QWidget *divider(ThreeColumnDivider which) const;
    QString storageKey() const { return m_storageKey; }

    // The ratios in memory (what the next layout reads).
    std::optional<double> sidebarRatio() const { return m_sidebarRatio; }
    std::optional<double> messageListRatio() const { return m_messageListRatio; }
    // The widths of the last layout.
    ThreeColumnWidths currentWidths() const { return m_widths; }

    // The drag of a divider (the handles call these; tests may too). Translation in pixels.
    void beginDrag(ThreeColumnDivider which);
    void dragTo(ThreeColumnDivider which, double translation);
    void endDrag();
    // Writes pending ratios now.
    void flush();

Q_SIGNALS:
    void ratiosWritten();

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void relayout();
    void write(double sidebar, double list);
    std::optional<double> stored(const QString &suffix) const;

    UserDefaults &m_defaults;
    QString m_storageKey;
    QWidget *m_sidebar;
    QWidget *m_messageList;
    QWidget *m_detail;
    ThreeColumnDividerHandle *m_first;
    ThreeColumnDividerHandle *m_second;
    std::optional<double> m_sidebarRatio;
    std::optional<double> m_messageListRatio;
    ThreeColumnWidths m_widths;
    std::optional<ThreeColumnWidths> m_dragStartWidths;
    timing::ThrottleLatest *m_throttle;
    bool m_dirty = false;
};

// One divider: a 1 px line at 0.14 of the secondary colour in an 8 px area with the split cursor.
class ThreeColumnDividerHandle : public QWidget
{
    Q_OBJECT
public:
    ThreeColumnDividerHandle(ThreeColumnDivider which, PersistentThreeColumnSplitView *split);
    ThreeColumnDivider which() const { return m_which; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    ThreeColumnDivider m_which;
    PersistentThreeColumnSplitView *m_split;
    double m_pressX = 0;
    bool m_dragging = false;
};

} // namespace orvelle::ui
