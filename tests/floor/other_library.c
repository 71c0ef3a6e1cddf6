/* libjpeg is libjpeg.so.62 on Debian and libjpeg.so.8 on Ubuntu: a file
   that needs it from the system does not load everywhere. */
#include <stddef.h>
#include <stdio.h>

#include <jpeglib.h>

int main(void) {
  struct jpeg_error_mgr errors;
  return jpeg_std_error(&errors) == NULL;
}
