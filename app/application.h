#pragma once

// Starts KOXM: the application object, the windows in their order, and the
// event loop. Returns the program's exit code.
int runKoxManager(int argc, char **argv);
