/*
 * Opens the main window; the returned pointer dangles once the closed window is deleted.
 */
#include "catalogue/start_up.h"

#include "catalogue/Unit1.h"

#include "ui/application.h"

TForm1* StartUp()
{
    ui::Application::setTitle("Linvora 2.0");
    auto* form = new TForm1;
    form->setAttribute(Qt::WA_DeleteOnClose);
    form->showMaximized();
    return form;
}
