/*
 * Prepares the process, then exits with run_startup's result.
 */
#include "startup/startup.hpp"

int main() {
  kalmira::prepare_process();
  return kalmira::run_startup();
}
