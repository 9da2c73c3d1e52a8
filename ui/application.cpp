/*
 * Passes Qt's events on inside a catch-all and keeps the title for message boxes. What escapes a
 * handler goes from notify() to showCurrentException(), which rethrows it to find its message.
 */
#include "ui/application.h"

#include "ui/image_list.h"
#include "ui/message_box.h"

#include <QWidget>

#include <exception>

namespace ui {
namespace {

QString& titleSlot()
{
    static QString title;
    return title;
}

} // namespace

Application::Application(int& argc, char** argv) : QApplication(argc, argv)
{
    setWindowIcon(applicationIcon());
}

void Application::setTitle(const QString& title)
{
    titleSlot() = title;
}

QString Application::title()
{
    return titleSlot();
}

bool Application::notify(QObject* receiver, QEvent* event)
{
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        showCurrentException();
    }
    // Reached only after an exception; the event counts as not handled.
    return false;
}

void Application::showCurrentException()
{
    QString message;
    try {
        // Rethrowing sorts the exception by type. With no exception being handled, this would end
        // the program.
        throw;
    } catch (const std::exception& e) {
        message = QString::fromUtf8(e.what());
    } catch (...) {
        message = QStringLiteral("Unknown error");
    }
    try {
        errorBox(QApplication::activeWindow(), message);
    } catch (...) {
        // A failing error box must not take the program down with it.
    }
}

} // namespace ui
