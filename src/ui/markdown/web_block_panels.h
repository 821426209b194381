#pragma once
// The loading and error panels of the formula and diagram blocks. Texts from the document or the
// renderer (messages, sources) are shown as written. Main thread only.
#include <QColor>
#include <QWidget>

namespace orvelle::ui::markdown {

// A busy indicator over a translucent fill with a caption ("正在渲染 LaTeX...").
QWidget *loadingPanel(const QString &captionKey, const QColor &fill, const QColor &captionColor, QWidget *parent);
// The orange title row, the message, an optional caption ("原始代码") and the source.
QWidget *errorPanel(const QString &titleKey, const QString &message, const QString &sourceCaptionKey,
                    const QString &source, const QColor &textColor, const QColor &fill, QWidget *parent);

} // namespace orvelle::ui::markdown
