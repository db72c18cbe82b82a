// Entry point of the hingefit command.
#include "driver/driver.h"

int main(int argc, char** argv) { return hingefit::run_hingefit(argc, argv); }
