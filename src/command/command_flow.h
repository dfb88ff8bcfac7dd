#pragma once

// The whole command from opening the socket to the closing blank line.
// Returns the exit status. program_name is the name the command was started
// under; null or empty when the argument vector was empty.
int run_command(const char* program_name);
