#pragma once
// DataOtherSettingsTab: the memory entry (opens the monitor chart), the About entry (opens the
// About view as a sheet) and the support links. The memory monitor is first asked for when the tab
// paints for the first time, so monitoring starts then and never at launch. Links that the build
// leaves empty are hidden, and so is a block without rows. Main thread only.
#include <QDialog>
#include <QPointer>
#include <QWidget>
#include <functional>

class QLabel;
class QPushButton;

namespace orvelle::ui {

class MemoryMonitor;

class DataOtherSettingsTab : public QWidget
{
    Q_OBJECT
public:
    using MonitorProvider = std::function<MemoryMonitor &()>;
    // monitor: where the monitor comes from (default: MemoryMonitor::shared()).
    explicit DataOtherSettingsTab(QWidget *parent = nullptr, MonitorProvider monitor = {});

    QPushButton *memoryEntry() const { return m_memoryEntry; }
    QPushButton *aboutEntry() const { return m_aboutEntry; }
    QLabel *memoryText() const { return m_memoryText; }
    QWidget *supportSection() const { return m_support; }
    QDialog *openSheet() const { return m_sheet; }

    void showMemoryMonitor();
    void showAbout();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    MemoryMonitor &monitor();
    void retranslate();

    MonitorProvider m_provider;
    MemoryMonitor *m_monitor = nullptr;
    QPushButton *m_memoryEntry = nullptr;
    QLabel *m_memoryLabel = nullptr;
    QLabel *m_memoryText = nullptr;
    QPushButton *m_aboutEntry = nullptr;
    QLabel *m_aboutLabel = nullptr;
    QPushButton *m_supportLink = nullptr;
    QLabel *m_supportLabel = nullptr;
    QWidget *m_support = nullptr;
    QList<class FormSection *> m_sections;
    QPointer<QDialog> m_sheet;
};

} // namespace orvelle::ui
