/* A program that needs nothing newer than any system has: the check passes
   it, and carries the newer WebKitGTK module inside it as the product's
   executable carries its windows. */
#include <stdio.h>

int main(void) {
  puts("plain");
  return 0;
}
