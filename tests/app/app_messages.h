#pragma once
// What the program's tests check of a message it shows.
#include <QLatin1Char>
#include <QRegularExpression>
#include <QString>

namespace tolvaren::testing {

// The program speaks Chinese: no English word in a message. A file's path
// stands on a line of its own and is left aside; PDF is the format's name.
inline bool AllChinese(const QString& message) {
  for (const QString& line : message.split(QLatin1Char('\n')))
    if (!line.startsWith(QLatin1Char('/')) &&
        QString(line).remove(QStringLiteral("PDF")).contains(QRegularExpression(QStringLiteral("[A-Za-z]{3,}"))))
      return false;
  return true;
}

}  // namespace tolvaren::testing
