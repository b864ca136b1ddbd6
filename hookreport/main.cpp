/*
 * Hands the command line to hookreport::Main and returns its exit status.
 */
#include "cli.h"

int main(int argc, char** argv) {
  return hookreport::Main(argc, argv);
}
