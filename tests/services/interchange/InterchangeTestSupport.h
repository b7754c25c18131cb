#pragma once

#include "core/ClipTypes.h"
#include "core/store/Database.h"

#include <QFile>
#include <QString>
#include <gtest/gtest.h>

// A clip as capture would store it: fingerprint of its text, a fresh uuid, a fixed time.
inline ClipItem storedClip(const QString& text, ClipKind kind = ClipKind::text, double seconds = 1'700'000'000) {
    ClipItem clip;
    clip.kind = kind;
    clip.text = text;
    clip.createdAt = Date::fromSeconds(seconds);
    clip.fingerprint = Fingerprint::text(text);
    clip.uuid = Database::newUUIDString();
    return clip;
}

inline void writeBytes(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    ASSERT_EQ(file.write(bytes), bytes.size());
}

inline QByteArray readBytes(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}
