// Program entry. Filled in by the start-up work; for now the executable only carries its
// resources and ends at once.
int main() { return 0; }
