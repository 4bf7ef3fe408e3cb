/*
 * Hands the arguments to the platform layer first, because copy::Main reads them from there.
 */
#include "copy/run_state.h"
#include "platform/console.h"

int main(int argc, char** argv) {
  platform::ProgramStart(argc, argv);
  copy::Main();
}
