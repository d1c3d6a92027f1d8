/*
 * Runs copier_main as the stripper, setting the global mode flag first.
 */
#include "tools/strip/copier.h"

int main(int argc, char **argv) {
  copier_is_strip = 1;
  copier_main(argc, argv);
}
