// startup-iostream: startup-empty with <iostream> included, which CLI11's header
// includes: the standard streams and the classic locale made before main. Beside
// startup-cli11, what the header adds beyond that (its validators).
#include <iostream>

int main() { return 0; }
