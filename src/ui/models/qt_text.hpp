#pragma once
// Text between the application's UTF-8 strings and Qt's strings.

#include <QString>

#include <string>
#include <string_view>

namespace ondrel {

inline QString to_qt(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

inline std::string to_std(const QString& text) {
    return text.toStdString();
}

}  // namespace ondrel
