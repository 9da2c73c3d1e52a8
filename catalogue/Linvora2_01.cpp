// Start-up: the application, its title, the main window, the message loop.
#include "catalogue/start_up.h"

#include "ui/application.h"

int main(int argc, char** argv)
{
    ui::Application application(argc, argv);
    StartUp();
    return application.exec();
}
