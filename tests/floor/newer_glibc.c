/* arc4random came with glibc 2.36, one version past the README's floor. */
#include <stdlib.h>

int main(void) {
  return (int)(arc4random() % 2U);
}
