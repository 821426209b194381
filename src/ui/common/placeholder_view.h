#pragma once
// Stand-ins for views that a part of the program did not install carry this mark, so that the
// assembled window can be checked for them (and tells apart a stand-in from the real view of the
// same object name).
#include <QVariant>
#include <QWidget>

namespace orvelle::ui {

inline constexpr char placeholderViewProperty[] = "placeholderView";

inline QWidget *markPlaceholderView(QWidget *view)
{
    if (view)
        view->setProperty(placeholderViewProperty, true);
    return view;
}

inline bool isPlaceholderView(const QObject *object)
{
    return object && object->property(placeholderViewProperty).toBool();
}

} // namespace orvelle::ui
