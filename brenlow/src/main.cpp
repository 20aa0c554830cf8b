/*
 * Hands the command line to run_program, whose result becomes the exit code.
 */
#include "brenlow/startup/startup.hpp"

int main(int argc, char** argv) { return brenlow::startup::run_program(argc, argv); }
