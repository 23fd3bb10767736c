/* Stands in for bin/java: does nothing, so only the starting costs are measured. */
int main(void) { return 0; }
