#include "shell/app/app.hpp"

int main(int argc, char** argv) { mirovane::run(argc, argv); }
