/* The clipboard's permission request came with WebKitGTK 2.42, past the
   README's floor (2.36). WebKitGTK versions no symbols, so only its
   introspection data tells. */
#include <webkit2/webkit2.h>

GType sitebox_floor_fixture_type(void) {
  return webkit_clipboard_permission_request_get_type();
}
