// Start-up: the application, its title, the main window, the message loop.
#include "catalogue/Unit1.h"

#include "ui/application.h"

int main(int argc, char** argv)
{
    ui::Application application(argc, argv);
    ui::Application::setTitle("Linvora 2.0");
    auto* form = new TForm1;
    form->setAttribute(Qt::WA_DeleteOnClose);
    form->showMaximized();
    return application.exec();
}
