// startup-cli11: startup-empty with CLI11's header included and nothing else: what a
// program pays before main for the header, which includes <iostream> (startup-iostream)
// and defines its validators (ExistingFile, NonNegativeNumber and the rest) as objects
// in every file that includes it, whether it uses them or not.
#include <CLI/CLI.hpp>

int main() { return 0; }
