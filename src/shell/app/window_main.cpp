// Entry of the window's executable, which the launcher, the desktop's launcher file and the
// D-Bus service start.
#include "shell/app/app.hpp"

int main(int argc, char** argv) { return mirovane::run_window(argc, argv); }
