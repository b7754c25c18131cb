#pragma once

#include <QImage>
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>
#include <stdexcept>

// One recognised line of an image. The box is normalised to the image (0...1 of its width and height)
// with the origin at the lower-left corner and y growing upwards: `y` is the bottom edge. A reader that
// draws from the top takes 1 - y - height as the top edge.
struct RecognizedLine {
    QString text; // trimmed, never empty
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;

    bool operator==(const RecognizedLine&) const = default;

    // The stored form: a compact JSON array of {"text","x","y","width","height"} objects;
    // nothing for an empty list (an image without lines stores no lines text).
    static std::optional<QString> encode(const QList<RecognizedLine>& lines);
    // The stored form back; nothing, non-JSON, or anything but an array of lines gives an empty list.
    static QList<RecognizedLine> decode(const std::optional<QString>& json);
    // The lines' texts joined with "\n".
    static QString joinedText(const QList<RecognizedLine>& lines);
};

// Thrown when an image cannot be recognised; what() is the message for the diagnostics log.
class TextRecognitionError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Text recognition with Tesseract. Safe to call from any number of threads at once: each call borrows
// an engine of its own from a small pool.
namespace TextRecognizer {
// Recognition languages in order of preference (BCP-47 identifiers).
const QStringList& preferredLanguages();
// The Tesseract language of a preferred identifier ("de-DE" -> "deu"); empty when there is none.
QString tesseractLanguage(const QString& identifier);
// The languages used, as Tesseract's "a+b+c": English always, and every other preferred language whose
// data is installed, in the order of preference.
QString activeLanguages();

// Recognises the text of the upright image file at `path`. An image without text gives an empty list.
QList<RecognizedLine> recognize(const QString& path);
QList<RecognizedLine> recognize(const QImage& image);
} // namespace TextRecognizer
