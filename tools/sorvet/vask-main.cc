/*
 * Enters the shared archiver with archiver_mode_flag at 0, not its default 1.
 */
#include "tools/sorvet/archiver.h"

int main(int argc, char **argv) {
  archiver_mode_flag = 0;
  archiver_main(argc, argv);
}
