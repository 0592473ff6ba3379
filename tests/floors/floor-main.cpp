// Linked only to see that a floor's library needs nothing from above it.
int main() { return 0; }
