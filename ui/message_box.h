#pragma once
// The class library's standard message boxes. Each runs modally over
// `parent` (may be null) and returns when the user has answered.
//
// Tests replace the boxes with a hook: it receives what the box would show
// and gives the answer instead of running a modal box.
#include <QString>

#include <functional>

class QWidget;

namespace ui {

enum class MessageKind { Error, Plain, Confirm };

struct MessageRequest {
    MessageKind kind;
    QString caption;
    QString text;
};

// Returns true for OK.
using MessageHook = std::function<bool(const MessageRequest&)>;

// Caption "Error", the stop icon, the text and one button "OK".
void errorBox(QWidget* parent, const QString& text);

// Caption the application title (Application::title()), no icon, one "OK".
void plainBox(QWidget* parent, const QString& text);

// Caption "Confirm", the question icon, "Delete record?" with "OK" and
// "Cancel"; true for OK. Esc or the close box
// answer Cancel.
bool confirmDelete(QWidget* parent);

// Installs `hook` in place of the modal boxes; an empty hook restores them.
void setMessageHook(MessageHook hook);

} // namespace ui
