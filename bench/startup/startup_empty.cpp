// startup-empty: a C++ program that does nothing, linked as zarvo-share is (its own C++
// runtime): the start-up every C++ command pays, beside which startup-iostream and
// startup-cli11 show what the standard streams and CLI11's header add before main.
int main() { return 0; }
