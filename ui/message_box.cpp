/*
 * Shows the standard modal boxes or passes each request to an installed hook. The box functions
 * just fill in a MessageRequest; show() asks the hook first and builds a QMessageBox only when
 * there is none. The answer is true for OK, and confirmDelete() alone passes it on.
 */
#include "ui/message_box.h"

#include "ui/application.h"

#include <QAbstractButton>
#include <QMessageBox>

namespace ui {
namespace {

// The static lives inside the function, so it is constructed on first use and a hook may be set
// even during static initialization.
MessageHook& hookSlot()
{
    static MessageHook hook;
    return hook;
}

bool show(QWidget* parent, const MessageRequest& request)
{
    if (const MessageHook& hook = hookSlot()) return hook(request);

    QMessageBox box(parent);
    box.setWindowTitle(request.caption);
    box.setText(request.text);
    // Qt would otherwise guess the format and render text that looks like HTML as markup.
    box.setTextFormat(Qt::PlainText);
    switch (request.kind) {
    case MessageKind::Error:
        box.setIcon(QMessageBox::Critical);
        box.setStandardButtons(QMessageBox::Ok);
        break;
    case MessageKind::Plain:
        box.setIcon(QMessageBox::NoIcon);
        box.setStandardButtons(QMessageBox::Ok);
        break;
    case MessageKind::Confirm:
        box.setIcon(QMessageBox::Question);
        box.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel);
        box.setDefaultButton(QMessageBox::Ok);
        box.setEscapeButton(QMessageBox::Cancel);
        break;
    }
    // Fixed English captions, whatever translation Qt might load.
    if (QAbstractButton* ok = box.button(QMessageBox::Ok)) ok->setText("OK");
    if (QAbstractButton* cancel = box.button(QMessageBox::Cancel)) cancel->setText("Cancel");
    return box.exec() == QMessageBox::Ok;
}

} // namespace

void errorBox(QWidget* parent, const QString& text)
{
    show(parent, {MessageKind::Error, QStringLiteral("Error"), text});
}

void plainBox(QWidget* parent, const QString& text)
{
    show(parent, {MessageKind::Plain, Application::title(), text});
}

bool confirmDelete(QWidget* parent)
{
    return show(parent, {MessageKind::Confirm, QStringLiteral("Confirm"), QStringLiteral("Delete record?")});
}

void setMessageHook(MessageHook hook)
{
    hookSlot() = std::move(hook);
}

} // namespace ui
