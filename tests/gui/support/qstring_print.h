#pragma once

#include <QString>

#include <ostream>

QT_BEGIN_NAMESPACE
// Readable failures: GoogleTest finds this beside QString.
inline void PrintTo(const QString& text, std::ostream* out) {
    *out << '"' << text.toStdString() << '"';
}
QT_END_NAMESPACE
