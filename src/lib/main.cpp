/*
 * Hands over to desktop_main, which ends the process without returning.
 */
#include "lib/desktop_main.h"

int main(int argc, char** argv) {
  return tuvo::app::desktop_main(argc, argv);
}
