/*
 * Process entry that passes the command-line arguments on to run.
 */
#include "shell/app.hpp"

int main(int argc, char** argv) { mirovane::run(argc, argv); }
