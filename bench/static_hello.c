/* The start-up floor the suite is compared with: a statically linked program
   that prints one line and exits. */
#include <stdio.h>

int main(void) {
  fputs("hello, world\n", stdout);
  return 0;
}
