#include "form/form.h"

namespace pm::form {

// Not built yet: does nothing visible.
void UPDATEKOBALT(Context&) {}
void NOTES_PAGE(Context&) {}

}  // namespace pm::form
