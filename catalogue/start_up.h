#pragma once
// The program's start-up before its message loop: the application title, then
// the main window, created into Form1 and shown maximized. The window deletes
// itself when it closes. Requires the application object.
class TForm1;

TForm1* StartUp();
