#include "host/host_entry.h"

int main(int argc, char** argv) { return vorlix::runHostProcess(argc, argv); }
