// The station window's texts: the core speaks UTF-8 in std::string, the controls QString.
#pragma once

#include <QString>
#include <string>

namespace kisshex::ui {

inline QString qs(const std::string& text) {
    return QString::fromStdString(text);
}

inline std::string ss(const QString& text) {
    return text.toStdString();
}

} // namespace kisshex::ui
