#include "brenlow/startup/startup.hpp"

int main(int argc, char** argv) { return brenlow::run_program(argc, argv); }
