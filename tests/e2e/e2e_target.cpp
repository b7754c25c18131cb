// A stand-in for another application that receives pastes: one text field. Prints "WINDOW <id>" once
// it is on screen, then "TEXT <base64 of the UTF-8 text>" after every change of the field's text.
#include <QApplication>
#include <QPlainTextEdit>
#include <QTimer>
#include <cstdio>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QPlainTextEdit field;
    field.setWindowTitle(QStringLiteral("Paste target"));
    field.resize(360, 160);
    QObject::connect(&field, &QPlainTextEdit::textChanged, [&] {
        std::printf("TEXT %s\n", field.toPlainText().toUtf8().toBase64().constData());
        std::fflush(stdout);
    });
    field.show();
    QTimer::singleShot(0, [&] {
        std::printf("WINDOW %llu\n", static_cast<unsigned long long>(field.winId()));
        std::fflush(stdout);
    });
    return app.exec();
}
