/*
 * Selects copying whatever the program's name, then enters copier_main, which never returns.
 */
#include "tools/strip/copier.h"

int main(int argc, char **argv) {
  copier_is_strip = 0;
  copier_main(argc, argv);
}
