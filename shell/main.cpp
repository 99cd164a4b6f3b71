/*
 * Hands the process to the shell's entry and returns its status.
 */
#include "vorla/shell.hpp"

int main(int argc, char** argv) { return vorla::shell::process_entry(argc, argv); }
