#pragma once
// The application object. Like the class library's, it is the default handler
// for errors: an exception that escapes an event or a slot called from one is
// caught at the event boundary and its message shown in the error box; the
// handler that threw ends there and the program goes on. No exception reaches
// Qt's event loop.
#include <QApplication>
#include <QString>

namespace ui {

class Application : public QApplication {
    Q_OBJECT
public:
    Application(int& argc, char** argv);

    // The application title, shown as the caption of plain message boxes. It
    // is kept apart from Qt's display name, which would be added to every
    // window caption.
    static void setTitle(const QString& title);
    static QString title();

    bool notify(QObject* receiver, QEvent* event) override;

    // Shows the message of the exception being handled in the error box.
    // Call only from a catch block.
    static void showCurrentException();
};

} // namespace ui
