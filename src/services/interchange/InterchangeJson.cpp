#include "services/interchange/InterchangeJson.h"

#include <QDateTime>
#include <cmath>

namespace InterchangeJson {

QString isoDate(Date date) {
    const double seconds = std::floor(date.secondsSince1970);
    const QDateTime time = QDateTime::fromSecsSinceEpoch(qint64(seconds), Qt::UTC);
    return time.toString(Qt::ISODate);
}

std::optional<Date> parseIsoDate(const QString& text) {
    // Only the internet date-time form: a date, "T", a time and a zone.
    if (text.size() < 20 || text.at(10) != QLatin1Char('T'))
        return std::nullopt;
    const QDateTime time = QDateTime::fromString(text, Qt::ISODate);
    if (!time.isValid() || time.timeSpec() == Qt::LocalTime)
        return std::nullopt;
    return Date::fromSeconds(double(time.toSecsSinceEpoch()));
}

} // namespace InterchangeJson
