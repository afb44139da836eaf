// Placeholder until the stand-in service lands.
int main() { return 1; }
